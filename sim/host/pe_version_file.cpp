#include "host/pe_version_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// A resource directory entry whose name is a string rather than a numeric ID.
constexpr uint32_t kNameIsStringFlag = 0x80000000u;

// ---------------------------------------------------------------------------------------------
// Little-endian reading: every range is checked against the size.

// True when [offset, offset + length) lies within [0, size).
bool in_range(std::size_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

bool get16(const uint8_t* data, std::size_t size, uint64_t offset, uint32_t& value) {
  if (!in_range(size, offset, 2)) return false;
  value = static_cast<uint32_t>(data[offset]) | (static_cast<uint32_t>(data[offset + 1]) << 8);
  return true;
}

bool get32(const uint8_t* data, std::size_t size, uint64_t offset, uint32_t& value) {
  uint32_t low = 0;
  uint32_t high = 0;
  if (!get16(data, size, offset, low) || !get16(data, size, offset + 2, high)) return false;
  value = low | (high << 16);
  return true;
}

VersionQuad version_from_words(uint32_t ms, uint32_t ls) {
  return VersionQuad{{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFFu),
                      static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFFu)}};
}

// ---------------------------------------------------------------------------------------------
// The headers, the sections and the resource tree.

struct Section {
  uint32_t virtual_address;
  uint32_t extent;  // bytes present in the file and mapped: min(VirtualSize, SizeOfRawData)
  uint32_t raw_pointer;
};

struct PeView {
  const uint8_t* data;
  std::size_t size;
  uint64_t section_table;
  uint32_t section_count;
};

bool read_section(const PeView& pe, uint32_t index, Section& section) {
  const uint64_t at = pe.section_table + static_cast<uint64_t>(index) * 40u;
  uint32_t virtual_size = 0;
  uint32_t raw_size = 0;
  if (!get32(pe.data, pe.size, at + 8, virtual_size) || !get32(pe.data, pe.size, at + 12, section.virtual_address) ||
      !get32(pe.data, pe.size, at + 16, raw_size) || !get32(pe.data, pe.size, at + 20, section.raw_pointer)) {
    return false;
  }
  section.extent = (virtual_size != 0 && virtual_size < raw_size) ? virtual_size : raw_size;
  return true;
}

// File offset of an RVA and the number of bytes from there to the end of its section's data
// in the file. False when no section holds the RVA in its file data.
bool map_rva(const PeView& pe, uint32_t rva, uint64_t& offset, uint64_t& available) {
  for (uint32_t i = 0; i < pe.section_count; ++i) {
    Section s{};
    if (!read_section(pe, i, s)) return false;
    if (rva < s.virtual_address || rva - s.virtual_address >= s.extent) continue;
    const uint64_t start = static_cast<uint64_t>(s.raw_pointer) + (rva - s.virtual_address);
    if (start >= pe.size) return false;
    const uint64_t in_section = s.extent - (rva - s.virtual_address);
    const uint64_t in_file = pe.size - start;
    offset = start;
    available = in_section < in_file ? in_section : in_file;
    return true;
  }
  return false;
}

// One resource directory inside the region [base, base + region).
struct Directory {
  uint64_t entries;  // file offset of the first entry
  uint32_t count;
};

bool read_directory(const PeView& pe, uint64_t base, uint64_t region, uint32_t relative, Directory& dir) {
  uint32_t named = 0;
  uint32_t ids = 0;
  if (relative > region || region - relative < 16) return false;
  if (!get16(pe.data, pe.size, base + relative + 12, named) || !get16(pe.data, pe.size, base + relative + 14, ids)) {
    return false;
  }
  dir.entries = base + relative + 16;
  dir.count = named + ids;
  return region - relative - 16 >= static_cast<uint64_t>(dir.count) * 8u;
}

bool read_entry(const PeView& pe, const Directory& dir, uint32_t index, uint32_t& name, uint32_t& target) {
  const uint64_t at = dir.entries + static_cast<uint64_t>(index) * 8u;
  return get32(pe.data, pe.size, at, name) && get32(pe.data, pe.size, at + 4, target);
}

