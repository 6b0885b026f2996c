// `ulpmc-sim driver`: the EC driver file of the simulated machine, a real PE image with (or
// without) a version resource at the place c:\windows\system32\drivers\kmdfulpmc.sys maps to.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/pe_version_file.h"
#include "host/pe_version_writer.h"
#include "host/sim_state.h"
#include "host/whole_file.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

// Writes, removes and describes the driver file of a simulated machine. The three actions first
// turn the fixed Windows path into a host path inside the machine's directory, then work on that
// one file, so the file itself is the only state they share. add_driver_command declares the
// options, whose callbacks fill a shared image spec during parsing, and returns the function that
// later picks the action. Bad arguments and failed work give different exit codes.
bool driver_host_path(const std::string& dir, std::string& path) {
  if (!sim::map_windows_path(dir, sim::kDriverWindowsPath, path)) {
    std::fprintf(stderr, "ulpmc-sim driver: cannot map %s into %s\n", sim::kDriverWindowsPath, dir.c_str());
    return false;
  }
  return true;
}

// `install`: the image to write; the file version is the product version unless --file gives it.
int install(const std::string& dir, sim::PeImageSpec image_spec, bool have_product, bool have_file) {
  // --file alone is not enough: the file version can default to the product version, but not the
  // other way round.
  if (image_spec.with_version_resource && !have_product) {
    std::fprintf(stderr, "ulpmc-sim driver install: give --product VERSION or --no-version\n");
    return simcli::kExitBadInput;
  }
  // The spec came in by value, so filling in the default does not reach the one the options share.
  if (!have_file) image_spec.file = image_spec.product;
  // Tested before anything is mapped or written, so a wrong directory gets a message that points
  // to init.
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "ulpmc-sim driver: machine directory %s does not exist (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  std::string path;
  if (!driver_host_path(dir, path)) return simcli::kExitFailure;
  std::string error;
  // The whole image is built in memory first and handed over in one call.
  if (!sim::write_file_atomically(path, sim::build_pe_image(image_spec), error)) {
    std::fprintf(stderr, "ulpmc-sim driver install: %s\n", error.c_str());
    return simcli::kExitFailure;
  }
  if (!image_spec.with_version_resource) {
    std::printf("driver installed without a version resource: %s\n", path.c_str());
  } else {
    std::printf("driver installed: product version %s, file version %s: %s\n",
                sim::format_version_quad(image_spec.product).c_str(), sim::format_version_quad(image_spec.file).c_str(),
                path.c_str());
  }
  return simcli::kExitOk;
}

int remove_driver(const std::string& dir) {
  std::string path;
  if (!driver_host_path(dir, path)) return simcli::kExitFailure;
  // Tries the removal at once and sorts out the reason afterwards, with no separate test for the
  // file. errno has to be read before another library call can change it.
  if (std::remove(path.c_str()) != 0) {
    // A file that is not there, or a path with a part that is no directory, counts as done, so
    // removing twice still exits with kExitOk.
    if (errno == ENOENT || errno == ENOTDIR) {
      std::printf("driver not installed: %s\n", path.c_str());
      return simcli::kExitOk;
    }
    std::fprintf(stderr, "ulpmc-sim driver remove: cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
    return simcli::kExitFailure;
  }
  std::printf("driver removed: %s\n", path.c_str());
  return simcli::kExitOk;
}

// No driver and a driver without a version are normal states of a machine and exit with kExitOk;
// only a file that cannot be read as expected gives kExitFailure.
int show(const std::string& dir) {
  std::string path;
  if (!driver_host_path(dir, path)) return simcli::kExitFailure;
  std::printf("driver file: %s\n", path.c_str());
  std::vector<uint8_t> resource;
  const sim::VersionFileStatus status = sim::read_version_resource_file(path, resource);
  switch (status) {
    case sim::VersionFileStatus::kOk:
      break;
    case sim::VersionFileStatus::kMissing:
      std::printf("driver: not installed\n");
      return simcli::kExitOk;
    case sim::VersionFileStatus::kNoResourceSection:
    case sim::VersionFileStatus::kNoVersionType:
      std::printf("driver: installed without a version resource\n");
      return simcli::kExitOk;
    // Catches every status not named above, so a new one shows as damaged until it gets a case of
    // its own.
    default:
      std::printf("driver: damaged (%s)\n", sim::version_file_status_text(status));
      return simcli::kExitFailure;
  }
  sim::FixedVersionInfo info{};
  // Finding the resource is only half the work: its bytes must also decode before info holds
  // versions worth printing.
  if (!sim::decode_fixed_version(resource, info)) {
    std::printf("driver: damaged (version resource without fixed file information)\n");
    return simcli::kExitFailure;
  }
  std::printf("driver: installed\n");
  std::printf("product version: %s\n", sim::format_version_quad(info.product).c_str());
  std::printf("file version: %s\n", sim::format_version_quad(info.file).c_str());
  // A wrong signature only adds a warning; the versions are still shown and the exit code stays
  // kExitOk.
  if (info.signature != sim::kFixedFileInfoSignature) {
    std::printf("warning: fixed file information signature 0x%08X (expected 0x%08X)\n",
                static_cast<unsigned>(info.signature), static_cast<unsigned>(sim::kFixedFileInfoSignature));
  }
  return simcli::kExitOk;
}

// --product or --file: VERSION into `version`.
CLI::Option* add_version_option(CLI::App& app, const char* name, const char* help, sim::VersionQuad& version) {
  // The callback runs during parsing and keeps a reference to `version` and the bare `name`
  // pointer, so both must outlive this call. The callers pass string literals and members of the
  // shared spec.
  return app
      .add_option_function<std::string>(
          name,
          [name, &version](const std::string& value) {
            if (!sim::parse_version_quad(value, version)) {
              simcli::refuse(name, "bad version '" + value + "' (two to four decimal parts, each 0 to 65535)");
            }
          },
          help)
      ->type_name("VERSION");
}

}  // namespace

simcli::Command simcli::add_driver_command(CLI::App& parent) {
  CLI::App* app = parent.add_subcommand("driver", "the EC driver file of the machine");
  // Exactly one subcommand has to be given, which lets the function at the end take "neither
  // install nor remove" as show.
  app->require_subcommand(1);
  app->footer(
      "VERSION: two to four decimal parts, each 0 to 65535 (1.0 is 1.0.0.0); the file version\n"
      "defaults to the product version.\n");
  CLI::App* install_app = app->add_subcommand("install", "write the driver file");
  // The option callbacks refer into this object without owning it. The returned function holds a
  // copy of the shared pointer and so keeps it alive through parsing.
  auto image_spec = std::make_shared<sim::PeImageSpec>();
  CLI::Option* product = add_version_option(*install_app, "--product", "its product version", image_spec->product);
  CLI::Option* file = add_version_option(*install_app, "--file", "its file version", image_spec->file);
  bool& with_version = image_spec->with_version_resource;
  // The exclusions make the parser refuse --no-version together with --product or --file, so
  // install never gets that mix.
  install_app
      ->add_flag_callback(
          "--no-version", [&with_version] { with_version = false; }, "without a version resource")
      ->excludes(product)
      ->excludes(file);
  CLI::App* remove_app = app->add_subcommand("remove", "remove the driver file");
  app->add_subcommand("show", "show the driver file's versions");
  return {app, [=](const std::string& dir) {
            // The counts are asked for here, not earlier, because they are known only once the
            // command line has been parsed.
            if (install_app->parsed()) return install(dir, *image_spec, product->count() > 0, file->count() > 0);
            return remove_app->parsed() ? remove_driver(dir) : show(dir);
          }};
}
