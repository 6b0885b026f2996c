// A fresh simulated machine per test: its own ULPMC_SIM_DIR, the virtual clock, the
// PnpSwitch.exe stand-in on PATH, and the system's process-wide values reset.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ec_machine.h"
#include "host/pe_version_file.h"

namespace test {

// A temporary directory removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/name and returns the full path.
  std::string write_file(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// A fault rule that fires on the matching exchanges nth .. nth + times - 1, with its argument
// `value`; bootloader faults only on packets of `command` (0 = any).
sim::FaultRule fault(std::uint32_t nth, std::uint32_t times, std::uint32_t value = 0, std::uint32_t command = 0);

class SimMachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the machine of a board (virtual clock on), lets `configure` adjust it, saves it; no
  // record of devices left disabled stays from an earlier machine in the same directory.
  void create_machine(sim::Board board, const std::function<void(sim::Machine&)>& configure = nullptr);
  // The same, on a board whose EC interface the channel has found already, as a run's first
  // exchange finds it: later exchanges log no probing, and the machine's counters and faults
  // start after that exchange.
  void create_found_machine(sim::Board board, const std::function<void(sim::Machine&)>& configure = nullptr);
  // Loads the machine as it is now; changes through `change` are saved.
  std::unique_ptr<sim::Machine> machine() const;
  void change_machine(const std::function<void(sim::Machine&)>& change) const;

  const std::string& sim_dir() const { return sim_dir_->path(); }

  // Puts a driver file with a version resource of this product version where the tool looks.
  void install_driver(sim::VersionQuad product = {{1, 0, 0, 0}});

  // Runs the whole tool in this process with these arguments (program name added); its
  // standard output is kept in `tool_output`.
  int run_tool(std::vector<std::string> arguments);
  std::string tool_output;

 private:
  std::unique_ptr<TempDir> sim_dir_;
  std::string saved_path_;
  std::string saved_sim_dir_;
  bool had_sim_dir_ = false;
};

}  // namespace test
