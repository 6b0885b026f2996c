#include "host/pe_version_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// ---------------------------------------------------------------------------------------------
// Little-endian access. Writers grow a byte vector; readers check every range against the size.

void put16(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value & 0xFFu);
  out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFFu);
}

void put32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
  put16(out, at, value & 0xFFFFu);
  put16(out, at + 2, value >> 16);
}

void put64(std::vector<uint8_t>& out, std::size_t at, uint64_t value) {
  put32(out, at, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  put32(out, at + 4, static_cast<uint32_t>(value >> 32));
}

void append16(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 2);
  put16(out, out.size() - 2, value);
}

void append32(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  put32(out, out.size() - 4, value);
}

void pad_to(std::vector<uint8_t>& out, std::size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

std::size_t align_up(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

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

// ---------------------------------------------------------------------------------------------
// VS_VERSIONINFO: a tree of blocks {wLength, wValueLength, wType, szKey, padding, Value,
// padding, Children}, every block starting on a 32-bit boundary.

struct VersionNode {
  std::string key;
  uint16_t type;  // 0 binary, 1 text
  std::vector<uint8_t> value;
  uint16_t value_length;  // bytes for binary values, characters with the terminator for text
  std::vector<VersionNode> children;
};

void append_utf16(std::vector<uint8_t>& out, const std::string& text) {
  for (char c : text) append16(out, static_cast<unsigned char>(c));
  append16(out, 0);
}

std::vector<uint8_t> serialize(const VersionNode& node) {
  std::vector<uint8_t> out(6, 0);
  append_utf16(out, node.key);
  pad_to(out, 4);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const VersionNode& child : node.children) {
    pad_to(out, 4);
    std::vector<uint8_t> bytes = serialize(child);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  put16(out, 0, static_cast<uint32_t>(out.size()));
  put16(out, 2, node.value_length);
  put16(out, 4, node.type);
  return out;
}

VersionNode text_node(const std::string& key, const std::string& text) {
  VersionNode node{key, 1, {}, static_cast<uint16_t>(text.size() + 1), {}};
  append_utf16(node.value, text);
  return node;
}

uint32_t high_word_pair(const VersionQuad& v) { return (static_cast<uint32_t>(v.part[0]) << 16) | v.part[1]; }

uint32_t low_word_pair(const VersionQuad& v) { return (static_cast<uint32_t>(v.part[2]) << 16) | v.part[3]; }

std::vector<uint8_t> build_version_block(const PeImageSpec& image_spec) {
  VersionNode root{"VS_VERSION_INFO", 0, {}, static_cast<uint16_t>(kFixedFileInfoSize), {}};
  std::vector<uint8_t>& fixed = root.value;
  append32(fixed, kFixedFileInfoSignature);
  append32(fixed, 0x00010000u);  // dwStrucVersion 1.0
  append32(fixed, high_word_pair(image_spec.file));
  append32(fixed, low_word_pair(image_spec.file));
  append32(fixed, high_word_pair(image_spec.product));
  append32(fixed, low_word_pair(image_spec.product));
  append32(fixed, 0x3Fu);        // dwFileFlagsMask: VS_FFI_FILEFLAGSMASK
  append32(fixed, 0u);           // dwFileFlags
  append32(fixed, 0x00040004u);  // dwFileOS: VOS_NT_WINDOWS32
  append32(fixed, 3u);           // dwFileType: VFT_DRV
  append32(fixed, 7u);           // dwFileSubtype: VFT2_DRV_SYSTEM
  append32(fixed, 0u);           // dwFileDateMS
  append32(fixed, 0u);           // dwFileDateLS

  VersionNode table{"040904B0", 1, {}, 0, {}};  // U.S. English, Unicode
  table.children.push_back(text_node("FileDescription", image_spec.description));
  table.children.push_back(text_node("FileVersion", format_version_quad(image_spec.file)));
  table.children.push_back(text_node("InternalName", "kmdfulpmc.sys"));
  table.children.push_back(text_node("OriginalFilename", "kmdfulpmc.sys"));
  table.children.push_back(text_node("ProductVersion", format_version_quad(image_spec.product)));
  VersionNode strings{"StringFileInfo", 1, {}, 0, {}};
  strings.children.push_back(table);

  VersionNode translation{"Translation", 0, {}, 4, {}};
  append16(translation.value, 0x0409u);
  append16(translation.value, 1200u);
  VersionNode vars{"VarFileInfo", 1, {}, 0, {}};
  vars.children.push_back(translation);

  root.children.push_back(strings);
  root.children.push_back(vars);
  return serialize(root);
}

// ---------------------------------------------------------------------------------------------
// PE layout of the written image: headers in the first 0x200 bytes of the file and the first
// page of the image, one .rsrc section at RVA 0x1000.

constexpr std::size_t kFileAlignment = 0x200;
constexpr std::size_t kSectionAlignment = 0x1000;
constexpr std::size_t kPeOffset = 0x80;  // e_lfanew, after the DOS header and stub
constexpr uint32_t kRsrcRva = 0x1000;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kRtRcdata = 10;
constexpr uint32_t kLangEnUs = 0x0409;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kNameIsStringFlag = 0x80000000u;

// The DOS stub of Microsoft's linker: prints a line and exits when run under DOS.
const uint8_t kDosStub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 'T',
                            'h',  'i',  's',  ' ',  'p',  'r',  'o',  'g',  'r',  'a',  'm',  ' ',  'c',  'a',  'n',
                            'n',  'o',  't',  ' ',  'b',  'e',  ' ',  'r',  'u',  'n',  ' ',  'i',  'n',  ' ',  'D',
                            'O',  'S',  ' ',  'm',  'o',  'd',  'e',  '.',  '\r', '\r', '\n', '$'};

std::vector<uint8_t> build_resource_section(const PeImageSpec& image_spec) {
  std::vector<uint8_t> data;
  uint32_t type = kRtVersion;
  if (image_spec.with_version_resource) {
    data = build_version_block(image_spec);
  } else {
    type = kRtRcdata;
    const char note[] = "no version resource";
    data.assign(note, note + sizeof(note));
  }
  // Three one-entry directories (type, name 1, language), one data entry, then the data.
  std::vector<uint8_t> out(0x58, 0);
  const auto directory = [&out](std::size_t at, uint32_t id, uint32_t target) {
    put16(out, at + 14, 1);  // NumberOfIdEntries
    put32(out, at + 16, id);
    put32(out, at + 20, target);
  };
  directory(0x00, type, kSubdirectoryFlag | 0x18);
  directory(0x18, 1, kSubdirectoryFlag | 0x30);
  directory(0x30, kLangEnUs, 0x48);
  put32(out, 0x48, kRsrcRva + 0x58);
  put32(out, 0x4C, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The image checksum as the Windows loader checks it for drivers.
uint32_t pe_checksum(const std::vector<uint8_t>& image) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    uint32_t word = image[i];
    if (i + 1 < image.size()) word |= static_cast<uint32_t>(image[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFFu) + (sum >> 16);
  }
  sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

// Where the parts of the written image go.
struct ImageLayout {
  std::size_t rsrc_size;      // the resource section's data
  std::size_t raw_size;       // the same, aligned in the file
  std::size_t headers_size;   // every header, aligned in the file
  std::size_t image_size;     // the image in memory
  std::size_t optional_size;  // the optional header
};

// The DOS header and stub; e_lfanew points at the PE header.
void put_dos_header(std::vector<uint8_t>& out) {
  out[0] = 'M';
  out[1] = 'Z';
  put16(out, 0x02, 0x90);    // e_cblp
  put16(out, 0x04, 3);       // e_cp
  put16(out, 0x08, 4);       // e_cparhdr
  put16(out, 0x0C, 0xFFFF);  // e_maxalloc
  put16(out, 0x10, 0xB8);    // e_sp
  put16(out, 0x18, 0x40);    // e_lfarlc
  put32(out, 0x3C, static_cast<uint32_t>(kPeOffset));
  std::memcpy(&out[0x40], kDosStub, sizeof(kDosStub));
}

// The PE signature and COFF file header; returns the offset of the optional header after it.
std::size_t put_file_header(std::vector<uint8_t>& out, const PeImageSpec& image_spec, const ImageLayout& layout) {
  std::size_t at = kPeOffset;
  out[at] = 'P';
  out[at + 1] = 'E';
  at += 4;
  put16(out, at + 0, image_spec.pe32_plus ? 0x8664 : 0x014C);  // Machine: AMD64 or i386
  put16(out, at + 2, 1);                                       // NumberOfSections
  put16(out, at + 16, static_cast<uint32_t>(layout.optional_size));
  // EXECUTABLE_IMAGE, and LARGE_ADDRESS_AWARE (64-bit) or 32BIT_MACHINE (32-bit).
  put16(out, at + 18, image_spec.pe32_plus ? 0x0022 : 0x0102);
  return at + 20;
}

// The optional header of a native (kernel-mode) image without code, whose one data directory is
// the resource section.
void put_optional_header(std::vector<uint8_t>& out, const PeImageSpec& image_spec, std::size_t opt,
                         const ImageLayout& layout) {
  put16(out, opt + 0, image_spec.pe32_plus ? 0x20B : 0x10B);
  out[opt + 2] = 14;                                            // linker version 14.0
  put32(out, opt + 8, static_cast<uint32_t>(layout.raw_size));  // SizeOfInitializedData
  if (image_spec.pe32_plus) {
    put64(out, opt + 24, 0x140000000ull);  // ImageBase
  } else {
    put32(out, opt + 28, 0x10000u);  // ImageBase
  }
  const std::size_t rest = opt + 72;  // SizeOfStackReserve and the sizes after it
  put32(out, opt + 32, static_cast<uint32_t>(kSectionAlignment));
  put32(out, opt + 36, static_cast<uint32_t>(kFileAlignment));
  put16(out, opt + 40, 6);  // operating system version 6.0
  put16(out, opt + 48, 6);  // subsystem version 6.0
  put32(out, opt + 56, static_cast<uint32_t>(layout.image_size));
  put32(out, opt + 60, static_cast<uint32_t>(layout.headers_size));
  put16(out, opt + 68, 1);       // Subsystem: NATIVE
  put16(out, opt + 70, 0x0100);  // DllCharacteristics: NX_COMPAT
  std::size_t directories;
  if (image_spec.pe32_plus) {
    put64(out, rest + 0, 0x40000);
    put64(out, rest + 8, 0x1000);
    put64(out, rest + 16, 0x100000);
    put64(out, rest + 24, 0x1000);
    put32(out, opt + 108, 16);  // NumberOfRvaAndSizes
    directories = opt + 112;
  } else {
    put32(out, rest + 0, 0x40000);
    put32(out, rest + 4, 0x1000);
    put32(out, rest + 8, 0x100000);
    put32(out, rest + 12, 0x1000);
    put32(out, opt + 92, 16);
    directories = opt + 96;
  }
  put32(out, directories + 2 * 8, kRsrcRva);  // IMAGE_DIRECTORY_ENTRY_RESOURCE
  put32(out, directories + 2 * 8 + 4, static_cast<uint32_t>(layout.rsrc_size));
}

// The section table: .rsrc alone.
void put_section_table(std::vector<uint8_t>& out, std::size_t section, const ImageLayout& layout) {
  std::memcpy(&out[section], ".rsrc", 5);
  put32(out, section + 8, static_cast<uint32_t>(layout.rsrc_size));  // VirtualSize
  put32(out, section + 12, kRsrcRva);
  put32(out, section + 16, static_cast<uint32_t>(layout.raw_size));
  put32(out, section + 20, static_cast<uint32_t>(layout.headers_size));
  put32(out, section + 36, 0x40000040u);  // INITIALIZED_DATA | MEM_READ
}

// ---------------------------------------------------------------------------------------------
// Reading.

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
PeLookup read_headers(const uint8_t* image, std::size_t size, PeView& pe, PeHeaders& headers) {
  if (image == nullptr || size < 0x40 || image[0] != 'M' || image[1] != 'Z') return PeLookup::kBadFormat;
  uint32_t pe_offset = 0;
  if (!get32(image, size, 0x3C, pe_offset) || !in_range(size, pe_offset, 24)) return PeLookup::kBadFormat;
  if (std::memcmp(image + pe_offset, "PE\0\0", 4) != 0) return PeLookup::kBadFormat;

  const uint64_t coff = static_cast<uint64_t>(pe_offset) + 4;
  uint32_t section_count = 0;
  if (!get16(image, size, coff + 2, section_count) || !get16(image, size, coff + 16, headers.optional_size)) {
    return PeLookup::kBadFormat;
  }
  headers.opt = coff + 20;
  uint32_t magic = 0;
  if (!in_range(size, headers.opt, headers.optional_size) || !get16(image, size, headers.opt, magic)) {
    return PeLookup::kBadFormat;
  }
  if (magic == 0x10B) {
    headers.count_field = 92;
    headers.directories = 96;
  } else if (magic == 0x20B) {
    headers.count_field = 108;
    headers.directories = 112;
  } else {
    return PeLookup::kBadFormat;
  }
  pe = PeView{image, size, headers.opt + headers.optional_size, section_count};
  if (!in_range(size, pe.section_table, static_cast<uint64_t>(section_count) * 40u)) return PeLookup::kBadFormat;
  return PeLookup::kFound;
}

// The resource tree's bytes in the file, [base, base + region): offsets inside the tree are
// relative to its start and must stay inside it.
PeLookup resource_region(const PeView& pe, const PeHeaders& headers, uint64_t& base, uint64_t& region) {
  // The resource directory entry must lie inside the optional header the file declares.
  uint32_t directory_count = 0;
  if (headers.optional_size < headers.count_field + 4 ||
      !get32(pe.data, pe.size, headers.opt + headers.count_field, directory_count)) {
    return PeLookup::kBadFormat;
  }
  const uint32_t resource_entry = headers.directories + 2 * 8;
  if (directory_count < 3 || headers.optional_size < resource_entry + 8) return PeLookup::kNoResourceSection;
  uint32_t resource_rva = 0;
  uint32_t resource_size = 0;
  if (!get32(pe.data, pe.size, headers.opt + resource_entry, resource_rva) ||
      !get32(pe.data, pe.size, headers.opt + resource_entry + 4, resource_size)) {
    return PeLookup::kBadFormat;
  }
  if (resource_rva == 0 || resource_size == 0) return PeLookup::kNoResourceSection;
  if (!map_rva(pe, resource_rva, base, region)) return PeLookup::kBadFormat;
  if (resource_size < region) region = resource_size;
  return PeLookup::kFound;
}

// The tree's data entry of the version resource: type RT_VERSION, name 1 (or the first name),
// first language; `target` is its offset in the tree.
PeLookup version_data_entry(const PeView& pe, uint64_t base, uint64_t region, uint32_t& target) {
  Directory types{};
  if (!read_directory(pe, base, region, 0, types)) return PeLookup::kBadFormat;
  uint32_t index = 0;
  if (!find_id(pe, types, kRtVersion, index)) return PeLookup::kBadFormat;
  if (index == types.count) return PeLookup::kNoVersionType;
  uint32_t name = 0;
  if (!read_entry(pe, types, index, name, target) || (target & kSubdirectoryFlag) == 0) return PeLookup::kBadFormat;

  Directory names{};
  if (!read_directory(pe, base, region, target & ~kSubdirectoryFlag, names)) return PeLookup::kBadFormat;
  if (names.count == 0) return PeLookup::kNoVersionName;
  // Windows asks for VS_VERSION_INFO (1); a file that names its block otherwise gives its first.
  if (!find_id(pe, names, 1, index)) return PeLookup::kBadFormat;
  if (index == names.count) index = 0;
  if (!read_entry(pe, names, index, name, target) || (target & kSubdirectoryFlag) == 0) return PeLookup::kBadFormat;

  Directory languages{};
  if (!read_directory(pe, base, region, target & ~kSubdirectoryFlag, languages)) return PeLookup::kBadFormat;
  if (languages.count == 0) return PeLookup::kNoVersionLanguage;
  if (!read_entry(pe, languages, 0, name, target) || (target & kSubdirectoryFlag) != 0) return PeLookup::kBadFormat;
  if (target > region || region - target < 16) return PeLookup::kBadFormat;
  return PeLookup::kFound;
}

}  // namespace

std::vector<uint8_t> build_pe_image(const PeImageSpec& image_spec) {
  const std::vector<uint8_t> rsrc = build_resource_section(image_spec);
  ImageLayout layout;
  layout.rsrc_size = rsrc.size();
  layout.raw_size = align_up(rsrc.size(), kFileAlignment);
  layout.headers_size = kFileAlignment;
  layout.image_size = kSectionAlignment + align_up(rsrc.size(), kSectionAlignment);
  layout.optional_size = image_spec.pe32_plus ? 240 : 224;

  std::vector<uint8_t> out(layout.headers_size + layout.raw_size, 0);
  put_dos_header(out);
  const std::size_t opt = put_file_header(out, image_spec, layout);
  put_optional_header(out, image_spec, opt, layout);
  put_section_table(out, opt + layout.optional_size, layout);
  std::memcpy(&out[layout.headers_size], rsrc.data(), rsrc.size());
  put32(out, opt + 64, pe_checksum(out));
  return out;
}

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
      error = "cannot create directory " + parent + ": " + std::strerror(errno);
      return false;
    }
  }
  const std::string temporary = path + ".tmp." + std::to_string(static_cast<long>(::getpid()));
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "cannot write " + temporary;
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool parse_version_quad(const std::string& text, VersionQuad& version) {
  VersionQuad result{{0, 0, 0, 0}};
  std::size_t parts = 0;
  std::size_t i = 0;
  while (true) {
    if (parts == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10u + static_cast<uint32_t>(text[i] - '0');
      if (value > 0xFFFFu) return false;
      ++i;
    }
    result.part[parts++] = static_cast<uint16_t>(value);
    if (i == text.size()) break;
    if (text[i] != '.') return false;
    ++i;
  }
  if (parts < 2) return false;
  version = result;
  return true;
}

