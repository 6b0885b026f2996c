// Loading the firmware file whole, as raw bytes, into a buffer of exactly its size.
#include "firmware/firmware_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/file_open.h"
#include "common/logging.h"
#include "common/result_codes.h"
#include "ulpmc_messages.h"

namespace {

// Reads the open file into a new buffer; 0, or 4 after logging why not.
std::int32_t read_whole_file(std::FILE* file, const char* file_name, char*& fw_text, std::uint32_t& fw_length) {
  // The size comes from a long file position: 32 bits on Windows, where for a file of 2 GiB or
  // more the seek or ftell fails, gives a negative position, or wraps around 4 GiB to a small
  // one. A byte found at the position taken as the end shows the wrap. Such files are refused
  // alike on both worlds, as a buffer that cannot be had.
  const long long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  const bool fits = size >= 0 && size <= INT32_MAX && std::fseek(file, static_cast<long>(size), SEEK_SET) == 0 &&
                    std::fgetc(file) == EOF;
  if (!fits) {
    logger->error(kMsgFileBufferNotAllocated, file_name);
    return kResultFileNotLoaded;
  }
  if (size == 0) {
    logger->error(kMsgFileSizeZero, file_name);
    return kResultFileNotLoaded;
  }
  const std::size_t length = static_cast<std::size_t>(size);
  char* text = static_cast<char*>(std::malloc(length));
  if (text == nullptr) {
    logger->error(kMsgFileBufferNotAllocated, file_name);
    return kResultFileNotLoaded;
  }
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(text, 1, length, file) != length || std::ferror(file) != 0) {
    logger->error(kMsgFileNotRead);
    std::free(text);
    return kResultFileNotLoaded;
  }
  // What the text begins with is the format check's business alone, so that every start it
  // refuses, a blank first line in any line-end style among them, is refused alike.
  fw_text = text;
  fw_length = static_cast<std::uint32_t>(length);
  return kResultSuccess;
}

}  // namespace

std::int32_t load_firmware_file(const char* file_name, char*& fw_text, std::uint32_t& fw_length) {
  fw_text = nullptr;
  fw_length = 0;
  logger->trace(kMsgOpenFile, file_name);
  std::FILE* file = open_regular_file(file_name);
  if (file == nullptr) {
    logger->error(kMsgFileNotOpened, file_name);
    return kResultFileNotLoaded;
  }
  const std::int32_t result = read_whole_file(file, file_name, fw_text, fw_length);
  std::fclose(file);
  if (result == kResultSuccess) {
    logger->trace(kMsgFileOpened);
  }
  return result;
}
