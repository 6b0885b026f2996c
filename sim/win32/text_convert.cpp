// MultiByteToWideChar and WideCharToMultiByte for UTF-8, the Linux world's only code page.
// Lengths count units and include the terminating zero when the length given is -1; an output
// length of 0 asks for the length needed. Invalid input is refused with MB_ERR_INVALID_CHARS /
// WC_ERR_INVALID_CHARS and replaced by U+FFFD otherwise, as Windows does. Wide text is a Linux
// wchar_t's code points, or UTF-16 units as Windows keeps them: a surrogate pair is one character.
#include <cstdint>

#include "win32/win32_standin.h"

namespace {

constexpr char32_t kReplacement = 0xFFFDu;

bool is_scalar(char32_t c) { return c < 0x110000u && (c < 0xD800u || c > 0xDFFFu); }

// Decodes one UTF-8 sequence at text[at..end); advances `at`. False for an invalid sequence
// (then `at` has moved past its first byte).
bool decode_utf8(const unsigned char* text, int end, int& at, char32_t& c) {
  const unsigned char lead = text[at++];
  int more = 0;
  char32_t min = 0;
  if (lead < 0x80u) {
    c = lead;
    return true;
  } else if ((lead & 0xE0u) == 0xC0u) {
    c = lead & 0x1Fu;
    more = 1;
    min = 0x80u;
  } else if ((lead & 0xF0u) == 0xE0u) {
    c = lead & 0x0Fu;
    more = 2;
    min = 0x800u;
  } else if ((lead & 0xF8u) == 0xF0u) {
    c = lead & 0x07u;
    more = 3;
    min = 0x10000u;
  } else {
    return false;
  }
  for (int i = 0; i < more; ++i) {
    if (at >= end || (text[at] & 0xC0u) != 0x80u) return false;
    c = (c << 6) | (text[at++] & 0x3Fu);
  }
  return c >= min && is_scalar(c);
}

int encode_utf8(char32_t c, char out[4]) {
  if (c < 0x80u) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800u) {
    out[0] = static_cast<char>(0xC0u | (c >> 6));
    out[1] = static_cast<char>(0x80u | (c & 0x3Fu));
    return 2;
  }
  if (c < 0x10000u) {
    out[0] = static_cast<char>(0xE0u | (c >> 12));
    out[1] = static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
    out[2] = static_cast<char>(0x80u | (c & 0x3Fu));
    return 3;
  }
  out[0] = static_cast<char>(0xF0u | (c >> 18));
  out[1] = static_cast<char>(0x80u | ((c >> 12) & 0x3Fu));
  out[2] = static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
  out[3] = static_cast<char>(0x80u | (c & 0x3Fu));
  return 4;
}

bool arguments_valid(UINT code_page, const void* input, int input_length, const void* output, int output_length) {
  return code_page == CP_UTF8 && input != nullptr && input_length >= -1 && input_length != 0 && output_length >= 0 &&
         (output_length == 0 || output != nullptr);
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int text_length, LPWSTR wide, int wide_length) {
  if (!arguments_valid(code_page, text, text_length, wide, wide_length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int end = text_length;
  if (end == -1) {
    end = 0;
    while (text[end] != '\0') ++end;
    ++end;  // the terminating zero is converted too
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  int count = 0;
  for (int at = 0; at < end;) {
    char32_t c = 0;
    if (!decode_utf8(bytes, end, at, c)) {
      if ((flags & MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      c = kReplacement;
    }
    if (wide_length != 0) {
      if (count >= wide_length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      wide[count] = static_cast<wchar_t>(c);
    }
    ++count;
  }
  return count;
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_length, LPSTR text, int text_length,
                        LPCSTR default_char, LPBOOL used_default_char) {
  // Windows refuses a default character for UTF-8.
  if (!arguments_valid(code_page, wide, wide_length, text, text_length) || default_char != nullptr ||
      used_default_char != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int end = wide_length;
  if (end == -1) {
    end = 0;
    while (wide[end] != L'\0') ++end;
    ++end;
  }
  int count = 0;
  for (int at = 0; at < end; ++at) {
    char32_t c = static_cast<char32_t>(wide[at]);
    // A surrogate pair, as Windows' UTF-16 text holds a character beyond U+FFFF, is one character.
    if (c >= 0xD800u && c <= 0xDBFFu && at + 1 < end && static_cast<char32_t>(wide[at + 1]) >= 0xDC00u &&
        static_cast<char32_t>(wide[at + 1]) <= 0xDFFFu) {
      c = 0x10000u + ((c - 0xD800u) << 10) + (static_cast<char32_t>(wide[at + 1]) - 0xDC00u);
      ++at;
    }
    if (!is_scalar(c)) {
      if ((flags & WC_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      c = kReplacement;
    }
    char bytes[4];
    const int length = encode_utf8(c, bytes);
    if (text_length != 0) {
      if (count + length > text_length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      for (int i = 0; i < length; ++i) text[count + i] = bytes[i];
    }
    count += length;
  }
  return count;
}
