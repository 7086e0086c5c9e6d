/*
 * Feeds lines of text to FieldReader and checks which fields come out, in which order, and as
 * which LineForm the line was read. Two paths are used: line_fields, which returns the fields as
 * owned copies, and FieldReader::read, which hands each field to a sink that can end the line by
 * returning false. The table test sends each line down both. A later test reuses one reader over
 * several lines and compares it with line_fields, so text left over from an earlier line would
 * show.
 */
#include "fields/field_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Fields as "key=value" joined by " | ", for tables.
std::string fields_text(std::string_view content, const RecordFields& record = {}) {
  std::string out;
  for (const OwnedField& f : line_fields(content, record)) {
    if (!out.empty()) out += " | ";
    out += f.key + "=" + f.value;
  }
  return out;
}

// The sink accepts each field, so the form returned is that of a line read to its end.
LineForm form_of(std::string_view content) {
  FieldReader reader;
  return reader.read(content, {}, [](const Field&) { return true; });
}

struct FormCase {
  const char* name;
  std::string line;
  LineForm form;
  // Text in the shape fields_text gives; empty when the line has no fields.
  std::string fields;
};

class LineFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(LineFormTest, Fields) {
  EXPECT_EQ(fields_text(GetParam().line), GetParam().fields);
  EXPECT_EQ(form_of(GetParam().line), GetParam().form);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineFormTest,
    ::testing::Values(
        FormCase{
            "JsonFlat",
            R"({"level":"info","msg":"started","port":8080,"ratio":-1.5e3,"tls":true,"none":null})",
            LineForm::Json,
            "level=info | msg=started | port=8080 | ratio=-1.5e3 | tls=true | none=null"},
        FormCase{"JsonNestedAsPathsArraysAsText",
                 R"({ "msg" : "req", "http": {"method":"GET","status":500,"req":{"path":"/api"}},)"
                 R"( "tags":["a", {"b":1}], "empty":{ }, "after":1 })",
                 LineForm::Json,
                 R"(msg=req | http.method=GET | http.status=500 | http.req.path=/api | )"
                 R"(tags=["a", {"b":1}] | empty={ } | after=1)"},
        FormCase{"JsonEscapesDecoded",
                 R"({"msg":"say \"hi\"\tnow","k\u00e9y":"caf\u00e9","smile":"\ud83d\ude00",)"
                 R"("lone":"\ud800x","path":"C:\\tmp\/x"})",
                 LineForm::Json,
                 "msg=say \"hi\"\tnow | k\xC3\xA9y=caf\xC3\xA9 | smile=\xF0\x9F\x98\x80 | "
                 "lone=\xEF\xBF\xBDx | path=C:\\tmp/x"},
        FormCase{"JsonDuplicateKeysBoth", R"({"a":1,"a":2})", LineForm::Json, "a=1 | a=2"},
        FormCase{"JsonCutShortIsText", R"({"msg":"cut here)", LineForm::None, ""},
        FormCase{"JsonWithTrailingTextIsText", R"({"a":1} then x=2)", LineForm::Logfmt, "x=2"},
        FormCase{"JsonTrailingCommaIsText", R"({"a":1,})", LineForm::None, ""},
        FormCase{"JsonArrayIsNoObject", R"([1,2,3])", LineForm::None, ""},
        FormCase{"SlogText",
                 "time=2024-01-31T09:15:02.000Z level=INFO msg=\"connection reset\" "
                 "peer=10.0.0.7:443 attempt=3",
                 LineForm::Logfmt,
                 "time=2024-01-31T09:15:02.000Z | level=INFO | msg=connection reset | "
                 "peer=10.0.0.7:443 | attempt=3"},
        FormCase{"LogfmtQuotesAndEscapes",
                 R"(msg="say \"hi\"\tnow" path="C:\\tmp" "odd key"=1 empty= uni="\u00e9\x41\101")",
                 LineForm::Logfmt,
                 "msg=say \"hi\"\tnow | path=C:\\tmp | odd key=1 | empty= | uni=\xC3\xA9"
                 "AA"},
        FormCase{"LogrusText",
                 R"(time="2024-01-31T09:15:02Z" level=warning msg="slow request" duration=1.5s)",
                 LineForm::Logfmt,
                 "time=2024-01-31T09:15:02Z | level=warning | msg=slow request | duration=1.5s"},
        FormCase{"PairsAfterFreeText",
                 "INFO request handled path=/api/v1/orders status=200 duration_ms=12",
                 LineForm::Logfmt, "path=/api/v1/orders | status=200 | duration_ms=12"},
        FormCase{"ValueKeepsEqualsAndQuotes", "expr=a=b note=it\"s", LineForm::Logfmt,
                 "expr=a=b | note=it\"s"},
        FormCase{"QuotedTextHidesItsPairs", R"(said "a=b c=d" then x=1)", LineForm::Logfmt, "x=1"},
        FormCase{"UrlQueryIsNoPair", "GET /api/products?page=2 took 5ms", LineForm::None, ""},
        FormCase{"ColouredKeys",
                 "\x1b[36mINFO\x1b[0m[0000] started \x1b[36manimal\x1b[0m=walrus \x1b[36msize"
                 "\x1b[0m=10",
                 LineForm::Logfmt, "animal=walrus | size=10"},
        FormCase{"CombinedAccessLog",
                 R"(10.1.2.3 - - [15/Dec/2025:14:05:30 +0000] "GET /api/cart?id=1 HTTP/1.1" 500 )"
                 R"(1234 "https://shop.example/" "Mozilla/5.0 (X11; Linux x86_64) \"q\"")",
                 LineForm::AccessLog,
                 "client=10.1.2.3 | method=GET | path=/api/cart?id=1 | protocol=HTTP/1.1 | "
                 "status=500 | bytes=1234 | referrer=https://shop.example/ | "
                 "agent=Mozilla/5.0 (X11; Linux x86_64) \\\"q\\\""},
        FormCase{"CommonAccessLogNoBytes",
                 R"(::1 - frank [10/Oct/2000:13:55:36 -0700] "GET /apache_pb.gif HTTP/1.0" 304 -)",
                 LineForm::AccessLog,
                 "client=::1 | method=GET | path=/apache_pb.gif | protocol=HTTP/1.0 | status=304"},
        FormCase{"AccessLogBadRequestLine",
                 R"(10.0.0.9 - - [15/Dec/2025:14:05:30 +0000] "-" 400 0 "-" "-")",
                 LineForm::AccessLog, "client=10.0.0.9 | status=400 | bytes=0"},
        FormCase{"KlogWithPairs",
                 "I1215 14:05:30.123456   12345 file.go:42] \"Pod status updated\" "
                 "pod=\"kube-system/dns\" status=ready",
                 LineForm::Klog,
                 "severity=I | thread=12345 | source=file.go:42 | pod=kube-system/dns | "
                 "status=ready"},
        FormCase{"KlogPlainMessage",
                 "E0131 09:15:02.000001       1 proxier.go:800] Failed to watch: a=b",
                 LineForm::Klog, "severity=E | thread=1 | source=proxier.go:800 | a=b"},
        FormCase{"KlogShapeWithoutSourceIsText", "I1215 14:05:30.123456 started x=1",
                 LineForm::Logfmt, "x=1"},
        FormCase{"PlainText", "connection refused by upstream", LineForm::None, ""},
        FormCase{"Empty", "", LineForm::None, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The record's level is written in lower case while the line's own level stays as it stands, so
// one line can yield two fields named level.
TEST(FieldReader, RecordFieldsComeFirstAndEmptyOnesAreLeftOut) {
  EXPECT_EQ(fields_text(R"({"level":"ERROR","a":1})", {LineLevel::Error, "web-1", "app"}),
            "level=error | pod=web-1 | container=app | level=ERROR | a=1");
  EXPECT_EQ(fields_text("a=1", {LineLevel::None, "", "sidecar"}), "container=sidecar | a=1");
}

TEST(FieldReader, KindsOfJsonValues) {
  // An empty array or object is a field of its own, so {} is reported as Object and does not
  // vanish for having no members.
  const auto fields = line_fields(R"({"s":"1","n":1,"b":false,"z":null,"a":[],"o":{}})");
  std::vector<ValueKind> kinds;
  for (const auto& f : fields) kinds.push_back(f.kind);
  EXPECT_EQ(kinds, (std::vector<ValueKind>{ValueKind::Text, ValueKind::Number, ValueKind::Bool,
                                           ValueKind::Null, ValueKind::Array, ValueKind::Object}));
}

TEST(FieldReader, ManyNestedDecodedValues) {
  // Decoded values and nested keys share the reader's pool as it grows.
  std::string line = R"({"o":{)";
  std::string want;
  for (int i = 0; i < 60; ++i) {
    line += (i ? ",\"k" : "\"k") + std::to_string(i) + R"(":"\u00e9)" + std::to_string(i) + "\"";
    want += (i ? " | o.k" : "o.k") + std::to_string(i) + "=\xC3\xA9" + std::to_string(i);
  }
  line += "}}";
  // A view left pointing into pool storage that had since moved would give wrong text here.
  EXPECT_EQ(fields_text(line), want);
}

TEST(FieldReader, FindsTheFirstValueOfAField) {
  FieldReader reader;
  std::string value = "stale";
  // Both members are named a.b, one by nesting and one by its literal key; the nested one comes
  // first in the line and wins. Its value arrives decoded, with a real tab, and replaces the stale
  // text.
  EXPECT_TRUE(reader.find(R"({"a":{"b":"x\ty"},"a.b":"second"})", {}, "a.b", value));
  EXPECT_EQ(value, "x\ty");
  // The record's fields are searched too, though the line itself has no level.
  EXPECT_TRUE(reader.find("msg=hi", {LineLevel::Warn, "", ""}, "level", value));
  EXPECT_EQ(value, "warn");
  EXPECT_FALSE(reader.find("msg=hi", {}, "status", value));
}

TEST(FieldReader, SinkStopsTheLine) {
  FieldReader reader;
  for (std::string line : {std::string(R"({"a":1,"b":2,"c":3})"), std::string("a=1 b=2 c=3")}) {
    std::vector<std::string> seen;
    reader.read(line, {}, [&](const Field& f) {
      seen.emplace_back(f.key);
      // False for b ends the line after b itself was recorded, so c is never handed over.
      return f.key != "b";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"})) << line;
  }
}

TEST(FieldReader, ReaderKeepsNothingOfThePreviousLine) {
  // The same reader over lines of every form, a long JSON line between.
  FieldReader reader;
  std::string big = R"({"k":")" + std::string(100'000, 'x') + R"(","n":{"m":"\u0041"}})";
  // Shorter lines follow the 100,000 byte one, and the last has the keys of the first with a plain
  // value in place of the escape, so remains of a longer or decoded line would change the result.
  std::vector<std::string> lines = {R"({"a":{"b":"\u00e9"}})", big, "x=\"q\\\"\"", big,
                                    R"({"a":{"b":"c"}})"};
  for (const std::string& line : lines) {
    std::vector<OwnedField> read;
    reader.read(line, {}, [&](const Field& f) {
      // Key and value are copied inside the sink, so the comparison does not rest on the reader's
      // own buffers after read returns.
      read.push_back({std::string(f.key), std::string(f.value), f.kind});
      return true;
    });
    EXPECT_EQ(read, line_fields(line)) << line.substr(0, 40);
  }
  // The loop only shows that both paths agree; these checks pin what they agree on.
  std::vector<OwnedField> big_fields = line_fields(big);
  ASSERT_EQ(big_fields.size(), 2u);
  EXPECT_EQ(big_fields[0].value.size(), 100'000u);
  EXPECT_EQ(big_fields[1].key, "n.m");
  EXPECT_EQ(big_fields[1].value, "A");
}

}  // namespace
}  // namespace tarnwick