// Index of the entry with numeric ID `id`, or `count` when there is none.
bool find_id(const PeView& pe, const Directory& dir, uint32_t id, uint32_t& index) {
  for (index = 0; index < dir.count; ++index) {
    uint32_t name = 0;
    uint32_t target = 0;
    if (!read_entry(pe, dir, index, name, target)) return false;
    if ((name & kNameIsStringFlag) == 0 && name == id) return true;
  }
  return true;
}

bool wide_key_equals(const uint8_t* block, std::size_t size, std::size_t at, const char* key) {
  for (std::size_t i = 0;; ++i) {
    uint32_t c = 0;
    if (!get16(block, size, at + 2 * i, c)) return false;
    if (c != static_cast<unsigned char>(key[i])) return false;
    if (c == 0) return true;
  }
}

// Where a PE file's optional header is, and where in it the data directories and their count are.
struct PeHeaders {
  uint64_t opt;
  uint32_t optional_size;
  uint32_t count_field;
  uint32_t directories;
};

// The DOS, COFF and optional headers and the section table, each inside the file.
VersionFileStatus read_headers(const uint8_t* image, std::size_t size, PeView& pe, PeHeaders& headers) {
  if (image == nullptr || size < 0x40 || image[0] != 'M' || image[1] != 'Z') return VersionFileStatus::kBadFormat;
  uint32_t pe_offset = 0;
  if (!get32(image, size, 0x3C, pe_offset) || !in_range(size, pe_offset, 24)) return VersionFileStatus::kBadFormat;
  if (std::memcmp(image + pe_offset, "PE\0\0", 4) != 0) return VersionFileStatus::kBadFormat;

  const uint64_t coff = static_cast<uint64_t>(pe_offset) + 4;
  uint32_t section_count = 0;
  if (!get16(image, size, coff + 2, section_count) || !get16(image, size, coff + 16, headers.optional_size)) {
    return VersionFileStatus::kBadFormat;
  }
  headers.opt = coff + 20;
  uint32_t magic = 0;
  if (!in_range(size, headers.opt, headers.optional_size) || !get16(image, size, headers.opt, magic)) {
    return VersionFileStatus::kBadFormat;
  }
  if (magic == 0x10B) {
    headers.count_field = 92;
    headers.directories = 96;
  } else if (magic == 0x20B) {
    headers.count_field = 108;
    headers.directories = 112;
  } else {
    return VersionFileStatus::kBadFormat;
  }
  pe = PeView{image, size, headers.opt + headers.optional_size, section_count};
  if (!in_range(size, pe.section_table, static_cast<uint64_t>(section_count) * 40u))
    return VersionFileStatus::kBadFormat;
  return VersionFileStatus::kOk;
}

// The resource tree's bytes in the file, [base, base + region): offsets inside the tree are
// relative to its start and must stay inside it.
VersionFileStatus resource_region(const PeView& pe, const PeHeaders& headers, uint64_t& base, uint64_t& region) {
  // The resource directory entry must lie inside the optional header the file declares.
  uint32_t directory_count = 0;
  if (headers.optional_size < headers.count_field + 4 ||
      !get32(pe.data, pe.size, headers.opt + headers.count_field, directory_count)) {
    return VersionFileStatus::kBadFormat;
  }
  const uint32_t resource_entry = headers.directories + 2 * 8;
  if (directory_count < 3 || headers.optional_size < resource_entry + 8) return VersionFileStatus::kNoResourceSection;
  uint32_t resource_rva = 0;
  uint32_t resource_size = 0;
  if (!get32(pe.data, pe.size, headers.opt + resource_entry, resource_rva) ||
      !get32(pe.data, pe.size, headers.opt + resource_entry + 4, resource_size)) {
    return VersionFileStatus::kBadFormat;
  }
  if (resource_rva == 0 || resource_size == 0) return VersionFileStatus::kNoResourceSection;
  if (!map_rva(pe, resource_rva, base, region)) return VersionFileStatus::kBadFormat;
  if (resource_size < region) region = resource_size;
  return VersionFileStatus::kOk;
}

