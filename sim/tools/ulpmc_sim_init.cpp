// `ulpmc-sim init`: a fresh machine of a board model with its factory firmware.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "host/sim_state.h"
#include "replay/replay_store.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

// Removes what an earlier machine left in `dir`: its drive (driver file, record of disabled
// devices) and its replay. Links are removed, never followed. The locks stay: they hold no state,
// and a process may hold one. Says why when something could not be removed.
bool remove_earlier_machine(const std::filesystem::path& dir, std::error_code& error) {
  std::filesystem::remove_all(dir / sim::kDriveRoot, error);
  for (const char* name : {sim::replay::kScriptFileName, sim::replay::kStateFileName, sim::replay::kMismatchFileName}) {
    if (!error) std::filesystem::remove(dir / name, error);
  }
  return !error;
}

// What init makes: the board, the bootloader's vendor byte and the factory image's version.
struct InitOptions {
  sim::Board board = sim::kBoardNone;
  uint32_t vendor = 0;
  bool custom_image = false;
  uint16_t major = sim::kFactoryVersionMajor;
  uint16_t minor = sim::kFactoryVersionMinor;
  std::string text = sim::kFactoryVersionString;
};

int run_init(const std::string& dir, const InitOptions& options) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "ulpmc-sim init: cannot create directory %s: %s\n", dir.c_str(),
                 (error ? error : std::make_error_code(std::errc::not_a_directory)).message().c_str());
    return simcli::kExitFailure;
  }

  // A fresh machine: nothing of one made here before survives.
  if (!remove_earlier_machine(dir, error)) {
    std::fprintf(stderr, "ulpmc-sim init: cannot remove the earlier machine in %s: %s\n", dir.c_str(),
                 error.message().c_str());
    return simcli::kExitFailure;
  }
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  sim::machine_init(*machine, options.board);
  machine->bsl.vendor = static_cast<uint8_t>(options.vendor);
  machine->bsl.reject_rule = options.vendor != 0 ? 1u : 0u;
  if (options.custom_image) {
    // Replace the default factory image by one with the requested version.
    std::memset(machine->memory, 0xFF, sizeof machine->memory);
    std::memset(machine->written, 0, sizeof machine->written);
    sim::machine_write_image(*machine, options.major, options.minor, options.text.c_str());
  }
  if (!sim::save_machine(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim init: cannot write the machine into %s\n", dir.c_str());
    return simcli::kExitFailure;
  }
  return simcli::kExitOk;
}

}  // namespace

namespace simcli {

Command add_init_command(CLI::App& parent) {
  CLI::App* app = parent.add_subcommand("init", "create a fresh machine (the directory too)");
  auto options = std::make_shared<InitOptions>();
  app->add_option_function<std::string>(
         "--board",
         [options](const std::string& value) {
           if (!parse_board(value, options->board))
             refuse("--board", "unknown board '" + value + "' (" + board_choices(", ") + ")");
         },
         "the board model")
      ->type_name(board_choices("|"))
      ->required();
  app->add_option_function<std::string>(
         "--vendor",
         [options](const std::string& value) {
           if (!parse_number(value, 2, options->vendor)) refuse("--vendor", "bad vendor '" + value + "' (0, 1 or 2)");
         },
         "the bootloader's vendor byte")
      ->type_name("0|1|2");
  app->add_option_function<std::string>(
         "--factory-version",
         [options](const std::string& value) {
           if (!parse_version(value, options->major, options->minor)) {
             refuse("--factory-version", "bad version '" + value + "' (W1.W2, words 0 to 65535)");
           }
           options->custom_image = true;
         },
         "the factory firmware's version")
      ->type_name("W1.W2");
  app->add_option_function<std::string>(
         "--factory-string",
         [options](const std::string& value) {
           if (value.size() > sim::kVersionStringLength) {
             refuse("--factory-string",
                    "version string longer than " + std::to_string(sim::kVersionStringLength) + " characters");
           }
           options->text = value;
           options->custom_image = true;
         },
         "the factory firmware's version text")
      ->type_name("TEXT");
  return {app, [options](const std::string& dir) { return run_init(dir, *options); }};
}

}  // namespace simcli
