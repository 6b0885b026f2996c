/*
 * Judges the installed driver by the major product number in its file's version resource. The gate
 * compares only after a successful read, so an unreadable version and an old one end in different
 * result codes.
 */
#include "readiness/driver_version.h"

#include <cstdlib>

#include "common/logging.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "ulpmc_interface.h"
#include "ulpmc_messages.h"

namespace {

const char* const kDriverPath = ULPMC_DRIVER_FILE_PATH;

// An update needs driver 1.0 or later; only the major number decides.
constexpr unsigned kMinimumMajor = 1;
constexpr unsigned kMinimumMinor = 0;

}  // namespace

bool read_driver_version(std::uint16_t& product_major) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(kDriverPath, &handle);
  // Zero covers a missing file as well as one without a version resource.
  if (size == 0) {
    logger->error(kMsgDriverVersionSizeUnread, kDriverPath);
    return false;
  }

  void* version_info = std::malloc(size);
  // A failed allocation lands here too; freeing null does nothing.
  if (version_info == nullptr || !GetFileVersionInfoA(kDriverPath, handle, size, version_info)) {
    logger->error(kMsgDriverVersionInfoUnread, kDriverPath);
    std::free(version_info);
    return false;
  }

  // A value shorter than the fixed file information would be read past its end.
  VS_FIXEDFILEINFO* fixed_info = nullptr;
  UINT fixed_length = sizeof(VS_FIXEDFILEINFO);
  // The root block comes back as a pointer into version_info, so it must be read before the buffer
  // is freed.
  if (!VerQueryValueA(version_info, "\\", reinterpret_cast<LPVOID*>(&fixed_info), &fixed_length) ||
      fixed_info == nullptr || fixed_length < sizeof(VS_FIXEDFILEINFO)) {
    logger->error(kMsgDriverVersionNotQueried, kDriverPath);
    std::free(version_info);
    return false;
  }

  // The high word is the major number: 0x00020005 is 2.5 and gives 2.
  product_major = HIWORD(fixed_info->dwProductVersionMS);
  std::free(version_info);
  return true;
}

std::int32_t check_driver_version(bool skip_gate) {
  if (skip_gate) {
    logger->info(kMsgSkippingDriverCheck);
    return kResultSuccess;
  }

  std::uint16_t product_major = 0;
  if (!read_driver_version(product_major)) {
    logger->error(kMsgDriverVersionUnknown);
    return kResultDriverVersionUnreadable;
  }
  // 0.9 has major 0 and is refused; 1.0 passes.
  if (product_major < kMinimumMajor) {
    logger->error(kMsgDriverTooOld, kMinimumMajor, kMinimumMinor);
    return kResultEcOrDriverUnusable;
  }
  return kResultSuccess;
}
