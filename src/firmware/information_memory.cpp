#include "firmware/information_memory.h"

namespace {
constexpr std::uint32_t kSegmentCount = 4u;
}  // namespace

std::uint32_t information_segment_address(InformationSegment segment) {
  std::uint32_t index = 0;  // the segment's bit number: D 0, C 1, B 2, A 3
  while ((static_cast<std::uint32_t>(segment) >> (index + 1u)) != 0u) ++index;
  return kInformationMemoryStart + index * kInformationSegmentSize;
}

std::uint32_t information_segments_touched(std::uint32_t address, std::uint32_t count) {
  std::uint32_t touched = 0;
  if (count == 0u) return touched;  // an empty section writes nothing, wherever it starts
  const std::uint64_t end = std::uint64_t{address} + count;
  for (std::uint32_t index = 0; index < kSegmentCount; ++index) {
    const std::uint64_t start = kInformationMemoryStart + index * kInformationSegmentSize;
    if (address < start + kInformationSegmentSize && end > start) touched |= 1u << index;
  }
  return touched;
}
