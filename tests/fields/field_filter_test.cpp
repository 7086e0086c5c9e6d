/*
 * Checks filter texts from parsing to matching, and the functions that write such texts. Two
 * tables compile a text against the field names found in a small set of lines, then compare the
 * messages and the indexes of the lines that pass; a bad term is reported and dropped while the
 * others still apply. Single tests cover message positions, incomplete names, escaped keys and
 * very long values. The last two check that written terms parse back unchanged and that adding a
 * term merges it into the text.
 */
#include "fields/field_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fields/field_terms.h"

namespace tarnwick {
namespace {

// The record carries what is known about a line apart from its text, such as its level and pod,
// and filters can ask for both kinds.
struct FixtureLine {
  std::string content;
  RecordFields record;
};

const std::vector<FixtureLine>& fixture() {
  // The tables name these lines by index, so add new ones at the end and recheck the expected
  // strings: an empty filter or a != term may pass them as well. Beyond ten lines the joined
  // indexes would be ambiguous.
  static const std::vector<FixtureLine> lines = {
      {R"({"level":"error","msg":"connection reset","status":500,"duration":"1.5s",)"
       R"("path":"/api/checkout","request_id":"r1"})",
       {LineLevel::Error, "web-1", "app"}},
      {R"(level=info msg="ok" status=200 duration=163ms path=/api/cart latency_ms=623 request_id=r2)",
       {LineLevel::Info, "web-1", "app"}},
      {R"(10.0.0.1 - - [15/Dec/2025:14:05:30 +0000] "GET /healthz HTTP/1.1" 503 12 "-" "kube-probe/1.30")",
       {LineLevel::None, "web-1", "app"}},
      {R"({"msg":"nested","http":{"status":404,"path":"/static/app.js"},"latency_ms":120})",
       {LineLevel::None, "web-2", "app"}},
      {"plain text line without fields", {LineLevel::None, "web-2", "app"}},
      {R"(status=500 msg="two words, comma" latency_ms=1500 path=/api/v1)",
       {LineLevel::None, "web-2", "app"}},
  };
  return lines;
}

// The fixture's lines the filter lets through, as their indexes.
std::string passing(const FieldFilter& filter) {
  // One reader serves all lines in turn, so anything it kept from an earlier line would show up as
  // a wrong index.
  FieldReader reader;
  std::string out;
  for (std::size_t i = 0; i < fixture().size(); ++i)
    if (filter.matches(fixture()[i].content, fixture()[i].record, reader)) out += std::to_string(i);
  return out;
}

FieldNames fixture_names() {
  FieldNames names;
  FieldReader reader;
  for (const auto& line : fixture())
    reader.read(line.content, line.record, [&](const Field& f) {
      names.add(f.key);
      return true;
    });
  return names;
}

struct FilterCase {
  // Becomes part of the test's name, so it must be unique within its table and made of letters and
  // digits only.
  const char* name;
  const char* text;
  const char* lines;
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, LinesThatPass) {
  const FieldNames names = fixture_names();
  const FieldFilter filter = FieldFilter::compile(GetParam().text, &names);
  // The streamed front() is evaluated only when the check fails, and then there is a message to
  // show.
  EXPECT_TRUE(filter.messages().empty()) << filter.messages().front().text;
  EXPECT_EQ(passing(filter), GetParam().lines) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FilterTest,
    ::testing::Values(FilterCase{"Empty", "  ", "012345"}, FilterCase{"Equal", "status=500", "05"},
                      FilterCase{"OneOf", "status=500,503", "025"},
                      FilterCase{"NotEqualPassesLinesWithoutTheField", "status!=200", "02345"},
                      FilterCase{"NoneOf", "status!=200,500", "234"},
                      FilterCase{"EqualNumbers", "status=5e2", "05"},
                      FilterCase{"DurationAbove", "duration>1s", "0"},
                      FilterCase{"DurationAtMost", "duration<=1s", "1"},
                      FilterCase{"BareNumbers", "latency_ms>=500", "15"},
                      FilterCase{"BareNumberInItsKeysUnit", "latency_ms>1s", "5"},
                      FilterCase{"BelowADuration", "latency_ms<0.5s", "3"},
                      FilterCase{"Range", "status>=500 status<600", "025"},
                      FilterCase{"Regex", "path~^/api/", "015"},
                      FilterCase{"NotRegex", "path!~^/api/", "234"},
                      FilterCase{"NestedPath", R"(http.path~\.js$)", "3"},
                      FilterCase{"NestedNumber", "http.status=404", "3"},
                      FilterCase{"Has", "has:request_id", "01"},
                      FilterCase{"QuotedValue", R"(msg="connection reset")", "0"},
                      FilterCase{"QuotedValueWithComma", R"(msg="two words, comma")", "5"},
                      FilterCase{"QuotedOneOf", R"(msg="ok","two words, comma")", "15"},
                      FilterCase{"AllTermsHold", "status=500 path~checkout", "0"},
                      FilterCase{"RecordLevel", "level=info", "1"},
                      FilterCase{"RecordPodAndContentField", "pod=web-2 has:latency_ms", "35"},
                      FilterCase{"AccessLogFields", "method=GET agent~probe", "2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  const char* text;
  const char* lines;  // what the rest lets through
  // Compared as a whole list, so a missing, extra or reordered message fails the case.
  std::vector<std::string> messages;
};

class BadTermTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadTermTest, ToldAndTheRestApplies) {
  const FieldNames names = fixture_names();
  const FieldFilter filter = FieldFilter::compile(GetParam().text, &names);
  std::vector<std::string> messages;
  for (const auto& m : filter.messages()) messages.push_back(m.text);
  EXPECT_EQ(messages, GetParam().messages);
  // A text whose only term is bad acts like an empty filter and passes all six lines, instead of
  // hiding them.
  EXPECT_EQ(passing(filter), GetParam().lines);
}

// The whole term is dropped, not just its faulty part: status=500,,503 filters nothing, although
// two of its values are fine. A good term works on either side of a bad one, as path~( before
// has:request_id shows. A suggestion is made only for a near name: stauts gets status, trace_id
// gets none.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadTermTest,
    ::testing::Values(
        BadCase{"UnknownFieldWithSuggestion",
                "stauts=500 pod=web-1",
                "012",
                {R"(stauts=500: no field "stauts" in these lines; did you mean "status"?)"}},
        BadCase{"UnknownFieldFarFromAny",
                "has:trace_id",
                "012345",
                {R"(has:trace_id: no field "trace_id" in these lines)"}},
        BadCase{"NotANumber",
                "status>abc status=500",
                "05",
                {R"(status>abc: "abc" is not a number or a duration (like 500, 1.5 or 250ms))"}},
        BadCase{"BadRegex",
                "path~( has:request_id",
                "01",
                {"path~(: bad regular expression: missing ): ("}},
        BadCase{"NoOperator",
                "status",
                "012345",
                {"status: no field term; write key=value, key!=value, key>number, key~regex or "
                 "has:key"}},
        BadCase{"NoKey", "=5", "012345", {"=5: a field name is missing before ="}},
        BadCase{"NoValue", "status=", "012345", {"status=: a value is missing after ="}},
        BadCase{"OpenQuote",
                R"(status=500 msg="connection)",
                "05",
                {R"(msg="connection: a quote is not closed)"}},
        BadCase{
            "ComparisonTakesOneValue", "status>1,2", "012345", {"status>1,2: > takes one value"}},
        BadCase{"EmptyListItem",
                "status=500,,503",
                "012345",
                {R"(status=500,,503: an empty value in the list; write "" for an empty value)"}},
        BadCase{"HasWithoutName", "has:", "012345", {"has:: a field name is missing after has:"}},
        BadCase{"UnknownOperator",
                "status!500",
                "012345",
                {R"(status!500: unknown operator "!"; write key=value, key!=value, key>number, )"
                 "key~regex or has:key"}},
        BadCase{"QuoteInsideValue",
                R"(msg=a"b")",
                "012345",
                {"msg=a\"b\": a quote in the middle of a value"}},
        BadCase{"TwoBad",
                "status> path~[",
                "012345",
                {"status>: a value is missing after >",
                 "path~[: bad regular expression: missing ]: ["}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldFilter, MessageNamesTheTermsBytes) {
  const FieldFilter filter = FieldFilter::compile("status=500  stauts=1");
  ASSERT_TRUE(filter.messages().empty());  // no names given: every field is known
  const FieldNames names = fixture_names();
  const FieldFilter told = FieldFilter::compile("status=500  stauts=1", &names);
  ASSERT_EQ(told.messages().size(), 1u);
  // status=500 takes bytes 0 to 9 and the two spaces 10 and 11, so the bad term begins at 12. Its
  // eight bytes end before 20: the end is exclusive.
  EXPECT_EQ(told.messages()[0].begin, 12u);
  EXPECT_EQ(told.messages()[0].end, 20u);
}

TEST(FieldFilter, IncompleteNamesTellNoFieldUnknown) {
  FieldNames names = fixture_names();
  // With incomplete names, a missing one proves nothing, so the term stays in force and no line
  // passes. With complete names, has:trace_id in the table above is dropped and all lines pass.
  names.complete = false;
  const FieldFilter filter = FieldFilter::compile("trace_id=1", &names);
  EXPECT_TRUE(filter.messages().empty());
  EXPECT_EQ(passing(filter), "");
}

TEST(FieldFilter, KeysSpelledWithEscapesStillMatch) {
  // The content does not spell the key as it is read: no shortcut may skip it.
  FieldReader reader;
  const FieldFilter filter = FieldFilter::compile("status=500");
  EXPECT_TRUE(filter.matches(R"({"st\u0061tus":500})", {}, reader));
  // Here a terminal colour sequence splits the key. In the access log below, the word status does
  // not occur at all; the field comes from its position.
  EXPECT_TRUE(filter.matches("sta\x1b[1mtus=500", {}, reader));
  EXPECT_TRUE(filter.matches(R"(10.0.0.1 - - [15/Dec/2025:14:05:30 +0000] "GET / HTTP/1.1" 500 1)",
                             {}, reader));
  // A key that merely starts like the wanted one must not match.
  EXPECT_FALSE(filter.matches(R"({"state":500})", {}, reader));
}

TEST(FieldFilter, MatchesTheWholeValueOfALongField) {
  // Values are cut where they are drawn, never where they are matched.
  const std::string tail = "needle-at-the-end";
  // The tail comes after 200,000 other characters, so a reader that cut the value would lose it.
  // The last check is the reverse: a value equal to all but the tail must not count as equal.
  const std::string line = "big=" + std::string(200'000, 'x') + tail;
  FieldReader reader;
  EXPECT_TRUE(FieldFilter::compile("big~needle-at-the-end$").matches(line, {}, reader));
  EXPECT_TRUE(
      FieldFilter::compile("big=" + std::string(200'000, 'x') + tail).matches(line, {}, reader));
  EXPECT_FALSE(FieldFilter::compile("big=" + std::string(200'000, 'x')).matches(line, {}, reader));
}

// A value's menu writes a term; reading it back must give the same key and
// value, whatever bytes they hold.
TEST(FilterTerms, WrittenTermsReadBackAndMatch) {
  // Each entry has something the syntax could misread: spaces, commas, quotes, backslashes, a key
  // that looks like has: or holds an equals sign, control characters, and bytes that are not
  // UTF-8.
  const std::vector<std::pair<std::string, std::string>> cases = {{"msg", "connection reset"},
                                                                  {"tags", "a,b"},
                                                                  {"q", "say \"hi\""},
                                                                  {"path", "C:\\tmp\\x"},
                                                                  {"odd key", "v"},
                                                                  {"has:x", "1"},
                                                                  {"k=v", "="},
                                                                  {"bytes", "\xff\xfe"},
                                                                  {"ctl", "a\nb\tc"},
                                                                  {"lead", "\"quoted\""},
                                                                  {"e", "caf\xC3\xA9"}};
  FieldReader reader;
  for (const auto& [key, value] : cases) {
    for (TermOp op : {TermOp::Equal, TermOp::NotEqual}) {
      const std::string values[] = {value};
      const std::string text = term_text(key, op, values);
      const auto terms = parse_filter_terms(text);
      // A space left unquoted would split the text into more terms, and the lines below index the
      // first one.
      ASSERT_EQ(terms.size(), 1u) << text;
      EXPECT_EQ(terms[0].error, "") << text;
      EXPECT_EQ(terms[0].key, key) << text;
      EXPECT_EQ(terms[0].op, op) << text;
      // For a,b this must be one value; read as a list it would be two.
      EXPECT_EQ(terms[0].values, std::vector<std::string>{value}) << text;
    }
    // And it finds the field in a JSON line that holds it.
    std::string json = "{\"";
    // Escapes only quotes, which is enough for the keys above; a key with a backslash or control
    // character would need the treatment values get.
    for (char c : key) json += c == '"' ? std::string("\\\"") : std::string(1, c);
    json += "\":\"";
    for (char c : value) {
      if (c == '"' || c == '\\') json += '\\';
      // JSON strings may not hold raw control characters, so newline and tab are written as
      // escapes, and continue keeps the raw one from being added too. The bytes \xff\xfe go in as
      // they are and must still match.
      if (c == '\n') {
        json += "\\n";
        continue;
      }
      if (c == '\t') {
        json += "\\t";
        continue;
      }
      json += c;
    }
    json += "\"}";
    const std::string values[] = {value};
    EXPECT_TRUE(
        FieldFilter::compile(term_text(key, TermOp::Equal, values)).matches(json, {}, reader))
        << json;
  }
  EXPECT_EQ(term_text("request_id", TermOp::Has, {}), "has:request_id");
  // A comma in a regular expression is part of the pattern, not a list separator, so it is written
  // without quotes.
  const std::string regex[] = {"^/a,b"};
  EXPECT_EQ(term_text("path", TermOp::Match, regex), "path~^/a,b");
}

TEST(FilterTerms, AddingAValuesTerm) {
  struct Case {
    const char* text;
    const char* key;
    TermOp op;
    const char* value;
    const char* want;
  };
  // A value joins the list of a term with the same key and operator, and one already there is not
  // repeated. Excluding a value first takes it out of the = term: status=500,503 becomes
  // status=503 status!=500, and a term left without values disappears. Unfinished terms such as
  // status> are kept, while extra spaces are not. A new term goes before an open quote, since
  // after it the term would be read as part of the quoted value.
  const Case cases[] = {
      {"", "status", TermOp::Equal, "500", "status=500"},
      {"status=500", "status", TermOp::Equal, "503", "status=500,503"},
      {"status=500", "status", TermOp::Equal, "500", "status=500"},
      {"status=500,503", "status", TermOp::NotEqual, "500", "status=503 status!=500"},
      {"status=500", "status", TermOp::NotEqual, "500", "status!=500"},
      {"status!=200 path~x", "status", TermOp::NotEqual, "304", "status!=200,304 path~x"},
      {"  status>  a=1", "msg", TermOp::Equal, "a b", "status> a=1 msg=\"a b\""},
      {"a=1 msg=\"open", "a", TermOp::Equal, "2", "a=1,2 msg=\"open"},
      {"msg=\"open", "a", TermOp::Equal, "1", "a=1 msg=\"open"},
      {"a=1", "request_id", TermOp::Has, "", "a=1 has:request_id"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(add_filter_term(c.text, c.key, c.op, c.value), c.want) << c.text << " + " << c.value;
}

}  // namespace
}  // namespace tarnwick
