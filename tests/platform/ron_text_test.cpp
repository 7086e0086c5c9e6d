/*
 * Checks both directions of the RON text layer: the writers turn strings and code points into
 * quoted literals, and Reader takes literals back apart. Reading tests build a Reader over one
 * text, call the parser for the expected shape, and look at the returned value or error. Where the
 * whole text should be used up, they also ask at_end(). A Reader keeps its position between calls,
 * so the calls must follow the order of the text.
 */
#include <gtest/gtest.h>

#include "platform/ron_text.h"

namespace tarnwick::ron {
namespace {

std::string written(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

std::string quoted_char(char32_t c) {
  std::string out;
  write_char(out, c);
  return out;
}

TEST(RonText, WritesStringsWithEscapesAndCharactersSingleQuoted) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The NUL case gives its length, 5, because a std::string built from the bare literal would stop
  // after "nul". In the last case 0xff and the cut-off 0xc3 are replaced one by one, giving two
  // replacement characters.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(.*\s(a)\s.*)", R"(".*\\s(a)\\s.*")"},
      {"it's", R"("it's")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0x", 5), R"("nul\u{0}x")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"grüße 日本 😀 ⏺", R"("grüße 日本 😀 ⏺")"},
      // Invalid UTF-8 cannot be stored: it becomes the replacement character.
      {"a\xff\xc3", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.text), c.written) << c.text;

  EXPECT_EQ(quoted_char(U'⏺'), "'⏺'");
  // Inside single quotes the escaping rule is the reverse of strings: the single quote gets a
  // backslash and the double quote stays bare.
  EXPECT_EQ(quoted_char(U'\''), R"('\'')");
  EXPECT_EQ(quoted_char(U'\\'), R"('\\')");
  EXPECT_EQ(quoted_char(U'"'), R"('"')");
  EXPECT_EQ(quoted_char(U'\n'), R"('\n')");
  EXPECT_EQ(quoted_char(U'😀'), "'😀'");
}

TEST(RonText, ReadsEveryEscapeAndRawStrings) {
  struct Case {
    std::string text;
    std::string value;
  };
  // The surrogate pair is joined into one code point: 0x10000 + (0xd83d - 0xd800) * 0x400 +
  // (0xde00 - 0xdc00) = 0x1F600.
  const Case cases[] = {
      {R"("a\"b\'c\\d\/e")", "a\"b'c\\d/e"},
      {R"("\b\f\n\r\t\0")", std::string("\b\f\n\r\t\0", 6)},
      {R"("\x41\u{23fa}\u{1F600}\u00e9")", "A⏺😀é"},
      {R"("\ud83d\ude00")", "😀"},
      {"\"line\nbreak\"", "line\nbreak"},
      {R"(r"C:\path")", R"(C:\path)"},
      {R"(r#"say "hi""#)", R"(say "hi")"},
      {"  /* note */ \"x\" ", "x"},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    auto value = reader.string();
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().what();
    EXPECT_EQ(*value, c.value) << c.text;
    EXPECT_TRUE(reader.at_end()) << c.text;
  }
}

TEST(RonText, RefusesBrokenStringsAndNamesWhere) {
  const char* broken[] = {
      R"("open)",     R"("\q")",      R"("\x80")",        R"("\u{110000}")", R"("\u{d800}")",
      R"("\ud83d")",  R"("\u{}")",    R"("\u{1234567}")", "\"\xc3\x28\"",    "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"", R"(r#"open"")", R"(plain)",
  };
  for (const char* text : broken) {
    Reader reader(text);
    EXPECT_FALSE(reader.string().has_value()) << text;
  }

  Reader reader("(a:1,\n  b:?)");
  ASSERT_TRUE(reader.expect('(').has_value());
  ASSERT_TRUE(reader.identifier().has_value());
  ASSERT_TRUE(reader.expect(':').has_value());
  ASSERT_TRUE(reader.unsigned_integer(9).has_value());
  ASSERT_TRUE(reader.expect(',').has_value());
  ASSERT_TRUE(reader.identifier().has_value());
  ASSERT_TRUE(reader.expect(':').has_value());
  auto failed = reader.skip_value();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().what(), "expected a value at line 2, column 5");
}

TEST(RonText, CharactersHoldExactlyOneCodePoint) {
  EXPECT_EQ(Reader(R"('\u{23FA}')").character(), U'⏺');
  EXPECT_EQ(Reader("'😀'").character(), U'😀');
  EXPECT_EQ(Reader(R"('\'')").character(), U'\'');
  EXPECT_FALSE(Reader("''").character().has_value());
  EXPECT_FALSE(Reader("'ab'").character().has_value());
  EXPECT_FALSE(Reader("\"a\"").character().has_value());
}

// The maximum is inclusive: 255 passes and 256 fails. "1.5" and "0x10" must fail as a whole, not
// yield 1 or 0 and leave the rest unread.
TEST(RonText, UnsignedIntegersStopAtTheirMaximum) {
  EXPECT_EQ(Reader("255").unsigned_integer(255), 255u);
  EXPECT_EQ(Reader(" 0 ").unsigned_integer(255), 0u);
  EXPECT_FALSE(Reader("256").unsigned_integer(255).has_value());
  EXPECT_FALSE(Reader("99999999999999999999999").unsigned_integer(255).has_value());
  EXPECT_FALSE(Reader("-1").unsigned_integer(255).has_value());
  EXPECT_FALSE(Reader("1.5").unsigned_integer(255).has_value());
  EXPECT_FALSE(Reader("0x10").unsigned_integer(255).has_value());
}

TEST(RonText, SkipsValuesOfEveryShape) {
  const char* values[] = {
      "1",
      "-1.5e+3",
      "true",
      "None",
      R"("s\"")",
      R"('c')",
      R"(r#"raw"#)",
      "[1,2,]",
      "[]",
      R"({"k":(1,2),3:[x]})",
      "Some(1)",
      "(1,2)",
      "(a:1,b:(c:[]),)",
      "Name(a:1)",
      "Name (x: 'y')",
  };
  for (const char* text : values) {
    Reader reader(text);
    auto skipped = reader.skip_value();
    EXPECT_TRUE(skipped.has_value()) << text << ": " << skipped.error().what();
    EXPECT_TRUE(reader.at_end()) << text;
  }
  // The brackets balance, so only the depth can be the reason for refusal. Unlimited recursion on
  // such input could exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Reader reader(deep);
  EXPECT_FALSE(reader.skip_value().has_value());
}

}  // namespace
}  // namespace tarnwick::ron
