#include "ec/status_registers.h"

#include <cstdio>

#include "common/logging.h"
#include "ec/ec_channel.h"
#include "ulpmc_interface.h"

namespace {

constexpr std::uint32_t kVersionLength = ULPMC_VERSION_REPLY_LENGTH;
constexpr std::uint32_t kVersionStringLength = ULPMC_VERSION_STRING_REPLY_LENGTH;
const std::uint8_t kRegisterFwVersionByte = kRegisterFwVersion;
const std::uint8_t kRegisterFwVersionStringByte = kRegisterFwVersionString;

// One register request with its reply in the same exchange; the returned count is not used.
bool read_register(std::uint8_t register_number, std::uint8_t* reply, std::uint32_t reply_length) {
  std::uint32_t bytes_returned = 0;
  return ulpmc_transfer(&register_number, 1, reply, reply_length, bytes_returned);
}

std::uint16_t little_endian_word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The two-byte status registers; logs the register's own message when the exchange fails.
bool read_status_register(std::uint8_t register_number, const char* failure_message,
                          std::uint8_t (&reply)[ULPMC_STATUS_REPLY_LENGTH]) {
  if (!read_register(register_number, reply, sizeof reply)) {
    logger->error(failure_message);
    return false;
  }
  return true;
}

// A state of charge in percent is the first reply byte; the second never counts.
bool read_state_of_charge(std::uint8_t register_number, const char* failure_message, std::uint8_t& percent) {
  std::uint8_t reply[ULPMC_STATUS_REPLY_LENGTH] = {};
  if (!read_status_register(register_number, failure_message, reply)) return false;
  percent = reply[0];
  return true;
}

}  // namespace

namespace {

// What the bootloader answers a one-byte request with: its NAK for a packet whose header is not
// 0x80, the whole of its answer.
constexpr std::uint8_t kBootloaderNak = 0x51u;

// The replies of the two version exchanges as they came, with the count of each.
struct VersionReplies {
  std::uint8_t version[kVersionLength];
  std::uint32_t version_count;
  std::uint8_t text[kVersionStringLength];
  std::uint32_t text_count;
};

bool exchange_version(VersionReplies& replies) {
  if (!ulpmc_transfer(&kRegisterFwVersionByte, 1, replies.version, sizeof replies.version, replies.version_count)) {
    logger->error("EC FW version read failed");
    return false;
  }
  return true;
}

bool exchange_version_string(VersionReplies& replies) {
  if (!ulpmc_transfer(&kRegisterFwVersionStringByte, 1, replies.text, sizeof replies.text, replies.text_count)) {
    logger->error("EC FW version string read failed");
    return false;
  }
  return true;
}

void print_version(const VersionReplies& replies) {
  std::printf("EC FW VERSION = %04d_%04d\n", little_endian_word(replies.version),
              little_endian_word(replies.version + 2));
}

void print_version_string(const VersionReplies& replies) {
  // The text ends at its first zero byte, and never goes beyond the 32 bytes of the reply.
  std::printf("EC FW VERSION STRING = %.32s\n", reinterpret_cast<const char*>(replies.text));
}

bool is_bootloader_nak(const std::uint8_t* reply, std::uint32_t count) {
  return count == 1u && reply[0] == kBootloaderNak;
}

VersionAnswer answer_of(const VersionReplies& replies) {
  if (replies.version_count == kVersionLength && replies.text_count == kVersionStringLength) {
    return VersionAnswer::kApplication;
  }
  if (is_bootloader_nak(replies.version, replies.version_count) &&
      is_bootloader_nak(replies.text, replies.text_count)) {
    return VersionAnswer::kBootloader;
  }
  return VersionAnswer::kOther;
}

// Says what is wrong with replies that are neither the application's nor the bootloader's: their
// lengths, and the bytes when each is one byte long as the bootloader's NAK is.
void warn_of_other_replies(const VersionReplies& replies) {
  if (replies.version_count == 1u && replies.text_count == 1u) {
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "0x%02X and 0x%02X", static_cast<unsigned>(replies.version[0]),
                  static_cast<unsigned>(replies.text[0]));
    logger->warn(
        "EC version replies of 1 and 1 bytes are neither the application's nor the bootloader's: %v, where the "
        "bootloader sends 0x51",
        static_cast<const char*>(bytes));
    return;
  }
  logger->warn("EC version replies of %v and %v bytes are neither the application's nor the bootloader's",
               replies.version_count, replies.text_count);
}

}  // namespace

void format_ec_version(std::uint16_t version_word_1, std::uint16_t version_word_2, char* text) {
  std::snprintf(text, 16, "%04u_%04u", static_cast<unsigned>(version_word_1), static_cast<unsigned>(version_word_2));
}

VersionAnswer read_ec_fw_version(std::uint16_t& version_word_1, std::uint16_t& version_word_2, bool print_bootloader) {
  VersionReplies replies = {};
  if (!exchange_version(replies)) return VersionAnswer::kNoAnswer;
  version_word_1 = little_endian_word(replies.version);
  version_word_2 = little_endian_word(replies.version + 2);
  // Only the second reply tells whether this one is the bootloader's.
  const bool held = is_bootloader_nak(replies.version, replies.version_count);
  if (!held) print_version(replies);
  if (!exchange_version_string(replies)) {
    if (held) print_version(replies);
    return VersionAnswer::kNoAnswer;
  }
  const VersionAnswer answer = answer_of(replies);
  if (answer == VersionAnswer::kBootloader && !print_bootloader) return answer;
  if (held) print_version(replies);
  print_version_string(replies);
  return answer;
}

VersionAnswer read_application_version(std::uint16_t& version_word_1, std::uint16_t& version_word_2) {
  VersionReplies replies = {};
  if (!exchange_version(replies) || !exchange_version_string(replies)) return VersionAnswer::kNoAnswer;
  const VersionAnswer answer = answer_of(replies);
  if (answer == VersionAnswer::kOther) {
    warn_of_other_replies(replies);
    return answer;
  }
  version_word_1 = little_endian_word(replies.version);
  version_word_2 = little_endian_word(replies.version + 2);
  print_version(replies);
  print_version_string(replies);
  return answer;
}

bool read_accessory_id(bool& power_pack_present) {
  std::uint8_t reply[ULPMC_STATUS_REPLY_LENGTH] = {};
  if (!read_status_register(kRegisterAccessoryId, "EC accessory ID reg read failed", reply)) return false;
  power_pack_present = little_endian_word(reply) == 1;
  return true;
}

bool read_charging_status(bool& power_pack_battery_present) {
  std::uint8_t reply[ULPMC_STATUS_REPLY_LENGTH] = {};
  if (!read_status_register(kRegisterChargingStatus, "EC charging status reg read failed", reply)) return false;
  power_pack_battery_present = (reply[1] & 0x02) != 0;
  return true;
}

bool read_internal_soc(std::uint8_t& percent) {
  return read_state_of_charge(kRegisterInternalSoc, "EC internal battery state-of-charge reg read failed", percent);
}

bool read_external_soc(std::uint8_t& percent) {
  return read_state_of_charge(kRegisterExternalSoc, "EC external battery state-of-charge reg read failed", percent);
}
