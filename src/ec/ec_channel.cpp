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

std::uint32_t EcVariant = kBoardNone;

namespace {

// Symbolic links of the driver's device interface, indexed by EcVariant - 1.
const wchar_t* const kEcInterfacePaths[] = {
    ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_CORVO8),
    ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_TESSEL6),
    ULPMC_INTERFACE_PATH(ULPMC_HARDWARE_ID_TESSEL8),
};

// Slack beyond the declared reply length, so a driver that overshoots cannot write past the buffer.
constexpr std::uint32_t kReplySlack = 10;

HANDLE open_ec_interface(std::uint32_t variant) {
  return CreateFileW(kEcInterfacePaths[variant - 1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// First exchange of the process: try the board models in turn and remember the one that answers.
HANDLE probe_ec_interface() {
  HANDLE device = open_ec_interface(kBoardCorvo8);
  if (device != INVALID_HANDLE_VALUE) {
    EcVariant = kBoardCorvo8;
    return device;
  }
  logger->info("Failed to create KMDF EC handle for Corvo8. Trying Tessel6...");
  device = open_ec_interface(kBoardTessel6);
  if (device != INVALID_HANDLE_VALUE) {
    EcVariant = kBoardTessel6;
    return device;
  }
  logger->info("Failed to create KMDF EC handle for Tessel6. Trying Tessel8/10...");
  device = open_ec_interface(kBoardTessel8);
  if (device != INVALID_HANDLE_VALUE) {
    EcVariant = kBoardTessel8;
    return device;
  }
  logger->error("Failed to create KMDF EC handle for Tessel8/10.");
  return INVALID_HANDLE_VALUE;
}

HANDLE open_ec_device() {
  switch (EcVariant) {
    case kBoardNone:
      return probe_ec_interface();
    case kBoardCorvo8:
    case kBoardTessel6:
    case kBoardTessel8: {
      HANDLE device = open_ec_interface(EcVariant);
      if (device == INVALID_HANDLE_VALUE) logger->error("Could not find ACPI driver");
      return device;
    }
    default:
      logger->error("Failed unknown EC type");
      return INVALID_HANDLE_VALUE;
  }
}

}  // namespace

const char* board_model_name(std::uint32_t variant) {
  switch (variant) {
    case kBoardCorvo8:
      return "Corvo8";
    case kBoardTessel6:
      return "Tessel6";
    case kBoardTessel8:
      return "Tessel8/10";
    default:
      return "unknown";
  }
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
    logger->error("Failed to allocate internal read buffer.");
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
    logger->error("IOCTL_XFER_ULPMC request failed");
    result = false;
  }
  bytes_returned = static_cast<std::uint32_t>(returned);

  if (!CloseHandle(device)) {
    const DWORD error_code = GetLastError();
    logger->error("Failed to close handle: error code %v", error_code);
    result = false;
  }

  if (reply != nullptr && reply_length > 0) std::memcpy(reply, own_reply, reply_length);
  std::free(own_reply);
  return result;
}

std::int32_t ec_write(const std::uint8_t* bytes, std::uint32_t length) {
  logger->trace(hex_dump_line("Writing bytes:", bytes, length));
  std::uint32_t unused_count = 0;
  if (!ulpmc_transfer(bytes, length, nullptr, 0, unused_count)) {
    logger->error("write failed");
    return kResultEcOrDriverUnusable;
  }
  return kResultSuccess;
}

std::int32_t ec_read(std::uint8_t* buffer, std::uint32_t expected_length) {
  std::int32_t result = kResultSuccess;
  std::uint32_t count = 0;
  if (!ulpmc_transfer(nullptr, 0, buffer, expected_length, count)) {
    logger->error("read failed");
    result = kResultEcOrDriverUnusable;
  }
  if (count != expected_length) {
    logger->warn("bytes_returned = %v not equal to expected length %v", count, expected_length);
  }
  // A driver may report more than it was given room for; only the buffer's bytes are real.
  const std::uint32_t dumped = count < expected_length ? count : expected_length;
  char text[32];
  std::snprintf(text, sizeof text, "Read %X bytes in total:", static_cast<unsigned>(count));
  logger->trace(hex_dump_line(text, buffer, dumped));
  return result;
}