// The tree's data entry of the version resource: type RT_VERSION, name 1 (or the first name),
// first language; `target` is its offset in the tree.
VersionFileStatus version_data_entry(const PeView& pe, uint64_t base, uint64_t region, uint32_t& target) {
  Directory types{};
  if (!read_directory(pe, base, region, 0, types)) return VersionFileStatus::kBadFormat;
  uint32_t index = 0;
  if (!find_id(pe, types, kRtVersion, index)) return VersionFileStatus::kBadFormat;
  if (index == types.count) return VersionFileStatus::kNoVersionType;
  uint32_t name = 0;
  if (!read_entry(pe, types, index, name, target) || (target & kResourceSubdirectoryFlag) == 0)
    return VersionFileStatus::kBadFormat;

  Directory names{};
  if (!read_directory(pe, base, region, target & ~kResourceSubdirectoryFlag, names))
    return VersionFileStatus::kBadFormat;
  if (names.count == 0) return VersionFileStatus::kNoVersionName;
  // Windows asks for VS_VERSION_INFO (1); a file that names its block otherwise gives its first.
  if (!find_id(pe, names, 1, index)) return VersionFileStatus::kBadFormat;
  if (index == names.count) index = 0;
  if (!read_entry(pe, names, index, name, target) || (target & kResourceSubdirectoryFlag) == 0)
    return VersionFileStatus::kBadFormat;

  Directory languages{};
  if (!read_directory(pe, base, region, target & ~kResourceSubdirectoryFlag, languages))
    return VersionFileStatus::kBadFormat;
  if (languages.count == 0) return VersionFileStatus::kNoVersionLanguage;
  if (!read_entry(pe, languages, 0, name, target) || (target & kResourceSubdirectoryFlag) != 0)
    return VersionFileStatus::kBadFormat;
  if (target > region || region - target < 16) return VersionFileStatus::kBadFormat;
  return VersionFileStatus::kOk;
}

}  // namespace

bool parse_version_quad(const std::string& text, VersionQuad& version) {
  VersionQuad result{{0, 0, 0, 0}};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t parts = 0; parts < 4; ++parts) {
    // Digits alone: no sign, no blanks, nothing above 65535.
    const std::from_chars_result read = std::from_chars(at, end, result.part[parts]);
    if (read.ec != std::errc()) return false;
    if (read.ptr == end) {
      if (parts == 0) return false;
      version = result;
      return true;
    }
    if (*read.ptr != '.') return false;
    at = read.ptr + 1;
  }
  return false;
}

std::string format_version_quad(const VersionQuad& version) {
  return std::to_string(version.part[0]) + "." + std::to_string(version.part[1]) + "." +
         std::to_string(version.part[2]) + "." + std::to_string(version.part[3]);
}

VersionFileStatus find_version_resource(const uint8_t* image, std::size_t size, std::size_t& offset,
                                        std::size_t& length) {
  PeView pe{};
  PeHeaders headers{};
  VersionFileStatus found = read_headers(image, size, pe, headers);
  uint64_t base = 0;
  uint64_t region = 0;
  if (found == VersionFileStatus::kOk) found = resource_region(pe, headers, base, region);
  uint32_t target = 0;
  if (found == VersionFileStatus::kOk) found = version_data_entry(pe, base, region, target);
  if (found != VersionFileStatus::kOk) return found;

  uint32_t data_rva = 0;
  uint32_t data_size = 0;
  if (!get32(image, size, base + target, data_rva) || !get32(image, size, base + target + 4, data_size)) {
    return VersionFileStatus::kBadFormat;
  }
  uint64_t data_offset = 0;
  uint64_t available = 0;
  if (!map_rva(pe, data_rva, data_offset, available) || data_size > available) return VersionFileStatus::kBadFormat;

  // The block must describe itself within the resource: its root and its fixed information.
  const uint8_t* block = image + data_offset;
  uint32_t block_length = 0;
  if (!get16(block, data_size, 0, block_length) || block_length < 6 || block_length > data_size ||
      !wide_key_equals(block, block_length, 6, "VS_VERSION_INFO")) {
    return VersionFileStatus::kBadVersionBlock;
  }
  offset = static_cast<std::size_t>(data_offset);
  length = data_size;
  return VersionFileStatus::kOk;
}

