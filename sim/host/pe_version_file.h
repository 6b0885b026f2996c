// Driver files of the simulated machine read back: the bounds-checked walk that finds the
// VS_VERSIONINFO resource of a PE image (host/pe_version_writer.h writes one). Both the Linux
// stand-in of the version API and `ulpmc-sim driver` use the walk, so what the machine shows is
// what the tool reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ulpmc_interface.h"

namespace sim {

// Where the system looks for the EC driver file.
constexpr const char* kDriverWindowsPath = ULPMC_DRIVER_FILE_PATH;

// Four 16-bit parts, most significant first: 1.2.3.4 is {1, 2, 3, 4}.
struct VersionQuad {
  uint16_t part[4];
};

// "1.0", "1.0.0" or "1.0.0.0": two to four decimal parts, each 0..65535; missing parts are 0.
bool parse_version_quad(const std::string& text, VersionQuad& version);
std::string format_version_quad(const VersionQuad& version);

enum class VersionFileStatus {
  kOk,
  kMissing,            // no such file (or a directory on its path is missing)
  kUnreadable,         // exists but cannot be read as a file
  kTooLarge,           // larger than any driver file we accept
  kBadFormat,          // not a PE file, or a header, table or resource entry out of bounds
  kNoResourceSection,  // no resource directory
  kNoVersionType,      // resource directory without RT_VERSION (16)
  kNoVersionName,      // RT_VERSION without a name entry
  kNoVersionLanguage,  // the name without a language entry
  kBadVersionBlock,    // resource data that is no well-formed VS_VERSIONINFO block
};

// Finds the data of the first RT_VERSION resource (name 1 when present, else the first name;
// first language) in a PE32 or PE32+ file held in memory: kOk, or one of the statuses from
// kBadFormat on. Every offset is checked against `size`; on kOk, [offset, offset + length) lies
// inside the image and holds a VS_VERSIONINFO block whose own length does not exceed `length`.
VersionFileStatus find_version_resource(const uint8_t* image, std::size_t size, std::size_t& offset,
                                        std::size_t& length);

// The value of a version block's root (the VS_FIXEDFILEINFO of VS_VERSIONINFO), located within
// the first `size` bytes of `block` and within the block's own length. False when the block is
// malformed or has no value.
bool find_root_value(const uint8_t* block, std::size_t size, std::size_t& value_offset, std::size_t& value_length);

// Reads the file at a host path and copies its version resource's data into `resource`.
VersionFileStatus read_version_resource_file(const std::string& host_path, std::vector<uint8_t>& resource);

// A short text for each status, for tools and messages.
const char* version_file_status_text(VersionFileStatus status);

// Fixed file information decoded from a version resource.
struct FixedVersionInfo {
  uint32_t signature;
  VersionQuad file;
  VersionQuad product;
};
bool decode_fixed_version(const std::vector<uint8_t>& resource, FixedVersionInfo& info);

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedFileInfoSize = 52u;

// The resource tree as the writer lays it out and the reader walks it.
constexpr uint32_t kRtVersion = 16;                          // RT_VERSION
constexpr uint32_t kResourceSubdirectoryFlag = 0x80000000u;  // the entry leads to a directory

}  // namespace sim
