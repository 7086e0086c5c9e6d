/*
 * Feeds literal log lines to the JSON, pretty-print and terminal-colour renderers and compares the
 * text, and in places the byte spans, that come back. The two table-driven suites pair a case
 * struct with one parameterised test, so a new case needs just a new entry there; the size,
 * nesting and cut-off cases build their input in code. Spans are half-open byte ranges into the
 * rendered text, not into the input line. The tests share no mutable state and can run in any
 * order.
 */
#include "tab_model/readable_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Joins the text under the Key spans in span order, so one string comparison checks both which
// bytes are marked and where each mark ends.
std::string keys_of(const ReadableLine& line) {
  std::string keys;
  for (const TextSpan& span : line.spans)
    if (span.kind == TextSpan::Kind::Key)
      keys += line.text.substr(span.begin, span.end - span.begin);
  return keys;
}

struct JsonCase {
  const char* name;
  const char* line;
  std::optional<std::string> text;  // nothing: not read as JSON
};

class JsonLineTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonLineTest, Rendered) {
  const auto rendered = render_json_line(GetParam().line);
  // A case without a text expects the renderer to refuse the line; returning here keeps the
  // dereferences below off an empty optional.
  if (!GetParam().text) {
    EXPECT_FALSE(rendered.has_value());
    return;
  }
  ASSERT_TRUE(rendered.has_value());
  EXPECT_EQ(rendered->text, *GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, JsonLineTest,
    ::testing::Values(
        JsonCase{
            "MessageFirstLevelLeftOut",
            R"({"ts":"2024-01-31T09:15:02Z","level":"error","msg":"payment failed","order":1234})",
            "payment failed ts=2024-01-31T09:15:02Z order=1234"},
        JsonCase{"MessageKeyAlsoNamedMessage", R"({"message":"ready","port":8080,"tls":true})",
                 "ready port=8080 tls=true"},
        JsonCase{"NestedValuesCompact",
                 R"({"msg":"req","http":{"method":"GET", "status": 200},"tags":["a", "b"]})",
                 R"(req http={"method":"GET","status":200} tags=["a","b"])"},
        JsonCase{"StringsWithEscapes",
                 R"({"msg":"say \"hi\"\tthen\nbye","path":"C:\\tmp","note":"two words"})",
                 R"(say "hi"\tthen\nbye path=C:\tmp note="two words")"},
        JsonCase{"NoMessage", R"({"event":"start","empty":"","none":null})",
                 R"(event=start empty="" none=null)"},
        JsonCase{"InvalidJson", R"({"msg":"cut here)", std::nullopt},
        JsonCase{"AnArrayIsNoObject", R"([1,2,3])", std::nullopt},
        JsonCase{"PlainText", "GET /healthz 200", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonLine, KeysAreMarkedForDimming) {
  const auto rendered = render_json_line(R"({"msg":"m","a":1,"bb":"x"})");
  ASSERT_TRUE(rendered.has_value());
  // The equals sign belongs to the key's span; the space before a key and the value after it do
  // not.
  EXPECT_EQ(keys_of(*rendered), "a=bb=");
}

TEST(JsonLine, AHundredKilobyteLineIsReadAndTheDrawnPartBounded) {
  std::string big = R"({"msg":")" + std::string(100 * 1024, 'x') + R"(","k":1})";
  const auto full = render_json_line(big);
  ASSERT_TRUE(full.has_value());
  // The message's 102400 bytes plus the four of " k=1".
  EXPECT_EQ(full->text.size(), 100 * 1024 + 4);
  const ReadableLine drawn = readable_line(big, false, 4096);
  EXPECT_EQ(drawn.text.size(), 4096u);
  ASSERT_FALSE(drawn.spans.empty());
  // Spans are cut together with the text: one reaching past 4096 would index beyond the end of the
  // drawn string.
  EXPECT_EQ(drawn.spans.back().end, 4096u);
  // Raw JSON shows the text as it came.
  EXPECT_EQ(readable_line(R"({"msg":"m"})", true, 4096).text, R"({"msg":"m"})");
}

// For input that must be printed whole: input_left of 0 means the default bound cut nothing off. A
// refused text comes back as nullopt, so callers can compare directly.
std::optional<std::string> pretty_text(std::string_view json) {
  auto pretty = pretty_json(json);
  if (!pretty) return std::nullopt;
  EXPECT_EQ(pretty->input_left, 0u);
  return pretty->text;
}

TEST(PrettyJson, IndentedTwoSpacesAndNothingForOtherText) {
  // An empty container stays on one line as {} or [], even when written with a space inside;
  // others put each member on its own line. Whitespace after the closing bracket is accepted.
  EXPECT_EQ(pretty_text(R"({"msg":"m","a":{"b":[1,2]},"e":{}})"),
            "{\n  \"msg\": \"m\",\n  \"a\": {\n    \"b\": [\n      1,\n      2\n    ]\n  },\n"
            "  \"e\": {}\n}");
  // Tokens as written: escapes, numbers and literals are not rewritten.
  EXPECT_EQ(pretty_text("[ \"a\\\"\\u00e9\" , -0.5e+3, true,null ,false,[ ] ] \n"),
            "[\n  \"a\\\"\\u00e9\",\n  -0.5e+3,\n  true,\n  null,\n  false,\n  []\n]");
}

TEST(PrettyJson, WhatIsNotJsonIsShownAsItIs) {
  // The last byte-level cases are malformed UTF-8 inside a string: a lead byte with no
  // continuation, an overlong form, a surrogate, and a code point above U+10FFFF.
  for (const char* text : {"not json",
                           "{broken",
                           "{\"a\":1}}",
                           "{\"a\":1} x",
                           "[1,]",
                           "[,1]",
                           "{\"a\"}",
                           "{1:2}",
                           "[01]",
                           "[1.]",
                           "[.5]",
                           "[1e]",
                           "[-]",
                           "[tru]",
                           "[\"\\x\"]",
                           "[\"\\u12g4\"]",
                           "[\"tab\there\"]",
                           "[\"\xC3\"]",
                           "[\"\xC0\xAF\"]",
                           "[\"\xED\xA0\x80\"]",
                           "[\"\xF4\x90\x80\x80\"]",
                           "[\"open",
                           "[[[[",
                           "{\"a\":[1}",
                           "[1]]"}) {
    EXPECT_EQ(pretty_json(text).has_value(), false) << text;
  }
  // Valid UTF-8 of every length.
  EXPECT_TRUE(pretty_json("[\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE\"]").has_value());
}

TEST(PrettyJson, DeepNestingIsShownAsItStandsAndNeverRecurses) {
  // Beyond kMaxPrettyDepth a container keeps its own text, spaces and all.
  std::string json;
  for (std::size_t i = 0; i < kMaxPrettyDepth; ++i) json += "[";
  // The uneven spacing is deliberate: reformatting any part of it would change the text and the
  // search below would fail.
  const std::string deep = "[ [1, 2],{\"k\" : 3} ]";
  json += deep;
  for (std::size_t i = 0; i < kMaxPrettyDepth; ++i) json += "]";
  const auto pretty = pretty_text(json);
  ASSERT_TRUE(pretty.has_value());
  // The container sits inside kMaxPrettyDepth open brackets at two spaces each, hence the indent.
  const std::string innermost = "\n" + std::string(kMaxPrettyDepth * 2, ' ') + deep + "\n";
  EXPECT_NE(pretty->find(innermost), std::string::npos) << *pretty;

  // A million levels: read to the end (no stack to run out of), printed within the bound.
  const std::string abyss = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const auto bounded = pretty_json(abyss, 4096);
  ASSERT_TRUE(bounded.has_value());
  EXPECT_LE(bounded->text.size(), 4096u);
  EXPECT_GT(bounded->input_left, 0u);
  // One closing bracket short, with the fault far beyond the 4096 bytes printed: the whole input
  // must be checked before a result is given.
  EXPECT_FALSE(pretty_json(abyss.substr(0, abyss.size() - 1), 4096).has_value());
}

TEST(PrettyJson, PrintingStopsAtTheBoundOnACharacter) {
  // An array of strings of "é": the bound falls inside one.
  std::string json = "[";
  for (int i = 0; i < 1000; ++i) json += std::string(i ? "," : "") + "\"\xC3\xA9\xC3\xA9\"";
  json += "]";
  const auto pretty = pretty_json(json, 100);
  ASSERT_TRUE(pretty.has_value());
  EXPECT_LE(pretty->text.size(), 100u);
  EXPECT_GE(pretty->text.size(), 98u);
  // Lead bytes have both top bits set: 0xC3 & 0xC0 is 0xC0 and fails, while the continuation 0xA9
  // gives 0x80 and passes. With two-byte characters, ending on a continuation means the character
  // is complete.
  EXPECT_NE(static_cast<unsigned char>(pretty->text.back()) & 0xC0, 0xC0u);  // no lead byte left
  // What is left out is about the input not shown.
  EXPECT_GT(pretty->input_left, json.size() - 100);
  // The input is 7001 bytes: 1000 strings of 6, 999 commas and two brackets. Indentation and
  // newlines use up part of the 100 printed, so fewer than 100 input bytes are consumed.
  EXPECT_LT(pretty->input_left, json.size());
  // The bound is checked only for what is shown: the end is still read.
  EXPECT_FALSE(pretty_json(json + ",", 100).has_value());
}

// The spans must match exactly, in order. After the kind come the colour, nullopt when none is
// set, and the bold flag.
struct SgrCase {
  const char* name;
  const char* line;
  std::string text;
  std::vector<TextSpan> spans;
};

class TerminalLineTest : public ::testing::TestWithParam<SgrCase> {};

TEST_P(TerminalLineTest, ColoursAndText) {
  const ReadableLine line = render_terminal_line(GetParam().line);
  EXPECT_EQ(line.text, GetParam().text);
  EXPECT_EQ(line.spans, GetParam().spans);
  // Stripping must give the same text as rendering, or columns and offsets taken from one would
  // not fit the other.
  EXPECT_EQ(strip_escapes(GetParam().line), GetParam().text);
}

constexpr Rgba kRed{205, 0, 0, 255};
constexpr Rgba kBrightGreen{0, 255, 0, 255};
using K = TextSpan::Kind;

// Palette 196 is 16 + 36*5, full red in the colour cube; 244 is grey 8 + 10*12 = 128. The
// background's parameters 48;5;21 must be skipped as a group so that the 31 after them still
// counts. Code 22 ends bold but keeps the colour. Some literals are split after a hex escape
// because "\x07c" would be read as one longer escape. Offsets count bytes: the Utf8Untouched text
// has six characters but ends at 9.
INSTANTIATE_TEST_SUITE_P(
    Lines, TerminalLineTest,
    ::testing::Values(
        SgrCase{"ColourThenReset",
                "\x1b[31mERROR\x1b[0m done",
                "ERROR done",
                {{0, 5, K::Plain, kRed, false}, {5, 10, K::Plain, std::nullopt, false}}},
        SgrCase{"BoldAndBrightTogether",
                "\x1b[1;92mok\x1b[22m!",
                "ok!",
                {{0, 2, K::Plain, kBrightGreen, true}, {2, 3, K::Plain, kBrightGreen, false}}},
        SgrCase{"EmptyParametersReset",
                "\x1b[31ma\x1b[mb",
                "ab",
                {{0, 1, K::Plain, kRed, false}, {1, 2, K::Plain, std::nullopt, false}}},
        SgrCase{
            "Palette256", "\x1b[38;5;196mx", "x", {{0, 1, K::Plain, Rgba{255, 0, 0, 255}, false}}},
        SgrCase{"Palette256Grey",
                "\x1b[38;5;244mx",
                "x",
                {{0, 1, K::Plain, Rgba{128, 128, 128, 255}, false}}},
        SgrCase{"TrueColour",
                "\x1b[38;2;10;20;30mx\x1b[39my",
                "xy",
                {{0, 1, K::Plain, Rgba{10, 20, 30, 255}, false},
                 {1, 2, K::Plain, std::nullopt, false}}},
        SgrCase{"BackgroundIgnored", "\x1b[48;5;21;31mx", "x", {{0, 1, K::Plain, kRed, false}}},
        SgrCase{"OtherEscapesRemoved",
                "a\x1b[2Kb\x1b]0;title\x07"
                "c\x1b(Bd\r\x07",
                "abcd",
                {{0, 4, K::Plain, std::nullopt, false}}},
        SgrCase{"C1ControlRemovedTabKept",
                "a\xc2\x9b"
                "b\tc",
                "ab\tc",
                {{0, 4, K::Plain, std::nullopt, false}}},
        SgrCase{"TruncatedSequenceAtTheEnd",
                "done\x1b[3",
                "done",
                {{0, 4, K::Plain, std::nullopt, false}}},
        SgrCase{"LoneEscapeAtTheEnd", "done\x1b", "done", {{0, 4, K::Plain, std::nullopt, false}}},
        SgrCase{"Utf8Untouched",
                "caf\xc3\xa9 \xe2\x9c\x94",
                "caf\xc3\xa9 \xe2\x9c\x94",
                {{0, 9, K::Plain, std::nullopt, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
