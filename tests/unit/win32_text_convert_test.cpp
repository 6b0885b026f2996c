// The stand-in's UTF-8 conversions, which every file name and command line of the Linux world
// passes through twice: as Windows converts, refusing or replacing what is not valid.
#include <gtest/gtest.h>

#include <string>

#include "win32/win32_standin.h"

namespace {

// Checks the two conversion calls between UTF-8 and wide text, mostly from tables of named cases.
// Valid texts go to wide and back, and the second step is fed the result of the first. Invalid
// input is tried with the strict flag, which must fail with an error code, and without it, which
// must put in U+FFFD. The remaining tests cover short buffers, surrogates, another code page and
// explicit lengths. Returned lengths count the terminator when the input length is -1.
struct RoundTrip {
  const char* name;
  const char* utf8;
  std::wstring wide;
};
void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

class TextRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TextRoundTrip, BothWaysWithTheTerminator) {
  const RoundTrip& c = GetParam();
  const int wide_length = static_cast<int>(c.wide.size()) + 1;
  // A null buffer of size 0 asks for the needed length without converting; the call with the real
  // buffer must then return the same number. "fw.txt" gives 6 + 1 = 7.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8, -1, nullptr, 0), wide_length);
  wchar_t wide[64] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8, -1, wide, 64), wide_length);
  EXPECT_EQ(std::wstring(wide), c.wide);

  // Counts bytes, not characters: the three Cyrillic letters take 6 bytes, so 7 with the
  // terminator, against 4 wide units.
  const int utf8_length = static_cast<int>(std::string(c.utf8).size()) + 1;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr), utf8_length);
  char text[64] = {};
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, 64, nullptr, nullptr), utf8_length);
  EXPECT_EQ(std::string(text), c.utf8);
}

// The samples cover UTF-8 sequences of one, two, three and four bytes, besides the empty text,
// which is still one unit long because of its terminator.
INSTANTIATE_TEST_SUITE_P(Texts, TextRoundTrip,
                         ::testing::Values(RoundTrip{"Empty", "", L""}, RoundTrip{"Ascii", "fw.txt", L"fw.txt"},
                                           RoundTrip{"Latin", "fw \xC3\xA9.txt", L"fw \u00E9.txt"},
                                           RoundTrip{"Cyrillic", "\xD0\xBF\xD1\x80\xD0\xBE", L"\u043F\u0440\u043E"},
                                           RoundTrip{"ThreeBytes", "\xE5\x9B\xBA", L"\u56FA"},
                                           RoundTrip{"FourBytes", "\xF0\x9F\x94\xA7", L"\U0001F527"}),
                         [](const ::testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.name); });

// Each text is a bad sequence between a and b, so the test can also see that conversion picks up
// again at the right byte.
struct BadText {
  const char* name;
  const char* utf8;
};
void PrintTo(const BadText& c, std::ostream* out) { *out << c.name; }

class InvalidUtf8 : public ::testing::TestWithParam<BadText> {};

// Refused with MB_ERR_INVALID_CHARS, each bad sequence one U+FFFD without it.
TEST_P(InvalidUtf8, RefusedOrReplaced) {
  const BadText& c = GetParam();
  wchar_t wide[16] = {};
  // Cleared first, so an error code left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8, -1, wide, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // Four units: a, one U+FFFD, b and the terminator. A bad sequence of several bytes, such as ED
  // A0 80, still gives one replacement, not three.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, wide, 16), 4);
  EXPECT_EQ(std::wstring(wide), L"a\uFFFDb");
}

// The literals are split before the b because it is a hex digit: written together, the escape
// would take it in as part of the number.
INSTANTIATE_TEST_SUITE_P(Texts, InvalidUtf8,
                         ::testing::Values(BadText{"Latin1Byte",
                                                   "a\xE9"
                                                   "b"},
                                           BadText{"LoneContinuation",
                                                   "a\x80"
                                                   "b"},
                                           BadText{"OverlongSlash",
                                                   "a\xC0\xAF"
                                                   "b"},
                                           BadText{"Surrogate",
                                                   "a\xED\xA0\x80"
                                                   "b"},
                                           BadText{"BeyondUnicode",
                                                   "a\xF4\x90\x80\x80"
                                                   "b"},
                                           BadText{"CutSequence",
                                                   "a\xE5\x9B"
                                                   "b"}),
                         [](const ::testing::TestParamInfo<BadText>& p) { return std::string(p.param.name); });

TEST(TextConvert, ShortBufferIsRefusedNotCut) {
  // "abc" needs four units with its terminator, one more than fits.
  wchar_t wide[3] = {L'x', L'x', L'x'};
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char text[4] = {};
  // Two Cyrillic letters are 4 bytes, and the terminator makes 5. The text alone would fit, but
  // the call still fails rather than leave the terminator out.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u043F\u0440", -1, text, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(TextConvert, WideSurrogateRefusedOrReplaced) {
  const wchar_t wide[] = {L'a', static_cast<wchar_t>(0xDC00), L'b', 0};
  char text[16] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // 1 byte for a, 3 for the encoded U+FFFD, 1 for b and 1 for the terminator.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, 16, nullptr, nullptr), 6);
  EXPECT_EQ(std::string(text),
            "a\xEF\xBF\xBD"
            "b");
}

// Wide text as Windows keeps it: a surrogate pair is one character beyond U+FFFF; a high surrogate
// without its low one is not.
TEST(TextConvert, WideSurrogatePairIsOneCharacter) {
  const wchar_t pair[] = {L'a', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), L'b', 0};
  char text[16] = {};
  // The pair joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes 4 bytes; with a, b and
  // the terminator that is 7. Converting the halves separately would give a different length.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, pair, -1, text, 16, nullptr, nullptr), 7);
  EXPECT_EQ(std::string(text),
            "a\xF0\x9F\x98\x80"
            "b");
  // The high surrogate is followed directly by the terminator, which must not be swallowed as its
  // partner: 1 + 3 + 1 = 5.
  const wchar_t cut[] = {L'a', static_cast<wchar_t>(0xD83D), 0};
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, cut, -1, text, 16, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(text), "a\xEF\xBF\xBD");
}

// Only UTF-8 is known; explicit lengths convert exactly that many units, no terminator added.
TEST(TextConvert, OtherCodePagesAndExplicitLengths) {
  wchar_t wide[8] = {};
  EXPECT_EQ(MultiByteToWideChar(1252u, 0, "abc", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Two of the six characters are converted and the result is 2, not 3, since the terminator lies
  // outside the given length.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", 2, wide, 8), 2);
  // The length is passed along because the converted text brings no terminator of its own.
  EXPECT_EQ(std::wstring(wide, 2), L"ab");
}

}  // namespace
