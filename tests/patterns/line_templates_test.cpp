/*
 * Feeds small groups of log lines to a fresh PatternMiner and checks that each group ends as one
 * pattern with an exact template text. A TemplateCase carries the lines and the wanted text, and
 * one parameterised test body runs both tables. The first table is about which tokens turn into
 * <*>, the second about the shape of whole lines: key=value pairs, JSON, and empty, very long or
 * badly encoded text. Expected texts are compared byte for byte, so spacing and quotes around a
 * placeholder matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patterns/pattern_miner.h"

namespace tarnwick {
namespace {

// Lines that must make one pattern, and its template.
struct TemplateCase {
  // Becomes the end of the test's name, so it may hold only ASCII letters, digits and underscores
  // and must be unique within its table.
  const char* name;
  // Needs at least one line, because the test adds the first one a second time.
  std::vector<std::string> lines;
  std::string expected;
};

// Gives words + 2 tokens: "start", the repeated "word", then last. Two calls with the same count
// therefore differ in their final token alone.
std::string long_line(int words, const char* last) {
  std::string text = "start";
  for (int i = 0; i < words; ++i) text += " word";
  return text + " " + last;
}

class LineTemplates : public ::testing::TestWithParam<TemplateCase> {};

// Adding the first line again returns a cluster whose pattern can be asked for after all merges
// are done. That extra line must neither open a second pattern nor change the template.
TEST_P(LineTemplates, LinesMakeOnePatternWithTheTemplate) {
  const TemplateCase& c = GetParam();
  PatternMiner miner;
  std::vector<PatternId> patterns;
  for (const std::string& line : c.lines) patterns.push_back(miner.pattern_of(miner.add(line)));
  // Read after the last line: an earlier line's pattern may have merged since.
  const PatternId pattern = miner.pattern_of(miner.add(c.lines.front()));
  EXPECT_EQ(miner.pattern_count(), 1u);
  // The repeated first line counts too: the two lines of "uuids" give 3.
  EXPECT_EQ(miner.info(pattern).count, c.lines.size() + 1);
  const PatternTemplate shown = miner.template_of(pattern);
  EXPECT_EQ(shown.text, c.expected);
  // Placeholders are byte offsets into the text, each the start of a "<*>". In "connect to <*>
  // failed" that offset is 11.
  for (const std::uint32_t at : shown.placeholders) EXPECT_EQ(shown.text.substr(at, 3), "<*>");
}

// All but two of these cases hold a single line, so nothing varies between lines and each <*> has
// to come from the look of the token itself. Fixed text around a masked part stays: "hello-"
// before the pod's ids, the brackets around an IPv6 address, the quotes around a string.
INSTANTIATE_TEST_SUITE_P(
    Masks, LineTemplates,
    ::testing::Values(
        TemplateCase{
            "integers_and_signed_ids",
            {"Received block blk_-1608999687919862906 of size 67108864 from /10.250.19.102"},
            "Received block blk_<*> of size <*> from /<*>"},
        TemplateCase{
            "ipv4_with_port", {"connect to 10.0.0.1:8080 failed"}, "connect to <*> failed"},
        TemplateCase{"ipv6_bracketed_with_port",
                     {"listening on [2001:db8:abcd::1]:443 and fe80::1ff:fe23:4567:890a"},
                     "listening on [<*>]:<*> and <*>"},
        TemplateCase{"ipv6_of_letters_only", {"peer dead:beef::cafe up"}, "peer <*> up"},
        TemplateCase{"uuids",
                     {"request 550e8400-e29b-41d4-a716-446655440000 done",
                      "request abcdefab-cdef-abcd-efab-cdefabcdefab done"},
                     "request <*> done"},
        TemplateCase{"hex_ids",
                     {"commit 0x7f3a9c sha 7f9c2ba4e88f827d616045507605853e"},
                     "commit <*> sha <*>"},
        TemplateCase{"base64_ids",
                     {"token dGhpc0lzQVNlY3JldA== expired", "token c2VjcmV0VG9rZW5WYWx1ZQ expired",
                      "token kXpQzRtYwMvNbLcJ expired"},
                     "token <*> expired"},
        TemplateCase{
            "durations_and_sizes", {"took 163ms for 4.2MB in 1h30m0s"}, "took <*> for <*> in <*>"},
        TemplateCase{"timestamps",
                     {"at 2024-01-15T10:00:00.123Z or 2024-01-15 10:00:00,123 or 04:44:42"},
                     "at <*> or <*> <*> or <*>"},
        TemplateCase{"quoted_strings",
                     {R"(user "John Smith" said 'hello there' and don't stop)"},
                     R"(user "<*>" said '<*>' and don't stop)"},
        TemplateCase{"pod_names_and_versions",
                     {"pod hello-7d8f9c6b5-4kx8p runs v1.2.3 on x86_64"},
                     "pod hello-<*> runs <*> on <*>"},
        TemplateCase{"url_parts",
                     {"GET http://10.0.0.1:8080/api/v1/items?id=5 HTTP/1.1"},
                     "GET http://<*>/api/<*>/items?id=<*> HTTP/<*>"},
        TemplateCase{"terminal_colours",
                     {"\x1b[32mINFO\x1b[0m  \x1b[36mworker\x1b[0m processed batch 12"},
                     "INFO worker processed batch <*>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Here a value that is equal in every line stays as text (level=info), while a number is masked
// even when it never changes (uid=0). A JSON object is reduced to its "msg" or "message" text,
// whatever its other fields and their order; without one, its keys are kept and each value, nested
// objects included, is one <*>. Blank lines share one pattern with an empty template.
INSTANTIATE_TEST_SUITE_P(
    Structure, LineTemplates,
    ::testing::Values(
        TemplateCase{"key_value_keys_stay_values_vary",
                     {"user=alice action=login took=163ms", "user=bob action=logout took=2s"},
                     "user=<*> action=<*> took=<*>"},
        TemplateCase{"key_value_empty_and_bracketed",
                     {"authentication failure; logname= uid=0 euid=0 tty=ssh ruser= rhost=10.1.2.3",
                      "authentication failure; logname= uid=0 euid=0 tty=NODEVssh ruser= "
                      "rhost=host.example.com"},
                     "authentication failure; logname= uid=<*> euid=<*> tty=<*> ruser= rhost=<*>"},
        TemplateCase{"logfmt_message_is_mined",
                     {R"(level=info msg="request done in 12ms" path=/x)",
                      R"(level=info msg="request done in 13ms" path=/y)"},
                     R"(level=info msg="request done in <*>" path=<*>)"},
        TemplateCase{"json_message",
                     {R"({"level":"info","msg":"user 42 logged in","ts":1})",
                      R"({"ts":2,"message":"user 7 logged in","caller":"a.go:1"})"},
                     "user <*> logged in"},
        TemplateCase{"json_message_with_escapes",
                     {R"({"msg":"line one\nline \"two\" \u00e9t\u00e9 \ud83d\ude00"})"},
                     "line one line \"<*>\" \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
        TemplateCase{"json_without_message_gives_its_keys",
                     {R"({"level":"info","ts":1,"count":3})",
                      R"({"level":"warn","ts":2,"count":{"a":[1,2]}})"},
                     R"({"level":<*>, "ts":<*>, "count":<*>})"},
        TemplateCase{"broken_json_is_text", {R"({"msg": "cut here)"}, R"({"<*>": "cut here)"},
        TemplateCase{"one_word", {"ready"}, "ready"},
        TemplateCase{"one_number", {"12345", "678"}, "<*>"},
        TemplateCase{"empty_line", {"", "   "}, ""},
        TemplateCase{"long_lines_end_in_one_placeholder",
                     {long_line(100, "alpha"), long_line(100, "beta")},
                     "start" +
                         [] {
                           std::string words;
                           // "start" and these 63 words make 64 tokens kept as they are. The input
                           // has 102, so the other 38, the differing last word among them, fall
                           // under the single closing <*>.
                           for (int i = 0; i < 63; ++i) words += " word";
                           return words;
                         }() +
                         " <*>"},
        TemplateCase{"invalid_utf8_shown_as_replacement",
                     {"bytes \xff\xfe then a cut \xc3"},
                     "bytes \xef\xbf\xbd\xef\xbf\xbd then a cut \xef\xbf\xbd"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
