// ulpmc-sim: creates, configures and inspects the simulated machine in ULPMC_SIM_DIR (or the
// directory given with --dir before the subcommand).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/ulpmc_sim_commands.h"

namespace {

// Says what is wrong with the command line, in the name of the (sub)command it reached, and shows
// that command's usage. Words the line left over are named: an unknown command where a
// subcommand was wanted, else an unknown option or an unexpected argument.
int bad_command_line(const CLI::App& app, const CLI::ParseError& error) {
  if (error.get_exit_code() == 0) {  // --help
    std::cout << app.help();
    return simcli::kExitOk;
  }
  std::string name = app.get_name();
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) {
    at = at->get_subcommands().front();
    name += " " + at->get_name();
  }
  std::string message = error.what();
  const std::vector<std::string> extra = app.remaining(true);
  if (!extra.empty()) {
    const bool wants_command = !at->get_subcommands({}).empty();
    const bool option = !extra.front().empty() && extra.front()[0] == '-';
    const char* what = wants_command ? "unknown command" : option ? "unknown option" : "unexpected argument";
    message = std::string(what) + " '" + extra.front() + "'";
  }
  std::cerr << name << ": " << message << "\n" << app.help();
  return simcli::kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Creates, configures and inspects the simulated machine.", "ulpmc-sim");
  app.get_formatter()->label("Usage", "usage");
  app.require_subcommand(1);
  std::string dir;
  app.add_option("--dir", dir, "the machine's directory")
      ->type_name("DIR")
      ->envname("ULPMC_SIM_DIR")
      ->check([](const std::string& value) { return value.empty() ? "needs a directory" : ""; });
  CLI::App* help = app.add_subcommand("help", "show this help");
  const simcli::Command commands[] = {
      simcli::add_init_command(app),   simcli::add_set_command(app),    simcli::add_status_command(app),
      simcli::add_dump_command(app),   simcli::add_driver_command(app), simcli::add_replay_command(app),
      simcli::add_record_command(app),
  };
  app.footer(commands[1].app->get_footer());  // the keys of set
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return bad_command_line(app, error);
  }
  if (help->parsed()) {
    std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    return simcli::kExitOk;
  }
  if (dir.empty()) {
    std::fprintf(stderr,
                 "ulpmc-sim: ULPMC_SIM_DIR is not set or empty; set it to the machine's "
                 "directory or give --dir DIR\n");
    return simcli::kExitBadInput;
  }
  for (const simcli::Command& command : commands) {
    if (command.app->parsed()) return command.run(dir);
  }
  return simcli::kExitBadInput;
}