bool find_root_value(const uint8_t* block, std::size_t size, std::size_t& value_offset, std::size_t& value_length) {
  uint32_t block_length = 0;
  uint32_t declared = 0;
  if (block == nullptr || !get16(block, size, 0, block_length) || !get16(block, size, 2, declared)) return false;
  if (block_length < size) size = block_length;
  // The key is a zero-terminated UTF-16 text after the three header words.
  std::size_t at = 6;
  for (;;) {
    uint32_t c = 0;
    if (!get16(block, size, at, c)) return false;
    at += 2;
    if (c == 0) break;
  }
  at = (at + 3u) & ~std::size_t{3};  // the value starts on a 32-bit boundary
  if (declared == 0 || !in_range(size, at, declared)) return false;
  value_offset = at;
  value_length = declared;
  return true;
}

VersionFileStatus read_version_resource_file(const std::string& host_path, std::vector<uint8_t>& resource) {
  // Driver files are a few hundred kilobytes; refusing huge files keeps a hostile one cheap.
  constexpr std::size_t kMaxFileSize = 64u * 1024u * 1024u;
  struct stat info {};
  if (::stat(host_path.c_str(), &info) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? VersionFileStatus::kMissing : VersionFileStatus::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) return VersionFileStatus::kUnreadable;
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxFileSize) return VersionFileStatus::kTooLarge;

  std::FILE* file = std::fopen(host_path.c_str(), "rb");
  if (file == nullptr) {
    return errno == ENOENT ? VersionFileStatus::kMissing : VersionFileStatus::kUnreadable;
  }
  // Read what is there now (the file may have changed since stat), never more than the limit.
  std::vector<uint8_t> image;
  uint8_t chunk[65536];
  bool failed = false;
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof(chunk), file);
    image.insert(image.end(), chunk, chunk + got);
    if (image.size() > kMaxFileSize) break;
    if (got < sizeof(chunk)) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  if (failed) return VersionFileStatus::kUnreadable;
  if (image.size() > kMaxFileSize) return VersionFileStatus::kTooLarge;

  std::size_t offset = 0;
  std::size_t length = 0;
  const VersionFileStatus found = find_version_resource(image.data(), image.size(), offset, length);
  if (found != VersionFileStatus::kOk) return found;
  resource.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(offset + length));
  return VersionFileStatus::kOk;
}

const char* version_file_status_text(VersionFileStatus status) {
  static const char* const kTexts[] = {
      "version resource found",
      "file not found",
      "file cannot be read",
      "file too large",
      "not a valid PE file",
      "no resource section",
      "no version resource",
      "version resource without a name entry",
      "version resource without a language entry",
      "malformed version resource",
  };
  static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<std::size_t>(VersionFileStatus::kBadVersionBlock) + 1,
                "a text for each status");
  const std::size_t index = static_cast<std::size_t>(status);
  return index < sizeof kTexts / sizeof kTexts[0] ? kTexts[index] : "unknown";
}

bool decode_fixed_version(const std::vector<uint8_t>& resource, FixedVersionInfo& info) {
  std::size_t at = 0;
  std::size_t length = 0;
  if (!find_root_value(resource.data(), resource.size(), at, length) || length < kFixedFileInfoSize) return false;
  uint32_t words[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!get32(resource.data(), resource.size(), at + 4 * i, words[i])) return false;
  }
  info.signature = words[0];
  info.file = version_from_words(words[2], words[3]);
  info.product = version_from_words(words[4], words[5]);
  return true;
}

}  // namespace sim
