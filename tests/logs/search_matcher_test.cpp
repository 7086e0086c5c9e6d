#include "logs/search_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "logs/search_svc.h"

namespace tarnwick {
namespace {

// RE2 is the definition of a match: the collector's matcher (one RE2::Set pass
// for many searches, single regexes otherwise) must give every search's own
// RE2 answer for every line.

const std::vector<std::string>& pattern_corpus() {
  static const std::vector<std::string> patterns = {
      // literals and escapes
      "error", "ERROR", "a.b", "x", "\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", R"(\.)", R"(\[warn\])",
      R"(a\+b)", R"(\t)", R"(\v)", R"(a\-b)", "]", "}", "a}", "x@y",
      // the default searches and the toolbar's case-insensitive form
      R"(.*\s((?i)error|fatal|failed(?-i))\s.*)", R"(.*\s((?i)warn(?-i))\s.*)",
      "(?i)connection refused", "(?i)GET /api",
      // case folding, Kelvin sign and long s included
      "(?i)error", "(?i)k", "(?i)s", "(?i)K", "(?i)kelvin", "(?i)[k]", "(?i)[a-z]+x", "(?i)[^k]",
      "(?i)[^a]", R"((?i)\w)", R"((?i)\W)", R"((?i)[\W])", "(?i)\xc3\xa9",
      "(?i)stra\xc3\x9f"
      "e",
      "(?i:ab)c", "a(?i)b|c", "((?i)x)y", "(?i)x(?-i)y", "(?i)[s-t]", "(?i)[^s-t]", "(?i)_",
      R"((?i)\d)", "(?i)[0-9k]",
      // anchors
      "^abc", "abc$", "^$", "^a|b$", R"(\Aab)", R"(ab\z)", "(?m)^abc", "(?m)abc$", "^", "$", "a$b",
      "(?m)^", R"(^\s*$)", "^.", ".$", "(?m:x)^a",
      // Unicode classes and what stays with RE2
      R"(\pL+)", R"(\p{Greek})", R"(\PL)", "[\xc3\xa0-\xc3\xbf]", R"([^\x{100}])", R"(\x41)",
      R"(\C)", R"(\Qa.b\E)", "[[:alpha:]]", R"(\bword\b)", R"(\Bx)", R"(a\b)",
      // alternations
      "foo|bar|baz", "a|", "|a", "(a|b)c", "(?:x|yz)+", "(?P<name>ab|cd)e",
      // repetitions
      "a{3}", "a{2,}", "a{2,4}b", "(ab){2}", "a{0}b", "a{,3}", "x*", "x+?", "(?U)a+b", ".{5}",
      ".{3,}x", "[0-9]{4}-[0-9]{2}", "a{2}?", "(?:a?){3}b", "a{1000}",
      // dot, negated and Perl classes
      ".", "a.c", "(?s)a.c", "[^a]", R"([^\n]x)", R"(\D)", R"(\S+)", R"(\s)", R"(\d+)",
      R"(\w+@\w+)", "a[^b]c", R"([^\s]{2})", "(?s).",
      // classes
      "[]a]", "[a-]", "[-a]", R"([a\-z])", R"([\d\s])", R"([^\d])", R"([\w.-]+)", "[\xc3\xa9]",
      "[\xc3\xa9\xc3\xa8]", "[^\xc3\xa9]", "[^]a]", R"([\]])", R"([a-c\d])"};
  return patterns;
}

const std::vector<std::string>& line_corpus() {
  static const std::vector<std::string> lines = {
      "",
      "error",
      "ERROR: x",
      "an Error here",
      "K",
      "k",
      "\xe2\x84\xaa",
      "\xc5\xbf",
      "S",
      "s",
      "kelvin",
      "\xe2\x84\xaa"
      "elvin",
      "stra\xc3\x9f"
      "e",
      "STRASSE",
      "abc",
      "xabc",
      "abcx",
      "ab\nc",
      "a\nb",
      "\n",
      "abc\n",
      "\nabc",
      "a",
      "aaa",
      "aaaa",
      "ab",
      "abab",
      "a\xc3\xa9"
      "b",
      "a\xff"
      "b",
      "a\xc3"
      "b",
      "\xe0\x80\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
      "\xc3\xa9",
      "\xc3\x89",
      "word",
      "a word here",
      "swordfish",
      "2024-03-01",
      "x@y",
      "foo",
      "bar",
      "baz",
      "c",
      "bc",
      "xyz",
      "yzyz",
      "\t",
      " ",
      "\v",
      "\r",
      "123",
      "12345",
      "a-b",
      "a+b",
      "a.b",
      "axb",
      "[warn] x",
      "a warn b",
      "x}",
      "2024-03-01T00:00:01.123000000Z INFO request handled path=/api/v1/orders/7 status=200",
      "2024-03-01T00:00:01.123000000Z ERROR upstream call failed retry=3",
      " connection REFUSED by peer",
      "GET /API/v1",
      "\xc4\xb1",
      "\xc4\xb0",
      "\xce\xb1\xce\xb2",
      "\xc4\x80",
      "\xc4\x81",
      "_",
      "a_b",
      "ab cd",
      "cde",
      "abe",
      "x y",
      "xY",
      "XY",
      "Xy",
      std::string("a\0b", 3),
      std::string(1000, 'a'),
      std::string(999, 'a') + "b"};
  return lines;
}

bool re2_says(const re2::RE2& re, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

TEST(SearchMatcherDifferential, EveryPatternAgreesWithRe2OnEveryLine) {
  std::vector<std::shared_ptr<const re2::RE2>> compiled;
  for (const auto& p : pattern_corpus()) {
    auto re = compile_search_pattern(p);
    if (re) compiled.push_back(*re);
  }
  ASSERT_GT(compiled.size(), 100u);
  // A case-insensitive compile option cannot share the others' set.
  re2::RE2::Options caseless;
  caseless.set_case_sensitive(false);
  compiled.insert(compiled.begin() + 3, std::make_shared<const re2::RE2>("kelvin", caseless));
  for (const auto& re : compiled) {
    SearchMatcher alone({{5, re}});
    for (const auto& line : line_corpus()) {
      ASSERT_EQ(alone.match(line) != 0, re2_says(*re, line))
          << "pattern " << re->pattern() << " on \"" << line << "\"";
    }
  }

  // The same patterns 32 at a time, one set each, slots in reverse.
  for (std::size_t first = 0; first < compiled.size(); first += kSearchSlots) {
    std::vector<SearchMatcher::Entry> entries;
    for (unsigned slot = 0; slot < kSearchSlots && first + slot < compiled.size(); ++slot)
      entries.push_back({kSearchSlots - 1 - slot, compiled[first + slot]});
    SearchMatcher together(entries);
    if (entries.size() > 2) {
      EXPECT_NE(together.in_set(), 0u);
    }
    for (const auto& line : line_corpus()) {
      MatchMask expected = 0;
      for (const auto& e : entries)
        if (re2_says(*e.query, line)) expected |= MatchMask{1} << e.slot;
      ASSERT_EQ(together.match(line), expected) << "on \"" << line << "\"";
    }
  }
}

// Lines of ASCII are judged by the literal pieces a match needs before any
// regex runs: every piece at every offset of the vector widths, in any case,
// next to every kind of space, cut short, and in lines that hold non-ASCII too.
TEST(SearchMatcherDifferential, LinesJudgedByTheirLiteralPiecesAgreeWithRe2) {
  const std::vector<std::string> patterns = {R"(.*\s((?i)error|fatal|failed(?-i))\s.*)",
                                             R"(.*\s((?i)warn(?-i))\s.*)",
                                             "(?i)connection refused",
                                             "error",
                                             "Error|Fatal",
                                             "(?i)kelvin",
                                             "(?i)stra\xc3\x9f"
                                             "e",
                                             "timeout.*retry",
                                             "[ab]cd",
                                             R"((?i)\bfailed\b)",
                                             R"(x\d+y)",
                                             "(?i)sk"};
  std::vector<std::shared_ptr<const re2::RE2>> compiled;
  for (const auto& p : patterns) compiled.push_back(*compile_search_pattern(p));
  EXPECT_TRUE(SearchMatcher({{0, compiled[0]}}).prefiltered());
  EXPECT_TRUE(SearchMatcher({{0, compiled[0]}, {1, compiled[1]}}).prefiltered());

  std::vector<std::string> lines;
  for (const char* word : {"error", "ERROR", "Error", "fatal", "failed", "FAILED", "warn",
                           "connection refused", "CONNECTION Refused", "kelvin",
                           "\xe2\x84\xaa"
                           "elvin",
                           "strasse",
                           "STRA\xc3\x9f"
                           "E",
                           "acd", "timeout then retry", "x12y", "\xc5\xbfk", "errorr",
                           // A piece's rarest two bytes ("rr", "fa") with the rest
                           // of it cut off by the line's end.
                           "err", "fa", "wa", "connection ref"}) {
    // Past two 32-byte steps, so that every piece crosses each kind of block
    // edge, the last block's overlap included.
    for (std::size_t offset = 0; offset <= 72; ++offset) {
      for (const char* space : {" ", "\t", "\n", "\r", "\v", "-", ","}) {
        const std::string body = std::string(offset, 'x') + space + word + space + "tail";
        lines.push_back(body);
        lines.push_back(body + "\xc3\xa9");
        lines.push_back(std::string(offset, 'x') + word);
      }
    }
  }
  for (const auto vectors : {SearchMatcher::Vectors::kBest, SearchMatcher::Vectors::kNarrow}) {
    SCOPED_TRACE(vectors == SearchMatcher::Vectors::kBest ? "widest vectors" : "16-byte vectors");
    std::vector<SearchMatcher::Entry> all;
    std::vector<std::unique_ptr<SearchMatcher>> alone;
    for (unsigned i = 0; i < compiled.size(); ++i) {
      all.push_back({i, compiled[i]});
      alone.push_back(std::make_unique<SearchMatcher>(
          std::vector<SearchMatcher::Entry>{{0, compiled[i]}}, vectors));
    }
    SearchMatcher together(all, vectors);
    for (const auto& line : lines) {
      // In a buffer of its own size: a look past the line's end is a
      // sanitizer's report.
      const std::vector<char> exact(line.begin(), line.end());
      const std::string_view text(exact.data(), exact.size());
      MatchMask expected = 0;
      for (unsigned i = 0; i < compiled.size(); ++i) {
        const bool says = re2_says(*compiled[i], line);
        if (says) expected |= MatchMask{1} << i;
        ASSERT_EQ(alone[i]->match(text) != 0, says)
            << "pattern " << compiled[i]->pattern() << " on \"" << line << "\"";
      }
      ASSERT_EQ(together.match(text), expected) << "on \"" << line << "\"";
    }
  }
}

// Invalid patterns never reach a matcher: they make no search.
TEST(SearchMatcherDifferential, InvalidPatternsAreRefused) {
  for (const char* p : {"[unclosed", "(", "a**", "x{2,1}", "\\", "(?P<n>", R"(\8)", "a)", "(?z)"}) {
    EXPECT_FALSE(compile_search_pattern(p)) << p;
    EXPECT_FALSE(make_search(p, "s", Rgba{}, kSearchIcon, random_uuid_v4())) << p;
  }
}

// Random patterns from the pieces that matter (folding, classes, dots, anchors,
// repetitions, alternations) over random lines of the bytes that matter (case
// pairs, the Kelvin sign, the long s, line feeds, invalid UTF-8).
TEST(SearchMatcherDifferential, RandomPatternsAgreeWithRe2OnRandomLines) {
  const std::vector<std::string> atoms = {"a",
                                          "b",
                                          "k",
                                          "s",
                                          "\xc3\xa9",
                                          R"(\d)",
                                          R"(\s)",
                                          R"(\w)",
                                          R"(\W)",
                                          R"(\D)",
                                          R"(\S)",
                                          ".",
                                          "[ab]",
                                          "[^a]",
                                          "[a-c]",
                                          R"([^\s])",
                                          "[k-s]",
                                          "[^k]",
                                          "(?i)",
                                          "(?-i)",
                                          "(?s)",
                                          "^",
                                          "$",
                                          "K",
                                          R"(\.)",
                                          "[\xc3\xa9"
                                          "b]",
                                          "_"};
  const std::vector<std::string> quantifiers = {"", "", "", "*", "+", "?", "{2}", "{1,3}", "{2,}"};
  const std::vector<std::string> bytes = {
      "a",        "b",        "A",        "B", "K",  "k",  "S", "s", "\xe2\x84\xaa",
      "\xc5\xbf", "\xc3\xa9", "\xc3\x89", " ", "\n", "\t", "1", "_", "\xff",
      "\xc3",     ".",        "x"};
  std::mt19937 rng(20240301);
  auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
  // Short lines, and long ones whose bytes cross the vector widths (16 to 64).
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    std::string line;
    const int len = i < 40 ? static_cast<int>(rng() % 9) : static_cast<int>(rng() % 150);
    for (int j = 0; j < len; ++j) line += i < 50 || j % 9 == 0 ? pick(bytes) : "x";
    lines.push_back(line);
  }
  // Patterns go through the matcher 20 at a time, as a busy tab's searches do.
  std::vector<std::shared_ptr<const re2::RE2>> group;
  int compared = 0;
  auto check_group =
      [&] {
        std::vector<SearchMatcher::Entry> entries;
        for (unsigned i = 0; i < group.size(); ++i) entries.push_back({i, group[i]});
        SearchMatcher m(entries);
        for (const auto& line : lines) {
          MatchMask expected = 0;
          for (unsigned i = 0; i < group.size(); ++i)
            if (re2_says(*group[i], line)) expected |= MatchMask{1} << i;
          const MatchMask got = m.match(line);
          ASSERT_EQ(got, expected)
              << "first differing pattern "
              << group[static_cast<unsigned>(__builtin_ctz(got ^ expected))]->pattern() << " on \""
              << line << "\"";
        }
        group.clear();
      };
  for (int i = 0; i < 2500; ++i) {
    std::string pattern;
    const int pieces = 1 + static_cast<int>(rng() % 4);
    for (int j = 0; j < pieces; ++j) {
      std::string atom = pick(atoms);
      if (rng() % 5 == 0) atom = "(" + atom + "|" + pick(atoms) + ")";
      const std::string q = pick(quantifiers);
      if (!q.empty() && atom.front() != '(' && atom != "^" && atom != "$") atom += q;
      pattern += atom;
    }
    auto re = compile_search_pattern(pattern);
    if (!re) continue;
    ++compared;
    group.push_back(*re);
    if (group.size() == 20) check_group();
    if (HasFatalFailure()) return;
  }
  check_group();
  EXPECT_GT(compared, 2000);
}

}  // namespace
}  // namespace tarnwick
