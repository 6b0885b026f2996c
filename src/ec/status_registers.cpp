#include "ec/status_registers.h"

#include <cstdio>

#include "common/logging.h"
#include "ec/ec_channel.h"
#include "ulpmc_interface.h"
#include "ulpmc_messages.h"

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

// Both version exchanges with their lines, and the length of each reply.
bool read_version_registers(std::uint16_t& version_word_1, std::uint16_t& version_word_2, std::uint32_t& version_count,
                            std::uint32_t& string_count) {
  std::uint8_t version[kVersionLength] = {};
  version_count = 0;
  string_count = 0;
  if (!ulpmc_transfer(&kRegisterFwVersionByte, 1, version, sizeof version, version_count)) {
    logger->error(kMsgVersionReadFailed);
    return false;
  }
  version_word_1 = little_endian_word(version);
  version_word_2 = little_endian_word(version + 2);
  std::printf("%s%04d_%04d\n", kPrintedVersion, version_word_1, version_word_2);

  char version_string[kVersionStringLength] = {};
  if (!ulpmc_transfer(&kRegisterFwVersionStringByte, 1, reinterpret_cast<std::uint8_t*>(version_string),
                      kVersionStringLength, string_count)) {
    logger->error(kMsgVersionStringReadFailed);
    return false;
  }
  // The text ends at its first zero byte, and never goes beyond the 32 bytes of the reply.
  std::printf("%s%.32s\n", kPrintedVersionString, version_string);
  return true;
}

}  // namespace

void format_ec_version(std::uint16_t version_word_1, std::uint16_t version_word_2, char* text) {
  std::snprintf(text, 16, "%04u_%04u", static_cast<unsigned>(version_word_1), static_cast<unsigned>(version_word_2));
}

bool read_ec_fw_version(std::uint16_t& version_word_1, std::uint16_t& version_word_2) {
  std::uint32_t version_count = 0;
  std::uint32_t string_count = 0;
  return read_version_registers(version_word_1, version_word_2, version_count, string_count);
}

VersionAnswer read_application_version(std::uint16_t& version_word_1, std::uint16_t& version_word_2) {
  std::uint32_t version_count = 0;
  std::uint32_t string_count = 0;
  if (!read_version_registers(version_word_1, version_word_2, version_count, string_count)) {
    return VersionAnswer::kNoAnswer;
  }
  if (version_count == kVersionLength && string_count == kVersionStringLength) return VersionAnswer::kApplication;
  // A bootloader answers a one-byte request with at most its one-byte NAK.
  if (version_count <= 1u && string_count <= 1u) return VersionAnswer::kNotApplication;
  logger->warn(kMsgCutVersionReplies, version_count, string_count);
  return VersionAnswer::kNoAnswer;
}

bool read_accessory_id(bool& power_pack_present) {
  std::uint8_t reply[ULPMC_STATUS_REPLY_LENGTH] = {};
  if (!read_status_register(kRegisterAccessoryId, kMsgAccessoryIdReadFailed, reply)) return false;
  power_pack_present = little_endian_word(reply) == 1;
  return true;
}

bool read_charging_status(bool& power_pack_battery_present) {
  std::uint8_t reply[ULPMC_STATUS_REPLY_LENGTH] = {};
  if (!read_status_register(kRegisterChargingStatus, kMsgChargingStatusReadFailed, reply)) return false;
  power_pack_battery_present = (reply[1] & 0x02) != 0;
  return true;
}

bool read_internal_soc(std::uint8_t& percent) {
  return read_state_of_charge(kRegisterInternalSoc, kMsgInternalSocReadFailed, percent);
}

bool read_external_soc(std::uint8_t& percent) {
  return read_state_of_charge(kRegisterExternalSoc, kMsgExternalSocReadFailed, percent);
}
