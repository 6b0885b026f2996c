// Whole runs of the tool against machines with random faults everywhere: whatever happens, a
// reported success means the EC holds exactly the image and runs it, a reported failure (1) never
// stands for an EC that runs it, and no device that could be enabled again is left disabled.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/run.h"
#include "ec/ec_channel.h"
#include "bsl_test_helpers.h"
#include "firmware/ti_txt_walk.h"
#include "host/pe_version_file.h"
#include "host/sim_state.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"

namespace {

#if defined(ULPMC_SANITIZED_BUILD)
constexpr int kRuns = 60;
#else
constexpr int kRuns = 300;
#endif

// The runs are split into shards of their own seed, so that ctest can run them side by side;
// shard s covers runs s * kRunsPerShard to (s + 1) * kRunsPerShard - 1.
constexpr int kShards = 4;
constexpr int kRunsPerShard = kRuns / kShards;
static_assert(kRunsPerShard * kShards == kRuns, "the shards cover every run");
constexpr std::uint32_t kFirstSeed = 20261216;

const char* const kSamples[] = {"ulpmc_fw_2_5.txt", "ulpmc_fw_3_1_multi.txt"};

class SoakTest : public test::SimMachineTest, public ::testing::WithParamInterface<int> {
 protected:
  int run(std::vector<std::string> args) { return run_tool(std::move(args)); }
};

std::uint32_t draw(std::mt19937& random) { return static_cast<std::uint32_t>(random()); }

// Every fault of the model at a small random rate, some of them off.
void plan_random_faults(sim::Machine& m, std::mt19937& random, std::uint32_t blocks) {
  std::uniform_int_distribution<std::uint32_t> rate(0, 40000);  // up to 4 %
  std::bernoulli_distribution armed(0.5);
  for (std::uint32_t kind = 0; kind < sim::kFaultKindCount; ++kind) {
    if (!armed(random)) continue;
    sim::FaultRule& rule = m.faults[kind];
    rule.rate_ppm = rate(random);
    if (kind == sim::kFaultAckByte) rule.value = 0x51u + draw(random) % 5u;
    if (kind == sim::kFaultMessageCode) rule.value = 1u + draw(random) % 12u;
    if (kind == sim::kFaultShortReply) rule.value = draw(random) % 8u;
    if (kind == sim::kFaultCloseFailure) rule.value = 1u + draw(random) % 100u;
  }
  // Now and then the reset packet of a try that programmed every block is lost, once or always.
  if (draw(random) % 8u == 0) {
    sim::FaultRule& dropped = m.faults[sim::kFaultWriteDropped];
    dropped.nth = blocks + 1u;
    dropped.times = draw(random) % 2u == 0 ? 1u : 1000u;
    dropped.command = 0x10u;
  }
  // Now and then a device that will not switch, or will be enabled only after a few refusals.
  for (std::uint32_t device = 0; device < sim::kDeviceCount; ++device) {
    if (draw(random) % 16u == 0) m.devices[device].disable_status = 1 + static_cast<std::int32_t>(draw(random) % 5u);
    if (draw(random) % 16u == 0) {
      m.devices[device].enable_status = 1 + static_cast<std::int32_t>(draw(random) % 5u);
      m.devices[device].enable_refusals = draw(random) % 4u;  // 3 or more outlast the tool's tries
    }
  }
  m.rng_state = draw(random) | 1u;
}

TEST_P(SoakTest, ASuccessAlwaysMeansTheImageAndNoDeviceIsLeftOffThatCouldBeOn) {
  const int shard = GetParam();
  const std::uint32_t seed = kFirstSeed + static_cast<std::uint32_t>(shard);
  std::mt19937 random(seed);
  std::map<int, int> exit_codes;
  for (int run_number = shard * kRunsPerShard; run_number < (shard + 1) * kRunsPerShard; ++run_number) {
    const sim::Board board = static_cast<sim::Board>(1 + draw(random) % 3u);
    const std::string sample = std::string(SAMPLES_DIR) + "/" + kSamples[draw(random) % 2u];
    const std::string text = bsltest::read_text_file(sample);
    const auto image = bsltest::image_of(text);
    const std::uint32_t blocks = bsltest::blocks_of(text);
    create_machine(board, [&](sim::Machine& m) {
      m.bsl.vendor = static_cast<std::uint8_t>(draw(random) % 3u);
      m.bsl.reject_rule = m.bsl.vendor != 0 ? 1u : 0u;
      m.registers.accessory_id = static_cast<std::uint16_t>(draw(random) % 2u);
      m.registers.charging_status = static_cast<std::uint16_t>((draw(random) % 2u) << 9);
      plan_random_faults(m, random, blocks);
    });
    const auto planned = machine();
    install_driver();
    forget_ec_board_model();  // each update is a new process
    std::vector<std::string> args = {"/f", sample};
    if (draw(random) % 4u == 0) args.push_back("/t");

    int exit_code = 0;
    {
      test::LogCapture log;
      exit_code = run(args);
    }
    ++exit_codes[exit_code];

    const auto m = machine();
    const std::string context = "seed " + std::to_string(seed) + ", run " + std::to_string(run_number) + ", board " +
                                std::to_string(board) + ", vendor " + std::to_string(m->bsl.vendor) + ", exit " +
                                std::to_string(exit_code);
    if (exit_code == 0) {
      EXPECT_EQ(bsltest::image_mismatches(*m, image), "") << context;
      EXPECT_EQ(m->mode, sim::kModeApplication) << context << ": the EC must run its application afterwards";
      for (std::uint32_t address = sim::kMainStart; address < sim::kMemorySize; ++address) {
        if (image.count(address) == 0) {
          ASSERT_FALSE(sim::machine_byte_written(*m, address)) << context << ", stray byte at " << address;
        }
      }
    }
    // A failure claims no more than it knows: 1 never stands for an EC that runs the new firmware.
    if (exit_code == 1) {
      EXPECT_FALSE(m->mode == sim::kModeApplication && bsltest::image_mismatches(*m, image).empty())
          << context << ": the EC runs the new firmware";
    }
    for (std::uint32_t device = 0; device < sim::kDeviceCount; ++device) {
      // The tool tries every enabling three times: a device that refuses fewer times gives in.
      const sim::DeviceState& plan = planned->devices[device];
      const bool could_be_enabled = plan.enable_status == 0 || (plan.enable_refusals != 0 && plan.enable_refusals < 3u);
      if (m->devices[device].present != 0 && could_be_enabled) {
        EXPECT_EQ(m->devices[device].enabled, 1u) << context << ", device " << device << " left disabled";
      }
    }
  }
  // The faults must not drown every run: both outcomes have to occur for the check to mean much.
  EXPECT_GT(exit_codes[0], kRunsPerShard / 10);
  EXPECT_LT(exit_codes[0], kRunsPerShard);
  for (const auto& [code, count] : exit_codes) std::printf("exit %d: %d runs\n", code, count);
}

std::string shard_name(const ::testing::TestParamInfo<int>& shard) {
  return "Seed" + std::to_string(kFirstSeed + static_cast<std::uint32_t>(shard.param));
}

INSTANTIATE_TEST_SUITE_P(Shards, SoakTest, ::testing::Range(0, kShards), shard_name);

}  // namespace
