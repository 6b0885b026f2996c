// The one interface the simulated world answers through (core/answerer.h), as the EC model and a
// replayed recording implement it: the same calls, each answerer's own answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/answerer.h"
#include "core/ec_machine.h"
#include "core/model_answerer.h"
#include "core/win32_errors.h"
#include "replay/replay_script.h"
#include "replay/script_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kBattery[] = ULPMC_BATTERY_CLASS;

// One request through an answerer: its error, and the reply bytes it reports.
uint32_t request(const sim_answerer& answerer, const Bytes& in, uint32_t capacity, Bytes& reply) {
  reply.assign(capacity, 0xEE);
  uint32_t returned = 0xFFFFFFFFu;
  const uint32_t error = answerer.kind->request(answerer.self, in.empty() ? nullptr : in.data(),
                                                static_cast<uint32_t>(in.size()), reply.data(), capacity, &returned);
  reply.resize(returned <= capacity ? returned : capacity);
  return error;
}

TEST(ModelAnswerer, AnswersAsTheMachine) {
  std::unique_ptr<sim::Machine> m(new sim::Machine());
  sim::machine_init(*m, sim::kBoardTessel6);
  const sim_answerer model = sim::model_answerer(*m);
  EXPECT_EQ(model.kind->board(model.self), static_cast<uint32_t>(sim::kBoardTessel6));
  EXPECT_FALSE(sim_answerer_reached_by(model, sim::kBoardCorvo8));
  EXPECT_TRUE(sim_answerer_reached_by(model, sim::kBoardTessel6));

  // Another board's interface does not exist; the machine sees no exchange.
  EXPECT_EQ(model.kind->open(model.self, sim::kBoardCorvo8), SIM_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(m->counters.exchanges, 0u);
  ASSERT_EQ(model.kind->open(model.self, sim::kBoardTessel6), 0u);
  EXPECT_EQ(model.kind->open(model.self, sim::kBoardTessel6), SIM_ERROR_SHARING_VIOLATION);
  Bytes reply;
  EXPECT_EQ(request(model, {kRegisterFwVersion}, 4, reply), 0u);
  EXPECT_EQ(reply, (Bytes{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(model.kind->close(model.self), 0u);
  EXPECT_EQ(model.kind->close(model.self), SIM_ERROR_INVALID_HANDLE);
  EXPECT_EQ(m->counters.exchanges, 2u);
  EXPECT_EQ(m->counters.ioctls, 1u);

  EXPECT_EQ(model.kind->switch_device(model.self, kBattery, ULPMC_BATTERY1_INSTANCE, 0), 0);
  EXPECT_EQ(m->devices[sim::kDeviceBattery1].enabled, 0u);
  EXPECT_EQ(model.kind->switch_device(model.self, kBattery, ULPMC_BATTERY0_INSTANCE, 0), 2);  // none on Tessel6
}

// A recording that probes Corvo8 and Tessel6 and reads the version on Tessel8/10, runs PnpSwitch.exe
// once, and writes two bytes.
struct Recorded {
  std::vector<uint8_t> bytes;
  sim::replay::Script script = {};
};

Recorded recorded_run() {
  Recorded recorded;
  std::string error;
  sim::replay::ScriptBuilder builder(error);
  sim::replay::ExchangeOutcome probed;
  probed.attempts = 3;
  sim::replay::ExchangeOutcome opened;
  opened.first_board = sim::kBoardTessel8;
  EXPECT_TRUE(builder.add_exchange(2, sim::replay::kRegister, {kRegisterFwVersion}, {2, 0, 5, 0}, 4, probed, false));
  EXPECT_TRUE(builder.add_switch(3, kBattery, ULPMC_BATTERY1_INSTANCE, false, 5));
  EXPECT_TRUE(builder.add_exchange(4, sim::replay::kWrite, {0xAA, 0xBB}, {}, 0, opened, false));
  EXPECT_TRUE(builder.finish(sim::kBoardTessel8, recorded.bytes));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(
      sim::replay::script_check(recorded.bytes.data(), static_cast<uint32_t>(recorded.bytes.size()), recorded.script));
  return recorded;
}

// Every interface path reaches the replay of the Linux stand-in: the tool's probing opens are
// calls the recording checks.
TEST(ReplayAnswerer, EveryBoardReachesItAndTheOpensDecide) {
  const Recorded recorded = recorded_run();
  std::unique_ptr<sim::replay::State> state(new sim::replay::State());
  sim::replay::state_init(*state);
  sim::replay::Replay replay = {recorded.script, state.get(), SIM_EVERY_BOARD};
  const sim_answerer answerer = sim::replay::replay_answerer(replay);
  EXPECT_EQ(answerer.kind->board(answerer.self), SIM_EVERY_BOARD);
  EXPECT_TRUE(sim_answerer_reached_by(answerer, sim::kBoardCorvo8));

  EXPECT_EQ(answerer.kind->open(answerer.self, sim::kBoardCorvo8), SIM_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel6), SIM_ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel8), 0u);
  Bytes reply;
  EXPECT_EQ(request(answerer, {kRegisterFwVersion}, 4, reply), 0u);
  EXPECT_EQ(reply, (Bytes{2, 0, 5, 0}));
  EXPECT_EQ(answerer.kind->close(answerer.self), 0u);
  EXPECT_EQ(answerer.kind->switch_device(answerer.self, kBattery, ULPMC_BATTERY1_INSTANCE, 0), 5);
  ASSERT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel8), 0u);
  EXPECT_EQ(request(answerer, {0xAA, 0xBC}, 0, reply), SIM_ERROR_GEN_FAILURE);  // differs from the recording
  EXPECT_EQ(state->outcome, static_cast<uint32_t>(sim::replay::kStopped));
  EXPECT_EQ(state->mismatch, static_cast<uint32_t>(sim::replay::kMismatchBytes));
  EXPECT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel8), SIM_ERROR_FILE_NOT_FOUND);  // the channel is dead
}

