/*
 * Drives the configuration codec with seeded random input from two sides. One test builds random
 * records, encodes them and expects decoding to return an equal record, then sends the text
 * through the storage map's second quoting. The other feeds damaged encodings and plain random
 * bytes to the decoders, where refusal is fine but an accepted text must survive another encode
 * and decode. The fixture's generators draw from one shared engine, so the order of draws decides
 * the cases that follow.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"
#include "config/config.h"
#include "platform/ron_text.h"
#include "platform/storage.h"

namespace tarnwick {
namespace {

// Seeded so that a failure can be replayed; the seed is printed with it.
class ConfigProperty : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so both tests start at this seed whatever ran
  // before. An added or removed draw shifts the cases after it.
  std::mt19937 rng{20261215};

  // Needs n of at least 1: the distribution requires its lower bound not to exceed its upper.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  char32_t random_code_point() {
    switch (below(6)) {
      case 0:
        return static_cast<char32_t>(below(0x20));  // control characters
      case 1:
        // The literal holds 14 characters, so the index stops at 13 and never picks its
        // terminator.
        return U"\"'\\/(){}[],:#r"[below(14)];
      case 2:
        return static_cast<char32_t>(0x80 + below(0x780));
      case 3: {
        char32_t c = static_cast<char32_t>(0x800 + below(0x10000 - 0x800));
        // Surrogates have no valid UTF-8 form, so this range swaps them for a fixed character.
        return c >= 0xD800 && c <= 0xDFFF ? U'⏺' : c;
      }
      case 4:
        return static_cast<char32_t>(0x10000 + below(0x100000));
      default:
        return static_cast<char32_t>(0x20 + below(0x5F));
    }
  }

  std::string random_text() {
    std::string out;
    for (int n = below(12); n > 0; --n) append_utf8(out, random_code_point());
    return out;
  }

  std::string random_id() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
      // Dashes before digits 8, 12, 16 and 20 give groups of 8-4-4-4-12.
      if (i == 8 || i == 12 || i == 16 || i == 20) id.push_back('-');
      id.push_back(kHex[below(16)]);
    }
    return id;
  }

  AppConfig random_config() {
    static const char* kPatterns[] = {
        "", "a", R"(\d+\s"x")", R"((?i)warn(?-i))", "日本|😀", R"((?P<g>[\\'])\.)"};
    AppConfig config;
    for (int n = below(4); n > 0; --n) {
      SavedSearch s;
      s.id = random_id();
      s.name = random_text();
      s.query = *compile_query(kPatterns[below(6)]);
      // Braced initialisers run left to right, which keeps these four draws in a fixed order;
      // function arguments would not.
      s.color = Rgba{static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(256)),
                     static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(256))};
      s.icon = random_code_point();
      s.default_search = below(2) == 1;
      s.mode = kAllSearchModes[below(3)];
      config.saved_searches.push_back(std::move(s));
    }
    if (below(2)) config.context = random_text();
    if (below(2)) {
      // Present but empty is drawn too, since it must stay distinct from an absent set.
      config.suppress_version_check.emplace();
      for (int n = below(3); n > 0; --n) config.suppress_version_check->insert(random_text());
    }
    config.theme = kAllThemes[below(6)];
    return config;
  }

  std::string mutate(std::string text) {
    static constexpr std::string_view kTokens[] = {
        "(",     ")",    "[",    "]",  "{",  "}",    ",",        ":",    "\"",  "'",    "\\",
        "Some(", "None", "r#\"", "/*", "//", "\xff", "\xe2\x8f", "\\u{", "255", "theme"};
    for (int edits = 1 + below(4); edits > 0 && !text.empty(); --edits) {
      // The loop condition keeps the text non-empty here, as below() needs; a cut at 0 empties it
      // and ends the edits.
      const std::size_t at = static_cast<std::size_t>(below(static_cast<int>(text.size())));
      switch (below(5)) {
        case 0:
          text.erase(at, 1 + below(8));
          break;
        case 1:
          text.insert(at, kTokens[below(std::size(kTokens))]);
          break;
        case 2:
          text[at] = static_cast<char>(below(256));
          break;
        case 3:
          text.resize(at);
          break;
        default:
          text.insert(at, text.substr(at, below(20)));
          break;
      }
    }
    return text;
  }
};

TEST_F(ConfigProperty, DecodingAnEncodedRecordGivesItBack) {
  for (int i = 0; i < 2000; ++i) {
    const AppConfig config = random_config();
    const std::string text = encode_config(config);
    auto decoded = decode_config(text);
    ASSERT_TRUE(decoded.has_value()) << "case " << i << ": " << text << "\n"
                                     << decoded.error().what();
    ASSERT_EQ(*decoded, config) << "case " << i << ": " << text;

    // The storage file wraps the text in a second level of quoting.
    auto map = decode_storage_map(encode_storage_map({{"config", text}}));
    ASSERT_TRUE(map.has_value()) << text;
    ASSERT_EQ(map->at("config"), text);
  }
}

TEST_F(ConfigProperty, MutatedAndRandomTextsNeverBreakTheDecoders) {
  std::size_t decoded_count = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    if (i % 5 == 0) {
      for (int n = below(64); n > 0; --n) text.push_back(static_cast<char>(below(256)));
    } else {
      text = mutate(encode_config(random_config()));
    }
    auto decoded = decode_config(text);
    if (decoded) {
      ++decoded_count;
      // Whatever was accepted is a record that writes and reads back the same.
      auto again = decode_config(encode_config(*decoded));
      ASSERT_TRUE(again.has_value()) << text;
      ASSERT_EQ(*again, *decoded) << text;
    }
    (void)decode_storage_map(text);
    (void)decode_storage_map("{\"config\":" + text + "}");
  }
  // Some mutations (a changed byte inside a name) keep the text valid.
  EXPECT_GT(decoded_count, 0u);
}

}  // namespace
}  // namespace tarnwick
