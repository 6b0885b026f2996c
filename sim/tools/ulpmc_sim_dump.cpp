// `ulpmc-sim dump FILE`: the EC's programmed bytes as TI-TXT.
#include <cstdio>
#include <memory>
#include <string>

#include "host/sim_state.h"
#include "host/ti_txt_dump.h"
#include "tools/ulpmc_sim_commands.h"

namespace {

// Loads the saved machine, formats its written bytes as one text and sends that to a file or
// standard output. The output is opened only after loading and formatting, so a missing machine
// leaves an existing file untouched.
int run_dump(const std::string& dir, const std::string& name) {
  if (name.empty()) {
    std::fprintf(stderr, "ulpmc-sim dump: give one file name (- for standard output)\n");
    return simcli::kExitBadInput;
  }
  // On the heap, since a Machine holds its memory arrays within itself.
  std::unique_ptr<sim::Machine> machine(new sim::Machine());
  if (!sim::load_machine(dir, *machine)) {
    std::fprintf(stderr, "ulpmc-sim dump: no machine in %s (run ulpmc-sim init)\n", dir.c_str());
    return simcli::kExitFailure;
  }
  const std::string text = sim::format_written_ti_txt(*machine);
  if (name == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? simcli::kExitOk : simcli::kExitFailure;
  }
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "ulpmc-sim dump: cannot open %s for writing\n", name.c_str());
    return simcli::kExitFailure;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Closing writes out what is still buffered, so a full disk may show only now. fclose stands
  // first so that the file is closed after a short write too.
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "ulpmc-sim dump: cannot write %s\n", name.c_str());
    return simcli::kExitFailure;
  }
  return simcli::kExitOk;
}

}  // namespace

simcli::Command simcli::add_dump_command(CLI::App& parent) {
  CLI::App* app = parent.add_subcommand("dump", "write the programmed bytes as TI-TXT");
  auto name = std::make_shared<std::string>();
  app->add_option("FILE", *name, "the file to write (- = standard output)");
  return {app, [name](const std::string& dir) { return run_dump(dir, *name); }};
}
