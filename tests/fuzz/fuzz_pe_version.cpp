// A driver file image as the version-information stand-ins read it: the walk to the version
// resource, then the root value lookup that VerQueryValueA makes on the copied resource. Every
// buffer has exactly its size on the heap, so a read past any of them is an ASan report.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "host/pe_version_file.h"
#include "win32/win32_standin.h"

namespace {

std::unique_ptr<std::uint8_t[]> exact_copy(const std::uint8_t* bytes, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
  if (size != 0) std::memcpy(copy.get(), bytes, size);
  return copy;
}

std::uint32_t own_length(const std::uint8_t* block) {
  return static_cast<std::uint32_t>(block[0]) | (static_cast<std::uint32_t>(block[1]) << 8);
}

// The root value, when found, lies inside the first `size` bytes and inside the block's own length.
void check_root_value(const std::uint8_t* block, std::size_t size) {
  std::size_t value_offset = 0;
  std::size_t value_length = 0;
  if (!sim::find_root_value(block, size, value_offset, value_length)) return;
  FUZZ_CHECK(size >= 2);
  FUZZ_CHECK(value_length != 0);
  FUZZ_CHECK(value_offset >= 8 && value_offset % 4 == 0);
  FUZZ_CHECK(value_offset <= size && value_length <= size - value_offset);
  FUZZ_CHECK(value_offset + value_length <= own_length(block));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_logging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const std::unique_ptr<std::uint8_t[]> image = exact_copy(input, size);

  // The block reader on its own, with the input as a version block.
  check_root_value(image.get(), size);

  std::size_t offset = 0;
  std::size_t length = 0;
  const sim::VersionFileStatus lookup =
      sim::find_version_resource(size == 0 ? nullptr : image.get(), size, offset, length);
  if (lookup != sim::VersionFileStatus::kOk) return 0;

  // What GetFileVersionInfoA copies out: inside the file, its own length within the resource.
  FUZZ_CHECK(offset <= size && length <= size - offset);
  FUZZ_CHECK(length >= 6);
  const std::unique_ptr<std::uint8_t[]> resource = exact_copy(image.get() + offset, length);
  const std::uint32_t block_length = own_length(resource.get());
  FUZZ_CHECK(block_length >= 6 && block_length <= length);

  // VerQueryValueA trusts the block's own length, which the walk has checked.
  LPVOID value = nullptr;
  UINT value_length = 0;
  if (VerQueryValueA(resource.get(), "\\", &value, &value_length) != 0) {
    const auto* start = static_cast<const std::uint8_t*>(value);
    FUZZ_CHECK(start >= resource.get() && start < resource.get() + block_length);
    FUZZ_CHECK(value_length != 0 && value_length <= static_cast<std::size_t>(resource.get() + block_length - start));
  }
  check_root_value(resource.get(), length);

  const std::vector<std::uint8_t> bytes(resource.get(), resource.get() + length);
  sim::FixedVersionInfo info{};
  if (sim::decode_fixed_version(bytes, info)) {
    std::size_t value_offset = 0;
    std::size_t fixed_length = 0;
    FUZZ_CHECK(sim::find_root_value(bytes.data(), bytes.size(), value_offset, fixed_length));
    FUZZ_CHECK(fixed_length >= sim::kFixedFileInfoSize);
  }
  return 0;
}
