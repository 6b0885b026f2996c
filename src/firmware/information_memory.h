// The EC's information memory: four segments of 128 bytes, D at 0x1800, then C, B and A. The
// mass erase leaves them alone, and the bootloader keeps segment A locked.
#pragma once

#include <cstdint>

enum InformationSegment : std::uint32_t {
  kInformationSegmentD = 1u << 0,
  kInformationSegmentC = 1u << 1,
  kInformationSegmentB = 1u << 2,
  kInformationSegmentA = 1u << 3,
};

constexpr std::uint32_t kInformationMemoryStart = 0x1800u;
constexpr std::uint32_t kInformationSegmentSize = 0x80u;

// The first address of a segment (one InformationSegment bit).
std::uint32_t information_segment_address(InformationSegment segment);

// The segments that the bytes [address, address + count) touch, as InformationSegment bits;
// none when count is 0.
std::uint32_t information_segments_touched(std::uint32_t address, std::uint32_t count);
