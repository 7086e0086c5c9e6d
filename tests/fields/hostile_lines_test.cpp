// Lines made to hurt: their cost stays linear and bounded, what is drawn of
// them is safe, and matching sees them whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fields/field_filter.h"
#include "fields/field_reader.h"
#include "fields/field_stats.h"
#include "fields/field_text.h"

namespace tarnwick {
namespace {

bool valid_utf8(std::string_view s) {
  // The loop header has no step: the character's length is the step, and the return on 0 is also
  // what keeps the loop from standing still.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_char_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

TEST(HostileLines, TenThousandFields) {
  std::string json = "{", pairs;
  for (int i = 0; i < 10'000; ++i) {
    // Nested objects here and dotted keys below have to yield the same names, f0.v to f9999.v.
    json += (i ? ",\"f" : "\"f") + std::to_string(i) + "\":{\"v\":" + std::to_string(i) + "}";
    pairs += "f" + std::to_string(i) + ".v=" + std::to_string(i) + " ";
  }
  json += "}";
  FieldReader reader;
  for (const std::string& line : {json, pairs}) {
    const auto fields = line_fields(line);
    ASSERT_EQ(fields.size(), 10'000u) << line.substr(0, 20);
    EXPECT_EQ(fields.front().key, "f0.v");
    EXPECT_EQ(fields.back().key, "f9999.v");
    EXPECT_EQ(fields.back().value, "9999");
    // The filter needs the last field and the first, so a reader that gave up part way along the
    // line would not match.
    EXPECT_TRUE(FieldFilter::compile("f9999.v=9999 f0.v<1").matches(line, {}, reader));
    EXPECT_FALSE(FieldFilter::compile("f9999.v=9998").matches(line, {}, reader));
  }
}

TEST(HostileLines, AMegabyteKey) {
  const std::string key(1 << 20, 'k');
  FieldReader reader;
  FieldStats stats;
  for (const std::string& line : {"{\"" + key + "\":1}", key + "=1"}) {
    const auto fields = line_fields(line);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].key, key);
    EXPECT_TRUE(FieldFilter::compile("has:" + key).matches(line, {}, reader));
    // A name one byte shorter than the 1,048,576 of the key must not match, even though it is the
    // key's own tail.
    EXPECT_FALSE(FieldFilter::compile("has:" + key.substr(1)).matches(line, {}, reader));
    stats.add_line(line, {}, reader);
  }
  const std::string shown = shown_field_text(key, kMaxShownKeyBytes);
  // The three bytes on top are the ellipsis, E2 80 A6 in UTF-8.
  EXPECT_LE(shown.size(), kMaxShownKeyBytes + 3);
  EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6"));
  // Counted as one field, kept cut, still known by its whole name.
  const FieldList list = stats.list();
  ASSERT_EQ(list.fields.size(), 1u);
  EXPECT_EQ(list.fields[0].lines, 2u);
  EXPECT_TRUE(list.fields[0].cut);
  EXPECT_EQ(list.fields[0].key.size(), CountedTexts::kStoredBytes);
  const FieldNames names = stats.names();
  EXPECT_TRUE(names.complete);
  EXPECT_TRUE(names.contains(key));
  EXPECT_TRUE(FieldFilter::compile("has:" + key, &names).messages().empty());
}

std::string nested(std::size_t depth, const std::string& key, char open, char close,
                   const std::string& inner) {
  std::string s;
  // nested(2, "a", '{', '}', "1") gives {"a":{"a":1}}; for brackets the key is not used.
  for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"" + key + "\":" : "[";
  s += inner;
  s += std::string(depth, close);
  return s;
}

TEST(HostileLines, DeepJsonIsOneFieldBelowThePathDepth) {
  std::string path = "a";
  for (std::size_t i = 1; i < kMaxFieldPathDepth; ++i) path += ".a";
  // At 200,000 levels a reader that called itself for each one would risk running out of stack.
  for (std::size_t depth : {1'000u, 200'000u}) {
    const std::string line = nested(depth, "a", '{', '}', "1");
    const auto fields = line_fields(line);
    ASSERT_EQ(fields.size(), 1u) << depth;
    EXPECT_EQ(fields[0].key, path);
    EXPECT_EQ(fields[0].kind, ValueKind::Object);
    // The value is the text from the first object not read as a path ({"a": is 5 bytes).
    const std::size_t from = kMaxFieldPathDepth * 5;
    // The last kMaxFieldPathDepth braces close objects that are part of the path, so they are cut
    // off too. EXPECT_TRUE on the comparison keeps a very long value out of the failure message.
    EXPECT_TRUE(fields[0].value == line.substr(from, line.size() - from - kMaxFieldPathDepth));
    // One bracket short is no JSON at all.
    EXPECT_TRUE(line_fields(line.substr(0, line.size() - 1)).empty());
  }
  const std::string arrays = "{\"a\":" + nested(100'000, "", '[', ']', "") + "}";
  const auto fields = line_fields(arrays);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].kind, ValueKind::Array);
  // The text is kept whole: 100,000 opening and 100,000 closing brackets.
  EXPECT_EQ(fields[0].value.size(), 200'000u);
}

TEST(HostileLines, LongNamesStopThePathNotTheMatch) {
  const std::string k(100, 'k');
  const std::string line = nested(5, k, '{', '}', "{\"x\":1}");
  const auto fields = line_fields(line);
  ASSERT_EQ(fields.size(), 1u);
  // Two names fit below the path's bound; the third object is text.
  EXPECT_EQ(fields[0].key, k + "." + k + "." + k);
  // Three names and two dots make 302 bytes; the path may exceed the bound by at most the one name
  // that crosses it.
  EXPECT_LE(fields[0].key.size(), kMaxFieldPathBytes + k.size());
  FieldReader reader;
  EXPECT_TRUE(
      FieldFilter::compile(k + "." + k + "." + k + "~\"x\\\":1\"").matches(line, {}, reader));
}

TEST(HostileLines, InvalidUtf8InKeysIsShownSafelyAndMatchedAsBytes) {
  FieldReader reader;
  for (const std::string& line :
       {std::string("{\"k\xff\xfe\":\"v\xc3\",\"ok\":1}"), std::string("k\xff\xfe=v\xc3 ok=1")}) {
    const auto fields = line_fields(line);
    ASSERT_EQ(fields.size(), 2u) << line;
    EXPECT_EQ(fields[0].key, "k\xff\xfe");
    EXPECT_EQ(fields[0].value, "v\xc3");
    const std::string shown = shown_field_text(fields[0].key, kMaxShownKeyBytes);
    // Neither FF nor FE can occur in UTF-8, so each becomes a U+FFFD of its own.
    EXPECT_EQ(shown, "k\xEF\xBF\xBD\xEF\xBF\xBD");
    // The value menu's term is UTF-8 text that still names these bytes.
    const std::string values[] = {fields[0].value};
    const std::string term = term_text(fields[0].key, TermOp::Equal, values);
    // The term has to be valid text and yet match the raw bytes, so the invalid ones must be
    // spelled in another way.
    EXPECT_TRUE(valid_utf8(term)) << term;
    EXPECT_TRUE(FieldFilter::compile(term).matches(line, {}, reader)) << term;
  }
  EXPECT_EQ(shown_field_text("a\x1b[31mb\n", 64), "a\\u001b[31mb\\n");
}

TEST(HostileLines, NoPrefixOfAJsonLineIsJson) {
  const std::string line =
      R"({"msg":"caf\u00e9 \"q\"","n":-1.5e3,"a":[1,{"b":null}],"o":{"p":{"q":true}},"e":{}})";
  FieldReader reader;
  // The whole line has to be JSON first, or the loop below would prove nothing.
  ASSERT_EQ(reader.read(line, {}, [&](const Field&) { return true; }), LineForm::Json);
  for (std::size_t n = 0; n < line.size(); ++n) {
    const LineForm form =
        reader.read(std::string_view(line).substr(0, n), {}, [](const Field&) { return true; });
    // Only Json is ruled out; which other form a cut line gets is left open.
    EXPECT_NE(form, LineForm::Json) << line.substr(0, n);
  }
}

}  // namespace
}  // namespace tarnwick
