// Who answers the Linux stand-ins for a machine folder: the model on disk, or the replay put
// there; picked once per folder and process, and every call goes through it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "answerers/folder_answerer.h"
#include "core/answerer.h"
#include "core/ec_machine.h"
#include "core/win32_errors.h"
#include "host/sim_state.h"
#include "replay/replay_store.h"
#include "replay/script_builder.h"
#include "support/sim_machine.h"

namespace {

const char kBattery[] = ULPMC_BATTERY_CLASS;

void save_machine(const std::string& dir, sim::Board board) {
  std::unique_ptr<sim::Machine> m(new sim::Machine());
  sim::machine_init(*m, board);
  ASSERT_TRUE(sim::save_machine(dir, *m));
}

std::unique_ptr<sim::Machine> load_machine(const std::string& dir) {
  std::unique_ptr<sim::Machine> m(new sim::Machine());
  EXPECT_TRUE(sim::load_machine(dir, *m));
  return m;
}

// A recording of one register read on Tessel6, then one PnpSwitch run.
std::vector<uint8_t> recorded_script() {
  std::string error;
  sim::replay::ScriptBuilder builder(error);
  sim::replay::ExchangeOutcome outcome;
  outcome.first_board = sim::kBoardTessel6;
  EXPECT_TRUE(builder.add_exchange(2, sim::replay::kRegister, {kRegisterFwVersion}, {7, 0, 1, 0}, 4, outcome, false));
  EXPECT_TRUE(builder.add_switch(3, kBattery, ULPMC_BATTERY2_INSTANCE, false, 1167));
  std::vector<uint8_t> script;
  EXPECT_TRUE(builder.finish(sim::kBoardTessel6, script));
  return script;
}

TEST(FolderAnswerer, TheModelOnDiskAnswersAndKeepsEachExchange) {
  test::TempDir dir;
  save_machine(dir.path(), sim::kBoardTessel6);
  const sim_answerer answerer = sim::folder_answerer(dir.path());
  EXPECT_EQ(answerer.kind->board(answerer.self), static_cast<uint32_t>(sim::kBoardTessel6));
  ASSERT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel6), 0u);
  uint8_t reply[4] = {};
  uint32_t returned = 0;
  const uint8_t version = kRegisterFwVersion;
  EXPECT_EQ(answerer.kind->request(answerer.self, &version, 1, reply, sizeof reply, &returned), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(answerer.kind->close(answerer.self), 0u);
  EXPECT_EQ(answerer.kind->close(answerer.self), SIM_ERROR_INVALID_HANDLE);
  EXPECT_EQ(answerer.kind->switch_device(answerer.self, kBattery, ULPMC_BATTERY2_INSTANCE, 0), 0);
  const std::unique_ptr<sim::Machine> after = load_machine(dir.path());
  EXPECT_EQ(after->counters.exchanges, 1u);
  EXPECT_EQ(after->counters.ioctls, 1u);
  EXPECT_EQ(after->handle_open, 0u);
  EXPECT_EQ(after->devices[sim::kDeviceBattery2].enabled, 0u);

  // Picked once: a replay put in place later answers the processes started after it.
  std::string error;
  ASSERT_TRUE(sim::replay::install_script(dir.path(), recorded_script(), error)) << error;
  const sim_answerer again = sim::folder_answerer(dir.path());
  EXPECT_EQ(again.kind, answerer.kind);
  EXPECT_EQ(again.self, answerer.self);
}

TEST(FolderAnswerer, TheModelOnDiskWithoutAMachine) {
  test::TempDir dir;
  const sim_answerer answerer = sim::folder_answerer(dir.path() + "/none");
  EXPECT_EQ(answerer.kind->board(answerer.self), 0u);
  EXPECT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel6), SIM_ERROR_FILE_NOT_FOUND);
  uint32_t returned = 7;
  EXPECT_EQ(answerer.kind->request(answerer.self, nullptr, 0, nullptr, 0, &returned), SIM_ERROR_INVALID_HANDLE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(answerer.kind->switch_device(answerer.self, kBattery, ULPMC_BATTERY1_INSTANCE, 0), SIM_SWITCH_NO_MACHINE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PnpSwitch.exe: no machine in " + dir.path() + "/none\n");
}

TEST(FolderAnswerer, AReplayInPlaceAnswersInsteadOfTheMachine) {
  test::TempDir dir;
  save_machine(dir.path(), sim::kBoardCorvo8);
  std::string error;
  ASSERT_TRUE(sim::replay::install_script(dir.path(), recorded_script(), error)) << error;
  const sim_answerer answerer = sim::folder_answerer(dir.path());
  EXPECT_EQ(answerer.kind->board(answerer.self), SIM_EVERY_BOARD);
  ASSERT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel6), 0u);
  uint8_t reply[4] = {};
  uint32_t returned = 0;
  const uint8_t version = kRegisterFwVersion;
  EXPECT_EQ(answerer.kind->request(answerer.self, &version, 1, reply, sizeof reply, &returned), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(reply[0], 7);
  EXPECT_EQ(answerer.kind->close(answerer.self), 0u);
  EXPECT_EQ(answerer.kind->switch_device(answerer.self, kBattery, ULPMC_BATTERY2_INSTANCE, 0), 1167);

  // The state is kept in the folder, call by call; the machine is left alone.
  std::vector<uint8_t> buffer;
  sim::replay::Script script = {};
  std::unique_ptr<sim::replay::State> state(new sim::replay::State());
  ASSERT_TRUE(sim::replay::load_replay(dir.path(), buffer, script, *state));
  EXPECT_TRUE(sim::replay::replay_complete(script, *state));
  EXPECT_EQ(state->switches, 1u);
  const std::unique_ptr<sim::Machine> machine = load_machine(dir.path());
  EXPECT_EQ(machine->counters.exchanges, 0u);
  EXPECT_EQ(machine->history_count, 0u);
}

}  // namespace
