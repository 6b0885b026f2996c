#include "support/sim_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/run.h"
#include "ec/ec_channel.h"
#include "host/pe_version_writer.h"
#include "host/sim_state.h"
#include "host/whole_file.h"
#include "readiness/record_warnings.h"

namespace test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ulpmc-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write_file(const std::string& name, const std::string& content) const {
  const std::string full = path_ + "/" + name;
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full;
}

sim::FaultRule fault(std::uint32_t nth, std::uint32_t times, std::uint32_t value, std::uint32_t command) {
  sim::FaultRule rule = {};
  rule.nth = nth;
  rule.times = times;
  rule.value = value;
  rule.command = command;
  return rule;
}

void SimMachineTest::SetUp() {
  sim_dir_ = std::make_unique<TempDir>();
  const char* old_dir = std::getenv("ULPMC_SIM_DIR");
  had_sim_dir_ = old_dir != nullptr;
  if (had_sim_dir_) saved_sim_dir_ = old_dir;
  ::setenv("ULPMC_SIM_DIR", sim_dir_->path().c_str(), 1);

  const char* old_path = std::getenv("PATH");
  saved_path_ = old_path != nullptr ? old_path : "";
  const std::string tool_dir = std::filesystem::path(PNPSWITCH_BIN).parent_path().string();
  ::setenv("PATH", (tool_dir + ":" + saved_path_).c_str(), 1);

  forget_ec_board_model();  // each test starts as a new process
  forget_record_warnings();
}

void SimMachineTest::TearDown() {
  forget_ec_board_model();
  ::setenv("PATH", saved_path_.c_str(), 1);
  if (had_sim_dir_) {
    ::setenv("ULPMC_SIM_DIR", saved_sim_dir_.c_str(), 1);
  } else {
    ::unsetenv("ULPMC_SIM_DIR");
  }
  sim_dir_.reset();
}

void SimMachineTest::create_machine(sim::Board board, const std::function<void(sim::Machine&)>& configure) {
  auto fresh = std::make_unique<sim::Machine>();
  sim::machine_init(*fresh, board);
  fresh->virtual_clock = 1;
  if (configure) configure(*fresh);
  ASSERT_TRUE(sim::save_machine(sim_dir(), *fresh));
  // A fresh machine holds no record of devices an earlier run left disabled.
  std::error_code ignored;
  std::filesystem::remove(sim_dir() + "/" + sim::kDriveRoot + "/ProgramData/ulpmcflash/disabled-devices.txt", ignored);
}

void SimMachineTest::create_found_machine(sim::Board board, const std::function<void(sim::Machine&)>& configure) {
  forget_ec_board_model();
  create_machine(board);
  const std::uint8_t version_register = 0x01;
  std::uint8_t reply[4] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(ulpmc_transfer(&version_register, 1, reply, sizeof reply, returned));
  ASSERT_EQ(ec_board_model(), static_cast<std::uint32_t>(board));
  create_machine(board, configure);
}

std::unique_ptr<sim::Machine> SimMachineTest::machine() const {
  auto loaded = std::make_unique<sim::Machine>();
  EXPECT_TRUE(sim::load_machine(sim_dir(), *loaded));
  return loaded;
}

void SimMachineTest::change_machine(const std::function<void(sim::Machine&)>& change) const {
  EXPECT_TRUE(sim::update_machine(sim_dir(), [&](sim::Machine& m) { change(m); }));
}

void SimMachineTest::install_driver(sim::VersionQuad product) {
  std::string path;
  ASSERT_TRUE(sim::map_windows_path(sim_dir(), sim::kDriverWindowsPath, path));
  sim::PeImageSpec image_spec;
  image_spec.product = product;
  std::string error;
  ASSERT_TRUE(sim::write_file_atomically(path, sim::build_pe_image(image_spec), error)) << error;
}

int SimMachineTest::run_tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ulpmcflash");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  const int code = run_ulpmcflash(read_options(static_cast<int>(arguments.size()), argv.data()));
  tool_output = ::testing::internal::GetCapturedStdout();
  return code;
}

}  // namespace test
