// `ulpmc-sim driver`: the EC driver file of the simulated machine, a real PE image with (or
// without) a version resource at the place c:\windows\system32\drivers\kmdfulpmc.sys maps to.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/pe_version_file.h"
#include "host/pe_version_writer.h"
#include "host/sim_state.h"
#include "host/whole_file.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

const char kDriverUsage[] =
    "usage: ulpmc-sim driver install --product VERSION [--file VERSION]\n"
    "       ulpmc-sim driver install --no-version\n"
    "       ulpmc-sim driver remove\n"
    "       ulpmc-sim driver show\n"
    "VERSION: two to four decimal parts, each 0 to 65535 (1.0 is 1.0.0.0); the file version\n"
    "defaults to the product version.\n";

bool driver_host_path(const std::string& dir, std::string& path) {
  if (!sim::map_windows_path(dir, sim::kDriverWindowsPath, path)) {
    std::fprintf(stderr, "ulpmc-sim driver: cannot map %s into %s\n", sim::kDriverWindowsPath, dir.c_str());
    return false;
  }
  return true;
}

bool is_directory(const std::string& path) {
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The image `install` writes, from its options; kExitOk, or the exit status after saying why not.
int parse_install_options(int argc, char** argv, sim::PeImageSpec& image_spec) {
  bool have_product = false;
  bool have_file = false;
  bool no_version = false;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-version") {
      no_version = true;
      continue;
    }
    if (option != "--product" && option != "--file") {
      std::fprintf(stderr, "ulpmc-sim driver install: unknown option '%s'\n%s", option.c_str(), kDriverUsage);
      return simcli::kExitBadInput;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "ulpmc-sim driver install: %s needs a version\n", option.c_str());
      return simcli::kExitBadInput;
    }
    const std::string value = argv[++i];
    sim::VersionQuad& target = option == "--product" ? image_spec.product : image_spec.file;
    if (!sim::parse_version_quad(value, target)) {
      std::fprintf(stderr,
                   "ulpmc-sim driver install: bad version '%s' for %s (two to four decimal parts, "
                   "each 0 to 65535)\n",
                   value.c_str(), option.c_str());
      return simcli::kExitBadInput;
    }
    (option == "--product" ? have_product : have_file) = true;
  }
  if (no_version && (have_product || have_file)) {
    std::fprintf(stderr, "ulpmc-sim driver install: --no-version takes no --product or --file\n");
    return simcli::kExitBadInput;
  }
  if (!no_version && !have_product) {
    std::fprintf(stderr, "ulpmc-sim driver install: give --product VERSION or --no-version\n%s", kDriverUsage);
    return simcli::kExitBadInput;
  }
  if (!have_file) image_spec.file = image_spec.product;
  image_spec.with_version_resource = !no_version;
  return simcli::kExitOk;
}

int install(const std::string& dir, int argc, char** argv) {
  sim::PeImageSpec image_spec;
  const int bad = parse_install_options(argc, argv, image_spec);
  if (bad != simcli::kExitOk) return bad;
  if (!is_directory(dir)) {
    std::fprintf(stderr, "ulpmc-sim driver: machine directory %s does not exist (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  std::string path;
  if (!driver_host_path(dir, path)) return simcli::kExitFailure;
  std::string error;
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
  if (std::remove(path.c_str()) != 0) {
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
    default:
      std::printf("driver: damaged (%s)\n", sim::version_file_status_text(status));
      return simcli::kExitFailure;
  }
  sim::FixedVersionInfo info{};
  if (!sim::decode_fixed_version(resource, info)) {
    std::printf("driver: damaged (version resource without fixed file information)\n");
    return simcli::kExitFailure;
  }
  std::printf("driver: installed\n");
  std::printf("product version: %s\n", sim::format_version_quad(info.product).c_str());
  std::printf("file version: %s\n", sim::format_version_quad(info.file).c_str());
  if (info.signature != sim::kFixedFileInfoSignature) {
    std::printf("warning: fixed file information signature 0x%08X (expected 0x%08X)\n",
                static_cast<unsigned>(info.signature), static_cast<unsigned>(sim::kFixedFileInfoSignature));
  }
  return simcli::kExitOk;
}

}  // namespace

int run_driver_command(const std::string& dir, int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kDriverUsage, stderr);
    return simcli::kExitBadInput;
  }
  const std::string action = argv[1];
  if (action == "install") return install(dir, argc, argv);
  if (action != "remove" && action != "show") {
    std::fprintf(stderr, "ulpmc-sim driver: unknown action '%s'\n%s", action.c_str(), kDriverUsage);
    return simcli::kExitBadInput;
  }
  if (argc > 2) {
    std::fprintf(stderr, "ulpmc-sim driver %s: unexpected argument '%s'\n", action.c_str(), argv[2]);
    return simcli::kExitBadInput;
  }
  return action == "remove" ? remove_driver(dir) : show(dir);
}
