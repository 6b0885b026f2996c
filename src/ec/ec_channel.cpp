#include "ec/ec_channel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/interruption_guard.h"
#include "common/logging.h"
#include "common/hex_dump.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "ulpmc_messages.h"

namespace {

// Found by the first exchange that opens an interface; later exchanges open that one only.
std::uint32_t found_board_model = kBoardNone;

// Slack beyond the declared reply length, so a driver that overshoots cannot write past the buffer.
constexpr std::uint32_t kReplySlack = 10;

HANDLE open_ec_interface(std::uint32_t board_model) {
  return CreateFileW(ulpmc_board_model(board_model)->interface_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// First exchange of the process: try the board models in the table's order and remember the one
// that answers.
HANDLE probe_ec_interface() {
  for (std::uint32_t board_model = 1; board_model <= ULPMC_BOARD_COUNT; ++board_model) {
    HANDLE device = open_ec_interface(board_model);
    if (device != INVALID_HANDLE_VALUE) {
      found_board_model = board_model;
      return device;
    }
    if (board_model < ULPMC_BOARD_COUNT) {
      logger->info(kMsgProbeNext, board_model_name(board_model), board_model_name(board_model + 1));
    }
  }
  logger->error(kMsgProbeAllFailed, board_model_name(ULPMC_BOARD_COUNT));
  return INVALID_HANDLE_VALUE;
}

HANDLE open_ec_device() {
  if (found_board_model == kBoardNone) return probe_ec_interface();
  HANDLE device = open_ec_interface(found_board_model);
  if (device == INVALID_HANDLE_VALUE) logger->error(kMsgNoAcpiDriver);
  return device;
}

}  // namespace

std::uint32_t ec_board_model() { return found_board_model; }

void forget_ec_board_model() { found_board_model = kBoardNone; }

const char* board_model_name(std::uint32_t board_model) {
  const char* name = ulpmc_board_name(board_model);
  return name != nullptr ? name : "unknown";
}

bool ulpmc_transfer(const std::uint8_t* request, std::uint32_t request_length, std::uint8_t* reply,
                    std::uint32_t reply_length, std::uint32_t& bytes_returned) {
  report_held_interruption();
  // Zeroed, so bytes the driver does not fill read as 0 rather than as leftovers.
  std::uint8_t* own_reply = nullptr;
  if (reply_length <= UINT32_MAX - kReplySlack) {
    own_reply = static_cast<std::uint8_t*>(std::calloc(std::size_t{reply_length} + kReplySlack, 1));
  }
  if (own_reply == nullptr) {
    logger->error(kMsgReadBufferNotAllocated);
    return false;
  }

  HANDLE device = open_ec_device();
  if (device == INVALID_HANDLE_VALUE) {
    std::free(own_reply);
    return false;
  }

  bool result = true;
  DWORD returned = bytes_returned;
  if (!DeviceIoControl(device, IOCTL_XFER_ULPMC, const_cast<std::uint8_t*>(request), request_length, own_reply,
                       reply_length, &returned, nullptr)) {
    logger->error(kMsgIoctlFailed);
    result = false;
  }
  bytes_returned = static_cast<std::uint32_t>(returned);

  if (!CloseHandle(device)) {
    const DWORD error_code = GetLastError();
    logger->error(kMsgCloseFailed, error_code);
    result = false;
  }

  if (reply != nullptr && reply_length > 0) std::memcpy(reply, own_reply, reply_length);
  std::free(own_reply);
  return result;
}

std::int32_t ec_write(const std::uint8_t* bytes, std::uint32_t length) {
  logger->trace(kMsgWritingBytes, hex_dump(bytes, length));
  std::uint32_t unused_count = 0;
  if (!ulpmc_transfer(bytes, length, nullptr, 0, unused_count)) {
    logger->error(kMsgWriteFailed);
    return kResultEcOrDriverUnusable;
  }
  return kResultSuccess;
}

std::int32_t ec_read(std::uint8_t* buffer, std::uint32_t expected_length) {
  std::int32_t result = kResultSuccess;
  std::uint32_t count = 0;
  if (!ulpmc_transfer(nullptr, 0, buffer, expected_length, count)) {
    logger->error(kMsgReadFailed);
    result = kResultEcOrDriverUnusable;
  }
  if (count != expected_length) {
    logger->warn(kMsgByteCountDiffers, count, expected_length);
  }
  // A driver may report more than it was given room for; only the buffer's bytes are real.
  const std::uint32_t dumped = count < expected_length ? count : expected_length;
  logger->trace(kMsgReadBytes, hex_number(count, 1), hex_dump(buffer, dumped));
  return result;
}
