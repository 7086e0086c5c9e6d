/*
 * Checks that the UTF-8 helpers agree with one another: what append_utf8 writes, decode_utf8 reads
 * back and is_valid_utf8 accepts, while ill-formed bytes are refused by decoder, validator and
 * utf8_sequence_at alike. The last test covers cutting text at a byte count and measuring an
 * incomplete character at its end.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

// Every scalar value encodes, validates and decodes back to itself.
TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // The range runs through the surrogates U+D800 to U+DFFF, which are not scalar values and have
    // no UTF-8 form.
    if (!is_unicode_scalar(c)) continue;
    std::string text;
    append_utf8(text, c);
    std::size_t pos = 0;
    ASSERT_EQ(decode_utf8(text, pos), c) << static_cast<unsigned>(c);
    ASSERT_EQ(pos, text.size());
    ASSERT_TRUE(is_valid_utf8(text)) << static_cast<unsigned>(c);
  }
}

TEST(Utf8, IllFormedSequencesDecodeToNothingAndStay) {
  for (const std::string& text :
       {std::string("\xC0\xAF"), std::string("\xC1\xBF"), std::string("\xE0\x80\x80"),
        std::string("\xF0\x80\x80\x80"), std::string("\xED\xA0\x80"),
        std::string("\xF4\x90\x80\x80"), std::string("\xF5\x80\x80\x80"), std::string("\x80"),
        std::string("\xE2\x82"), std::string("\xE2\x82x"), std::string("\xFF")}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::size_t pos = 0;
    EXPECT_FALSE(decode_utf8(text, pos));
    EXPECT_EQ(pos, 0u);
    EXPECT_FALSE(is_valid_utf8(text));
    EXPECT_FALSE(utf8_sequence_at(text, 0).valid);
  }
  // A position equal to the size leaves no byte to read and decodes to nothing.
  std::size_t end = 1;
  EXPECT_FALSE(decode_utf8("a", end));
}

TEST(Utf8, CutsKeepWholeCharacters) {
  EXPECT_EQ(utf8_prefix("a\xC3\xA9z", 2), "a");
  EXPECT_EQ(utf8_prefix("a\xC3\xA9z", 3), "a\xC3\xA9");
  // Three bytes cannot hold this four-byte character, so nothing is left.
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x98\x80", 3), "");
  EXPECT_EQ(utf8_prefix("short", 10), "short");

  const std::vector<std::pair<std::string, std::size_t>> tails = {
      {"", 0},
      {"abc", 0},
      {"a\xE2\x82\xAC", 0},
      {"a\xE2\x82", 2},
      {"a\xE2", 1},
      {"\xF0\x9F\x98", 3},
      {"\xC3\xA9", 0},
      // Continuation bytes with no lead before them are no sequence to finish.
      {"\x80\x80\x80\x80", 0},
  };
  for (const auto& [text, unfinished] : tails)
    EXPECT_EQ(utf8_unfinished_tail(text), unfinished) << ::testing::PrintToString(text);
}

}  // namespace
}  // namespace tarnwick
