#include "host/pe_version_writer.h"

#include <cstring>

namespace sim {
namespace {

// ---------------------------------------------------------------------------------------------
// Little-endian writing into a growing byte vector.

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
constexpr uint32_t kRtRcdata = 10;
constexpr uint32_t kLangEnUs = 0x0409;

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
  directory(0x00, type, kResourceSubdirectoryFlag | 0x18);
  directory(0x18, 1, kResourceSubdirectoryFlag | 0x30);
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

}  // namespace sim