std::string format_version_quad(const VersionQuad& version) {
  return std::to_string(version.part[0]) + "." + std::to_string(version.part[1]) + "." +
         std::to_string(version.part[2]) + "." + std::to_string(version.part[3]);
}

VersionQuad version_from_words(uint32_t ms, uint32_t ls) {
  return VersionQuad{{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFFu),
                      static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFFu)}};
}

PeLookup find_version_resource(const uint8_t* image, std::size_t size, std::size_t& offset, std::size_t& length) {
  PeView pe{};
  PeHeaders headers{};
  PeLookup found = read_headers(image, size, pe, headers);
  uint64_t base = 0;
  uint64_t region = 0;
  if (found == PeLookup::kFound) found = resource_region(pe, headers, base, region);
  uint32_t target = 0;
  if (found == PeLookup::kFound) found = version_data_entry(pe, base, region, target);
  if (found != PeLookup::kFound) return found;

  uint32_t data_rva = 0;
  uint32_t data_size = 0;
  if (!get32(image, size, base + target, data_rva) || !get32(image, size, base + target + 4, data_size)) {
    return PeLookup::kBadFormat;
  }
  uint64_t data_offset = 0;
  uint64_t available = 0;
  if (!map_rva(pe, data_rva, data_offset, available) || data_size > available) return PeLookup::kBadFormat;

  // The block must describe itself within the resource: its root and its fixed information.
  const uint8_t* block = image + data_offset;
  uint32_t block_length = 0;
  if (!get16(block, data_size, 0, block_length) || block_length < 6 || block_length > data_size ||
      !wide_key_equals(block, block_length, 6, "VS_VERSION_INFO")) {
    return PeLookup::kBadVersionBlock;
  }
  offset = static_cast<std::size_t>(data_offset);
  length = data_size;
  return PeLookup::kFound;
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
  at = align_up(at, 4);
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
  switch (find_version_resource(image.data(), image.size(), offset, length)) {
    case PeLookup::kFound:
      break;
    case PeLookup::kBadFormat:
      return VersionFileStatus::kBadFormat;
    case PeLookup::kNoResourceSection:
      return VersionFileStatus::kNoResourceSection;
    case PeLookup::kNoVersionType:
      return VersionFileStatus::kNoVersionType;
    case PeLookup::kNoVersionName:
      return VersionFileStatus::kNoVersionName;
    case PeLookup::kNoVersionLanguage:
      return VersionFileStatus::kNoVersionLanguage;
    case PeLookup::kBadVersionBlock:
      return VersionFileStatus::kBadVersionBlock;
  }
  resource.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(offset + length));
  return VersionFileStatus::kOk;
}

const char* version_file_status_text(VersionFileStatus status) {
  switch (status) {
    case VersionFileStatus::kOk:
      return "version resource found";
    case VersionFileStatus::kMissing:
      return "file not found";
    case VersionFileStatus::kUnreadable:
      return "file cannot be read";
    case VersionFileStatus::kTooLarge:
      return "file too large";
    case VersionFileStatus::kBadFormat:
      return "not a valid PE file";
    case VersionFileStatus::kNoResourceSection:
      return "no resource section";
    case VersionFileStatus::kNoVersionType:
      return "no version resource";
    case VersionFileStatus::kNoVersionName:
      return "version resource without a name entry";
    case VersionFileStatus::kNoVersionLanguage:
      return "version resource without a language entry";
    case VersionFileStatus::kBadVersionBlock:
      return "malformed version resource";
  }
  return "unknown";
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
