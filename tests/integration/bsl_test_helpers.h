// Helpers shared by the bootloader integration tests: reading a TI-TXT image independently of
// the system's walk, and picking the exchanges out of the captured log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/ec_machine.h"
#include "firmware/firmware_image.h"
#include "firmware/information_memory.h"
#include "support/log_capture.h"
#include "support/sim_machine.h"

namespace bsltest {

using Bytes = std::vector<std::uint8_t>;

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Address -> byte of a plain TI-TXT image (address lines and blank-separated pairs).
inline std::map<std::uint32_t, std::uint8_t> image_of(const std::string& text) {
  std::map<std::uint32_t, std::uint8_t> image;
  std::istringstream in(text);
  std::string token;
  std::uint32_t address = 0;
  while (in >> token) {
    if (token[0] == '@') {
      address = static_cast<std::uint32_t>(std::stoul(token.substr(1), nullptr, 16));
    } else if (token != "q") {
      image[address++] = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
    }
  }
  return image;
}

// The image the tool reads from a text, released when this goes. Reading leaves the text's
// address lines as TRACE lines, as the tool's own reading does.
struct ReadImage {
  explicit ReadImage(const std::string& text) {
    TiTxtFault fault = {};
    result = read_firmware_image(text.data(), static_cast<std::uint32_t>(text.size()), "test.txt", image, fault);
  }
  ~ReadImage() { release_firmware_image(image); }
  ReadImage(const ReadImage&) = delete;
  ReadImage& operator=(const ReadImage&) = delete;
  FirmwareImage image = {};
  std::int32_t result = 0;
};

// Data blocks the programming pass writes for a text (those that hold bytes); the reset packet is
// the data block after them.
inline std::uint32_t blocks_of(const std::string& text) {
  test::LogCapture quiet;
  const ReadImage read(text);
  std::uint32_t sent = 0;
  for (std::uint32_t i = 0; i < read.image.block_count; ++i) sent += read.image.blocks[i].count != 0u ? 1u : 0u;
  return sent;
}

// Addresses where the machine's memory differs from the image, as text for a failure message.
inline std::string image_mismatches(const sim::Machine& m, const std::map<std::uint32_t, std::uint8_t>& image) {
  std::string out;
  for (const auto& [address, value] : image) {
    if (address >= sim::kMemorySize || m.memory[address] != value) {
      char line[64];
      std::snprintf(line, sizeof line, "0x%04X: want %02X have %02X\n", static_cast<unsigned>(address),
                    static_cast<unsigned>(value),
                    address < sim::kMemorySize ? static_cast<unsigned>(m.memory[address]) : 0u);
      out += line;
    }
  }
  return out;
}

inline std::string dump(const char* text, const Bytes& bytes) {
  std::string out = text;
  char hex[8];
  for (std::uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, " 0x%02X", static_cast<unsigned>(b));
    out += hex;
  }
  return out;
}

inline std::string write_line(const Bytes& bytes) { return dump("Writing bytes:", bytes); }

// The TRACE lines of ec_write in order: every byte sequence sent to the EC.
inline std::vector<std::string> writes(const test::LogCapture& capture) {
  std::vector<std::string> out;
  for (const std::string& line : capture.messages(el::Level::Trace)) {
    if (line.rfind("Writing bytes:", 0) == 0) out.push_back(line);
  }
  return out;
}

inline std::vector<std::string> lines_starting(const test::LogCapture& capture, el::Level level, const char* prefix) {
  std::vector<std::string> out;
  for (const std::string& line : capture.messages(level)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

using test::fault;

// Main flash erased, bootloader running and unlocked: ready for the programming pass.
inline void ready_to_program(sim::Machine& m) {
  std::memset(m.memory + sim::kMainStart, 0xFF, sim::kMemorySize - sim::kMainStart);
  std::memset(m.written, 0, sizeof m.written);
  m.mode = sim::kModeBootloader;
  m.bsl.unlocked = 1;
  m.bsl.next_main_address = sim::kMainStart;
}

// Leaves a frame in the bootloader for the next read to collect.
inline void pending_reply(sim::Machine& m, const Bytes& frame) {
  m.mode = sim::kModeBootloader;
  if (!frame.empty()) std::memcpy(m.bsl.reply, frame.data(), frame.size());
  m.bsl.reply_length = static_cast<std::uint32_t>(frame.size());
}

}  // namespace bsltest
