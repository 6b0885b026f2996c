// MultiByteToWideChar and WideCharToMultiByte for UTF-8, the Linux world's only code page, over
// the C++ library's UTF-8 codec. Lengths count units and include the terminating zero when the
// length given is -1; an output length of 0 asks for the length needed. Invalid input is refused
// with MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS and replaced by U+FFFD otherwise, as Windows
// does. Wide text is a Linux wchar_t's code points, or UTF-16 units as Windows keeps them: a
// surrogate pair is one character.
#include <cstring>
#include <cwchar>
#include <locale>
#include <string>

#include "win32/win32_standin.h"

namespace {

constexpr char32_t kReplacement = 0xFFFDu;

// UTF-8 to and from code points, whatever the locale (the facet's destructor is protected). Made
// on first use: a static initialiser elsewhere may convert text before this file's have run.
struct Utf8Codec : std::codecvt<char32_t, char, std::mbstate_t> {};
const Utf8Codec& utf8_codec() {
  static const Utf8Codec codec;
  return codec;
}

bool is_scalar(char32_t c) { return c < 0x110000u && (c < 0xD800u || c > 0xDFFFu); }

bool arguments_valid(UINT code_page, const void* input, int input_length, const void* output, int output_length) {
  return code_page == CP_UTF8 && input != nullptr && input_length >= -1 && input_length != 0 && output_length >= 0 &&
         (output_length == 0 || output != nullptr);
}

// The bytes one invalid sequence at `at` spans, replaced as one character: its first byte and as
// many of the continuation bytes that byte announces as follow it.
const char* after_invalid(const char* at, const char* end) {
  const unsigned char lead = static_cast<unsigned char>(*at);
  const int announced = lead >= 0xF8u ? 0 : lead >= 0xF0u ? 3 : lead >= 0xE0u ? 2 : lead >= 0xC0u ? 1 : 0;
  const char* next = at + 1;
  for (int i = 0; i < announced && next < end && (static_cast<unsigned char>(*next) & 0xC0u) == 0x80u; ++i) ++next;
  return next;
}

// The converted units as both calls give them: only their count for an output length of 0, else
// copied when they fit.
template <typename Unit>
int give(const std::basic_string<Unit>& units, Unit* out, int out_length) {
  if (out_length != 0) {
    if (units.size() > static_cast<std::size_t>(out_length)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    units.copy(out, units.size());
  }
  return static_cast<int>(units.size());
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int text_length, LPWSTR wide, int wide_length) {
  if (!arguments_valid(code_page, text, text_length, wide, wide_length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminating zero is converted too.
  const char* end = text + (text_length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(text_length));
  std::wstring units;
  for (const char* at = text; at < end;) {
    char32_t c = 0;
    char32_t* decoded = &c;
    const char* next = at;
    std::mbstate_t state = {};
    utf8_codec().in(state, at, end, next, &c, &c + 1, decoded);
    // The codec lets a surrogate's three bytes through; Windows takes them for an invalid sequence.
    if (decoded == &c || !is_scalar(c)) {
      if ((flags & MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      c = kReplacement;
      next = after_invalid(at, end);
    }
    units.push_back(static_cast<wchar_t>(c));
    at = next;
  }
  return give(units, wide, wide_length);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_length, LPSTR text, int text_length,
                        LPCSTR default_char, LPBOOL used_default_char) {
  // Windows refuses a default character for UTF-8.
  if (!arguments_valid(code_page, wide, wide_length, text, text_length) || default_char != nullptr ||
      used_default_char != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t end = wide_length == -1 ? std::wcslen(wide) + 1 : static_cast<std::size_t>(wide_length);
  std::string bytes;
  for (std::size_t at = 0; at < end; ++at) {
    char32_t c = static_cast<char32_t>(wide[at]);
    // A surrogate pair, as Windows' UTF-16 text holds a character beyond U+FFFF, is one character.
    const char32_t low = at + 1 < end ? static_cast<char32_t>(wide[at + 1]) : 0;
    if (c >= 0xD800u && c <= 0xDBFFu && low >= 0xDC00u && low <= 0xDFFFu) {
      c = 0x10000u + ((c - 0xD800u) << 10) + (low - 0xDC00u);
      ++at;
    }
    if (!is_scalar(c)) {
      if ((flags & WC_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      c = kReplacement;
    }
    char utf8[4];
    char* encoded = utf8;
    const char32_t* next = &c;
    std::mbstate_t state = {};
    utf8_codec().out(state, &c, &c + 1, next, utf8, utf8 + sizeof utf8, encoded);
    bytes.append(utf8, encoded);
  }
  return give(bytes, text, text_length);
}
