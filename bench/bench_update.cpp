// A whole update of a sample image against the simulated machine on its virtual clock: what the
// tool itself costs per update, without the fixed protocol delays.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "quiet_logging.h"
#include "update/update_sequence.h"
#include "ec/ec_channel.h"
#include "host/sim_state.h"

namespace {

void BM_UpdateSampleOnSimulatedMachine(benchmark::State& state) {
  char dir_template[] = "/tmp/ulpmc-bench-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  ::setenv("ULPMC_SIM_DIR", dir.c_str(), 1);
  auto machine = std::make_unique<sim::Machine>();
  sim::machine_init(*machine, sim::kBoardTessel8);
  machine->virtual_clock = 1;
  sim::save_machine(dir, *machine);

  std::ifstream file(std::string(SAMPLES_DIR) + "/ulpmc_fw_3_1_multi.txt", std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string text = content.str();

  quiet_logging();
  TiTxtFault fault = {};
  struct ReadImage {
    FirmwareImage image = {};
    ~ReadImage() { release_firmware_image(image); }
  } read;
  if (read_firmware_image(text.data(), static_cast<std::uint32_t>(text.size()), "bench.txt", read.image, fault) != 0) {
    state.SkipWithError("the sample is not TI-TXT");
    return;
  }
  // The progress dots go to standard output; park it on /dev/null while the updates run.
  std::fflush(stdout);
  const int console = ::dup(1);
  const int null_device = ::open("/dev/null", O_WRONLY);
  ::dup2(null_device, 1);

  for (auto _ : state) {
    forget_ec_board_model();  // each update is a new process
    benchmark::DoNotOptimize(run_update_sequence(read.image));
  }
  std::fflush(stdout);
  ::dup2(console, 1);
  ::close(console);
  ::close(null_device);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UpdateSampleOnSimulatedMachine)->Unit(benchmark::kMillisecond);

}  // namespace