// In the kernel-mode driver only the recorded board's interface has a link: the opens the
// recording shows on the others are counted before the next call that reaches the replay, be it
// an open or a switch.
TEST(ReplayAnswerer, OnlyTheLinkedBoardReachesItAndTheOtherOpensAreCounted) {
  const Recorded recorded = recorded_run();
  std::unique_ptr<sim::replay::State> state(new sim::replay::State());
  sim::replay::state_init(*state);
  sim::replay::Replay replay = {recorded.script, state.get(), sim::kBoardTessel8};
  const sim_answerer answerer = sim::replay::replay_answerer(replay);
  EXPECT_EQ(answerer.kind->board(answerer.self), static_cast<uint32_t>(sim::kBoardTessel8));
  EXPECT_FALSE(sim_answerer_reached_by(answerer, sim::kBoardCorvo8));

  ASSERT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel8), 0u);
  EXPECT_EQ(state->exchanges, 1u);
  EXPECT_EQ(state->attempt, 3u);
  Bytes reply;
  EXPECT_EQ(request(answerer, {kRegisterFwVersion}, 4, reply), 0u);
  EXPECT_EQ(answerer.kind->close(answerer.self), 0u);
  EXPECT_EQ(answerer.kind->switch_device(answerer.self, kBattery, ULPMC_BATTERY1_INSTANCE, 0), 5);
  ASSERT_EQ(answerer.kind->open(answerer.self, sim::kBoardTessel8), 0u);
  EXPECT_EQ(request(answerer, {0xAA, 0xBB}, 0, reply), 0u);
  EXPECT_EQ(answerer.kind->close(answerer.self), 0u);
  EXPECT_TRUE(sim::replay::replay_complete(recorded.script, *state));

  // A recording in which no open succeeds has no linked board: a switch counts its opens first.
  std::string error;
  sim::replay::ScriptBuilder builder(error);
  sim::replay::ExchangeOutcome none;
  none.attempts = 3;
  none.opened = 0;
  ASSERT_TRUE(builder.add_exchange(2, sim::replay::kRegister, {kRegisterFwVersion}, {}, 0, none, false));
  ASSERT_TRUE(builder.add_switch(3, kBattery, ULPMC_BATTERY1_INSTANCE, false, 0));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(builder.finish(0, bytes));
  sim::replay::Script script = {};
  ASSERT_TRUE(sim::replay::script_check(bytes.data(), static_cast<uint32_t>(bytes.size()), script));
  sim::replay::state_init(*state);
  sim::replay::Replay unlinked = {script, state.get(), 0};
  const sim_answerer switch_only = sim::replay::replay_answerer(unlinked);
  EXPECT_EQ(switch_only.kind->switch_device(switch_only.self, kBattery, ULPMC_BATTERY1_INSTANCE, 0), 0);
  EXPECT_EQ(state->outcome, static_cast<uint32_t>(sim::replay::kRunning));
  EXPECT_TRUE(sim::replay::replay_complete(script, *state));
}

}  // namespace
