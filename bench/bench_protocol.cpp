/*
 * Measures the throughput of a block's checksum, the filling of a data packet and the walk through
 * a TI-TXT image. Each benchmark builds its input before the timed loop, which keeps that cost out
 * of the result.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bsl/bsl_crc16.h"
#include "bsl/bsl_packet.h"
#include "firmware/ti_txt_walk.h"
#include "quiet_logging.h"

namespace {

void BM_BslCrc16Block(benchmark::State& state) {
  std::vector<std::uint8_t> block(240);
  // The product wraps modulo 256: i = 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7u);
  for (auto _ : state) benchmark::DoNotOptimize(bsl_crc16(block.data(), static_cast<std::uint32_t>(block.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 240);
}
BENCHMARK(BM_BslCrc16Block);

void BM_FillDataBlockPacket(benchmark::State& state) {
  std::uint8_t data[240] = {};
  BslPacket packet;
  std::uint16_t length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fill_bsl_packet(CMD_RX_DATA_BLOCK, 0x8000, data, 240, packet, length));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 240);
}
BENCHMARK(BM_FillDataBlockPacket);

// A 32 KB image, 16 pairs a line, as the TI tools write it.
std::string make_image_text() {
  std::string text = "@8000\r\n";
  char pair[4];
  for (std::uint32_t i = 0; i < 0x8000; ++i) {
    // The mask keeps the value to two digits, which fit pair with the terminating zero: i = 9
    // gives 279, written as 17.
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>((i * 31u) & 0xFFu));
    text += pair;
    text += (i % 16u == 15u) ? "\r\n" : " ";
  }
  text += "q\r\n";
  return text;
}

void BM_WalkWholeImage(benchmark::State& state) {
  quiet_logging();
  const std::string text = make_image_text();
  std::uint8_t data[240];
  for (auto _ : state) {
    // Starts afresh on each pass; with ended still set, the loop below would not run.
    TiTxtWalk walk = {};
    TiTxtFault fault = {};
    std::uint32_t address = 0;
    std::uint16_t count = 0;
    while (!walk.ended && next_firmware_block(text.data(), static_cast<std::uint32_t>(text.size()), walk, address, data,
                                              count, fault)) {}
    benchmark::DoNotOptimize(address);
  }
  // The rate counts characters of text: the 32768 firmware bytes take 100362 of them, about three
  // each.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WalkWholeImage);

}  // namespace
