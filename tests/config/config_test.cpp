/*
 * Pins down how the configuration is written, read, refused and recovered. Exact-text tests fix
 * the stored form byte for byte, round trips check that encoding and decoding undo each other, and
 * a table of faulty texts checks that a single fault refuses the whole record with a telling
 * message. The storage tests run load_config and save_config over an in-memory store: a text that
 * can't be decoded must be copied to another key while loading, because the next save overwrites
 * the "config" key.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "config/config.h"
#include "platform/diagnostic_log.h"
#include "platform/storage.h"
#include "platform/uuid.h"

namespace tarnwick {
namespace {

// Written in lower case with letters in it, so that the lenient test can pass the upper-case
// spelling and see it folded to this one.
constexpr const char* kId1 = "5b0c2f4e-8a1d-4c3b-9e7f-0123456789ab";
constexpr const char* kId2 = "00000000-0000-4000-8000-000000000002";

// The pattern must compile, as the result is dereferenced unchecked. Mode and editing keep their
// defaults; tests that need another mode set it afterwards.
SavedSearch search(std::string id, std::string name, std::string pattern, Rgba color, char32_t icon,
                   bool is_default) {
  SavedSearch s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.query = *compile_query(pattern);
  s.color = color;
  s.icon = icon;
  s.default_search = is_default;
  return s;
}

// A stored search with every field, for texts built by hand.
std::string stored_search(std::string_view fields_before = "", std::string_view fields_after = "") {
  // Text put before the id must end with a comma and text put after the default flag must begin
  // with one, as in "mode:Hide," and ",mode:Hide". With neither, the record has no mode field.
  return fmt::format(
      R"#(({}id:"{}",name:"n",query:"a",color:((1,2,3,4)),icon:'x',default:false{}))#",
      fields_before, kId1, fields_after);
}

TEST(Config, FirstSaveStoresTheDefaultsInStoredOrder) {
  MemoryStorage storage;
  const AppConfig config = load_config(&storage);
  ASSERT_EQ(config.saved_searches.size(), 2u);
  const std::string& id1 = config.saved_searches[0].id;
  const std::string& id2 = config.saved_searches[1].id;
  EXPECT_NE(id1, id2);
  // Index 14 follows two groups and two dashes (8+1+4+1), so it is the UUID's version digit: 4
  // means a random one.
  EXPECT_EQ(id1[14], '4');
  EXPECT_EQ(normalize_uuid(id1), id1);

  save_config(config, storage);
  // The expected text is raw, so each \\s is two backslashes as stored: the encoder doubles the
  // pattern's single one. Neither editing nor max_log_streams appears, the latter because it still
  // has its default.
  const std::string expected = fmt::format(
      R"#((saved_searches:[(id:"{}",name:"Errors",query:"(?:^|.*\\s)((?i)error|fatal|failed(?-i))\\s.*",)#"
      R"#(color:((255,0,0,255)),icon:'⏺',default:true,mode:Highlight),)#"
      R"#((id:"{}",name:"Warnings",query:"(?:^|.*\\s)((?i)warn(?-i))\\s.*",)#"
      R"#(color:((207,111,57,255)),icon:'⏺',default:false,mode:Highlight)],)#"
      R"#(context:None,suppress_version_check:None,theme:Light,local_time:false))#",
      id1, id2);
  EXPECT_EQ(storage.get_string("config"), expected);
  // Neither loading from an empty store nor saving may leave a second key behind, such as a copy
  // of an unreadable text.
  EXPECT_EQ(storage.values().size(), 1u);
  EXPECT_FALSE(config.saved_searches[0].editing);

  // Fresh ids on every start.
  EXPECT_NE(default_config().saved_searches[0].id, id1);
  // Loading without a storage is allowed and gives the defaults.
  EXPECT_EQ(load_config(nullptr).theme, Theme::Light);
}

// Searches see a line's shown text, without its time prefix: the default
// searches must still take a word at the start of it. The old default texts,
// kept by users who never changed them, are read as today's.
TEST(Config, DefaultSearchesTakeTheWordAtTheStartOfTheShownText) {
  // The word needs the line start or whitespace before it and whitespace after it. "got an error"
  // ends too early, "Error:" is followed by a colon, "warning" runs on after warn, and "terror"
  // has a letter in front. "job 3 Failed twice" meets both conditions and shows that case is
  // ignored.
  struct Case {
    const char* text;
    bool error;
    bool warning;
  };
  const Case cases[] = {
      {"ERROR connection refused", true, false},
      {"job 3 Failed twice", true, false},
      {"got an error", false, false},
      {"Error: quota exceeded", false, false},
      {"WARN disk 91% full", false, true},
      {"a warning here", false, false},
      {"terror and fatalism", false, false},
  };
  // These patterns begin with .*\\s and have no line-start alternative, so by themselves they
  // would miss "ERROR connection refused".
  const std::string old_text =
      R"#((saved_searches:[(id:"00000000-0000-4000-8000-000000000001",name:"Errors",)#"
      R"#(query:".*\\s((?i)error|fatal|failed(?-i))\\s.*",color:((255,0,0,255)),icon:'⏺',)#"
      R"#(default:true,mode:Highlight),(id:"00000000-0000-4000-8000-000000000002",)#"
      R"#(name:"Warnings",query:".*\\s((?i)warn(?-i))\\s.*",color:((207,111,57,255)),)#"
      R"#(icon:'⏺',default:false,mode:Highlight)],context:None,theme:Light))#";
  auto stored = decode_config(old_text);
  ASSERT_TRUE(stored) << stored.error().message;
  for (const AppConfig& config : {default_config(), *stored}) {
    ASSERT_EQ(config.saved_searches.size(), 2u);
    // For the stored record this shows the replacement: decoding gives the current pattern in
    // place of the old text, and the cases below then hold for both configurations.
    EXPECT_EQ(config.saved_searches[0].query->pattern(), kErrorsQuery);
    EXPECT_EQ(config.saved_searches[1].query->pattern(), kWarningsQuery);
    for (const Case& c : cases) {
      EXPECT_EQ(RE2::PartialMatch(c.text, *config.saved_searches[0].query), c.error) << c.text;
      EXPECT_EQ(RE2::PartialMatch(c.text, *config.saved_searches[1].query), c.warning) << c.text;
    }
  }
  // A pattern the user wrote is theirs, even one close to a default.
  auto own = decode_config(std::string(old_text).replace(old_text.find("error|"), 6, "errors|"));
  ASSERT_TRUE(own);
  // One added letter is enough to keep the pattern as written, so the replacement goes by the
  // exact text. Only the doubled backslashes have become single ones.
  EXPECT_EQ(own->saved_searches[0].query->pattern(), R"(.*\s((?i)errors|fatal|failed(?-i))\s.*)");
}

TEST(Config, RoundTripsTrickyValues) {
  // The text with the NUL needs its explicit length, since construction from a plain literal would
  // stop at the first NUL. Ten counts the nine characters written and the literal's terminator, so
  // that text ends in a NUL too.
  const std::vector<std::string> texts = {
      "",
      R"(say "hi")",
      R"(back\slash\\double)",
      "line\nbreak\r\ttab",
      std::string("nul\0and\x1b\x7f", 10),
      "grüße 日本 😀 ⏺",
      "'single'",
      R"(\u{41} is not an escape here)",
  };
  std::vector<AppConfig> configs;
  // Each text goes through three places with the same quoting: a name, an optional and a set
  // element. For the empty text, the context must come back as present but empty, not as absent.
  for (const auto& text : texts) {
    AppConfig config;
    config.saved_searches.push_back(search(kId1, text, "x", Rgba{0, 0, 0, 0}, U'⏺', false));
    config.context = text;
    config.suppress_version_check = std::set<std::string>{text, "0.5.0"};
    configs.push_back(config);
  }
  // Quotes, the backslash, the newline and NUL are the icons most likely to clash with the quoting
  // of a character; the rest cover one to four UTF-8 bytes.
  const char32_t icons[] = {U'⏺', U'\'', U'\\', U'"', U'a', U'😀', U'\n', U'\0', U'\u00e9'};
  for (char32_t icon : icons) {
    AppConfig config;
    config.saved_searches.push_back(search(kId1, "n", "x", Rgba{255, 255, 255, 255}, icon, true));
    configs.push_back(config);
  }
  for (Theme theme : kAllThemes) {
    AppConfig config;
    config.theme = theme;
    config.context = "prod";
    // An empty set must not come back as an absent one.
    config.suppress_version_check = std::set<std::string>{};
    configs.push_back(config);
  }
  AppConfig several;
  several.saved_searches = {
      search(kId1, "Errors", std::string(kErrorsQuery), {255, 0, 0, 255}, U'⏺', true),
      search(kId2, "Named", R"((?P<level>WARN|INFO)\s"quoted"\\)", {207, 111, 57, 128}, U'🔎',
             false),
  };
  configs.push_back(several);
  for (SearchMode mode : kAllSearchModes) {
    AppConfig config;
    config.saved_searches.push_back(search(kId1, "n", "x", Rgba{1, 2, 3, 4}, U'⏺', false));
    config.saved_searches[0].mode = mode;
    configs.push_back(config);
  }
  // One and the upper bound are the accepted extremes, and the default plus one is the nearest
  // value above the one that is left out of the text. The default itself is covered by the plain
  // AppConfig below.
  for (std::uint32_t streams : {1u, 50u, kDefaultLogStreamsPerTab + 1, kMostLogStreamsPerTab}) {
    AppConfig config;
    config.max_log_streams = streams;
    configs.push_back(config);
  }
  configs.push_back(AppConfig{});
  configs.push_back(default_config());

  for (const auto& config : configs) {
    const std::string text = encode_config(config);
    auto decoded = decode_config(text);
    ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error().what();
    EXPECT_EQ(*decoded, config) << text;
    // Equal records alone would allow two spellings of one value; this also requires that the
    // second encoding repeats the first byte for byte.
    EXPECT_EQ(encode_config(*decoded), text);
  }
}

TEST(Config, WritesValuesInTheirStoredForm) {
  AppConfig config;
  config.saved_searches.push_back(
      search(kId1, "a\"b\\c\nd", R"(\d+)", Rgba{207, 111, 57, 255}, U'\'', false));
  config.saved_searches[0].mode = SearchMode::Hide;
  config.context = "prod";
  // Given in descending order on purpose: the set sorts its elements, so the text lists 0.4.0
  // first.
  config.suppress_version_check = std::set<std::string>{"0.5.0", "0.4.0"};
  config.theme = Theme::Macchiato;
  config.local_time = true;
  // The raw literal shows the stored bytes: the newline in the name is a backslash and an n, and
  // the single-quote icon is escaped inside its own quotes.
  EXPECT_EQ(encode_config(config),
            fmt::format(R"#((saved_searches:[(id:"{}",name:"a\"b\\c\nd",query:"\\d+",)#"
                        R"#(color:((207,111,57,255)),icon:'\'',default:false,mode:Hide)],)#"
                        R"#(context:Some("prod"),)#"
                        R"#(suppress_version_check:Some(["0.4.0","0.5.0"]),theme:Macchiato,)#"
                        R"#(local_time:true))#",
                        kId1));
  EXPECT_EQ(decode_config(encode_config(config)), config);
}

// The limit is stored only once chosen; a text that asks for no stream at all,
// or for more than the bound, is not a configuration.
TEST(Config, LogStreamsPerTabStoredWhenChosenAndBounded) {
  AppConfig config;
  EXPECT_EQ(encode_config(config).find("max_log_streams"), std::string::npos);
  config.max_log_streams = 40;
  // Checked at the end of the text, because the field comes last, after local_time, when it is
  // written at all.
  EXPECT_TRUE(encode_config(config).ends_with(",local_time:false,max_log_streams:40)"))
      << encode_config(config);
  // Left open after the colon, so each case supplies the number and the closing parenthesis.
  const std::string base = "(saved_searches:[],theme:Light,max_log_streams:";
  EXPECT_EQ(decode_config(base + "7)")->max_log_streams, 7u);
  EXPECT_EQ(decode_config("(saved_searches:[],theme:Light)")->max_log_streams,
            kDefaultLogStreamsPerTab);
  // With the round trip of 1 elsewhere, refusing 0 fixes the lower limit from both sides. The last
  // two are not unsigned integers at all.
  for (const char* bad : {"0)", "100001)", "-1)", "many)"})
    EXPECT_FALSE(decode_config(base + bad)) << bad;
}

TEST(Config, ReadsTheLenientForms) {
  const std::string text = fmt::format(
      "AppConfig( // written by hand\n"
      "  theme : Mocha,\n"
      "  unknown_list: [1, (a: 2), {{\"k\": Some(\"v\")}}],\n"
      "  saved_searches: [\n"
      "    SavedSearch(default: true, icon: '\\u{{23fa}}', editing: true,\n"
      "      color: Color32((1, 2, 3, 4,),), query: r\"\\d\", name: \"N\",\n"
      "      id: \"{}\", extra: 1.5e3),\n"
      "  ],\n"
      "  other: Some(Name(x: \"y\")),\n"
      ")\n",
      "5B0C2F4E-8A1D-4C3B-9E7F-0123456789AB");
  auto decoded = decode_config(text);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().what();
  EXPECT_EQ(decoded->theme, Theme::Mocha);
  EXPECT_FALSE(decoded->local_time);  // text from before the choice: UTC
  EXPECT_EQ(decoded->context, std::nullopt);
  EXPECT_EQ(decoded->suppress_version_check, std::nullopt);
  ASSERT_EQ(decoded->saved_searches.size(), 1u);
  const SavedSearch& s = decoded->saved_searches[0];
  // The upper-case id comes back in lower case.
  EXPECT_EQ(s.id, kId1);
  EXPECT_EQ(s.name, "N");
  // The text has r"\d", and a raw string keeps its backslash as it is; in an ordinary string it
  // would have to be doubled.
  EXPECT_EQ(s.query->pattern(), R"(\d)");
  EXPECT_EQ(s.color, (Rgba{1, 2, 3, 4}));
  EXPECT_EQ(s.icon, U'⏺');
  EXPECT_TRUE(s.default_search);
  // The text says editing: true, yet the flag is not taken over from it.
  EXPECT_FALSE(s.editing);

  // The unknown fields are gone at the next save.
  const std::string saved = encode_config(*decoded);
  EXPECT_EQ(saved.find("unknown_list"), std::string::npos);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_EQ(saved.find("editing"), std::string::npos);
}

TEST(Config, RefusesTheWholeTextOnAnyFault) {
  const std::string ok_search = stored_search();
  const auto with_search = [](const std::string& s) {
    return "(saved_searches:[" + s + "],theme:Light)";
  };
  // Shows that the wrapper and the search are valid by themselves. Without this, a fault in either
  // could make the cases below fail to decode for the wrong reason.
  ASSERT_TRUE(decode_config(with_search(ok_search)).has_value());
  struct Case {
    std::string text;
    std::string error;  // part of the message
  };
  const std::string sid = fmt::format("id:\"{}\"", kId1);
  // Each text has one fault, and the message is compared so that a refusal for another cause does
  // not pass. Some differ by little: color:(1,2,3,4) lacks the inner parenthesis, (1,2,3) stops
  // where a comma is due, and 256 is one above the range. An unknown field is no excuse for a
  // broken value, as [(] shows. The invalid UTF-8 case uses an ordinary literal, because a raw one
  // would hold the characters \xff, not the byte.
  const Case cases[] = {
      {"", "expected '('"},
      {"(saved_searches:[])", "without field theme"},
      {"(theme:Light)", "without field saved_searches"},
      {"(saved_searches:[],theme:Light,theme:Dark)", "duplicate field theme"},
      {"(saved_searches:[],saved_searches:[],theme:Light)", "duplicate field saved_searches"},
      {"(saved_searches:[],theme:Blue)", "unknown theme Blue"},
      {"(saved_searches:[],theme:\"Light\")", "expected a theme"},
      {"(saved_searches:[],context:\"prod\",theme:Light)", "expected None or Some"},
      {"(saved_searches:[],context:Some(1),theme:Light)", "expected a string"},
      {"(saved_searches:[],suppress_version_check:Some([1]),theme:Light)", "expected a string"},
      {"(saved_searches:[],theme:Light) trailing", "unexpected text after the record"},
      {"Config(saved_searches:[],theme:Light)", "expected AppConfig"},
      {"(saved_searches:[],theme:Light", "expected ')'"},
      {"(saved_searches:[],unknown:[(],theme:Light)", "expected a value"},
      {with_search(R"#((name:"n",query:"a",color:((1,2,3,4)),icon:'x',default:false))#"),
       "without field id"},
      {with_search(
           fmt::format(R"#(({},query:"a",color:((1,2,3,4)),icon:'x',default:false))#", sid)),
       "without field name"},
      {with_search(fmt::format(R"#(({},name:"n",color:((1,2,3,4)),icon:'x',default:false))#", sid)),
       "without field query"},
      {with_search(fmt::format(R"#(({},name:"n",query:"a",icon:'x',default:false))#", sid)),
       "without field color"},
      {with_search(
           fmt::format(R"#(({},name:"n",query:"a",color:((1,2,3,4)),default:false))#", sid)),
       "without field icon"},
      {with_search(fmt::format(R"#(({},name:"n",query:"a",color:((1,2,3,4)),icon:'x'))#", sid)),
       "without field default"},
      {with_search(stored_search("name:\"twice\",")), "duplicate field name"},
      {with_search(
           R"#((id:"not-a-uuid",name:"n",query:"a",color:((1,2,3,4)),icon:'x',default:false))#"),
       "is no UUID"},
      {with_search(fmt::format(
           R"#(({},name:"n",query:"(unclosed",color:((1,2,3,4)),icon:'x',default:false))#", sid)),
       "does not compile"},
      {with_search(fmt::format(
           R"#(({},name:"n",query:"a",color:((1,2,3,256)),icon:'x',default:false))#", sid)),
       "number above 255"},
      {with_search(
           fmt::format(R"#(({},name:"n",query:"a",color:((1,2,3)),icon:'x',default:false))#", sid)),
       "expected ','"},
      {with_search(
           fmt::format(R"#(({},name:"n",query:"a",color:(1,2,3,4),icon:'x',default:false))#", sid)),
       "expected '('"},
      {with_search(fmt::format(
           R"#(({},name:"n",query:"a",color:((1,2,3,-4)),icon:'x',default:false))#", sid)),
       "expected an unsigned integer"},
      {with_search(fmt::format(
           R"#(({},name:"n",query:"a",color:((1,2,3,4)),icon:'xy',default:false))#", sid)),
       "exactly one character"},
      {with_search(fmt::format(
           R"#(({},name:"n",query:"a",color:((1,2,3,4)),icon:"x",default:false))#", sid)),
       "expected a character"},
      {with_search(
           fmt::format(R"#(({},name:"n",query:"a",color:((1,2,3,4)),icon:'x',default:yes))#", sid)),
       "expected true or false"},
      {with_search(fmt::format(
           R"#(({},name:"\q",query:"a",color:((1,2,3,4)),icon:'x',default:false))#", sid)),
       "unknown escape"},
      {with_search(fmt::format(
           "({},name:\"\xff\",query:\"a\",color:((1,2,3,4)),icon:'x',default:false)", sid)),
       "invalid UTF-8"},
      {with_search(stored_search().replace(0, 1, "Search(")), "expected SavedSearch"},
      {with_search(stored_search("", ",mode:Filter")), "unknown search mode Filter"},
      {with_search(stored_search("", ",mode:\"Hide\"")), "expected a search mode"},
      {with_search(stored_search("mode:Hide,", ",mode:Hide")), "duplicate field mode"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_config(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_NE(decoded.error().what().find(c.error), std::string::npos)
        << c.text << "\n  gave: " << decoded.error().what();
  }
}

TEST(Config, LoadsAStoredRecordWithoutTheOptionalFields) {
  MemoryStorage storage;
  storage.set_string("config", "(saved_searches:[" + stored_search() + "],theme:Frappe)");
  // Must exist before the load, or events logged by it would be missed.
  ScopedLogCapture log;
  const AppConfig config = load_config(&storage);
  EXPECT_EQ(config.theme, Theme::Frappe);
  EXPECT_EQ(config.context, std::nullopt);
  EXPECT_EQ(config.suppress_version_check, std::nullopt);
  ASSERT_EQ(config.saved_searches.size(), 1u);
  EXPECT_EQ(config.saved_searches[0].name, "n");
  // Written before searches had a mode: they mark lines, as they did then.
  EXPECT_EQ(config.saved_searches[0].mode, SearchMode::Highlight);
  // Absent optional fields are normal, not a fault: nothing is logged and no copy is made.
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(storage.get_string("config.unreadable"), std::nullopt);
}

TEST(Config, KeepsAnUndecodableTextBeforeTheDefaultsReplaceIt) {
  MemoryStorage storage;
  // The user's searches, stored before a pattern stopped compiling.
  const std::string lost =
      "(saved_searches:[" +
      stored_search().replace(stored_search().find("query:\"a\""), 9, "query:\"(\"") +
      "],theme:Mocha)";
  // The nine characters of query:"a" were replaced by query:"(", an unclosed group, so everything
  // but the pattern is valid.
  storage.set_string("config", lost);
  ScopedLogCapture log;
  const AppConfig config = load_config(&storage);
  // The stored theme was Mocha. Getting Light shows that no readable part of a refused text is
  // kept.
  EXPECT_EQ(config.theme, Theme::Light);
  ASSERT_EQ(config.saved_searches.size(), 2u);
  EXPECT_EQ(config.saved_searches[0].name, "Errors");
  // The copy exists right after loading, before any save could overwrite the original.
  EXPECT_EQ(storage.get_string("config.unreadable"), lost);
  EXPECT_EQ(log.count(LogLevel::Debug, "tarnwick::config",
                      "Could not decode the stored configuration: query"),
            1u);
  // The cause goes to the debug level and one error tells where the copy is, which the loop below
  // checks by its key.
  ASSERT_EQ(log.count(LogLevel::Error, "tarnwick::config", "The stored configuration"), 1u);
  for (const auto& event : log.events()) {
    if (event.level == LogLevel::Error) {
      EXPECT_NE(event.message.find("\"config.unreadable\""), std::string::npos) << event.message;
    }
  }

  save_config(config, storage);
  EXPECT_EQ(decode_config(*storage.get_string("config")), config);
  // Saving replaces the text under "config" but leaves the copy alone.
  EXPECT_EQ(storage.get_string("config.unreadable"), lost);

  // Loading the same text again reuses its copy; a different one does not replace it.
  storage.set_string("config", lost);
  load_config(&storage);
  EXPECT_EQ(storage.values().count("config.unreadable.2"), 0u);
  // With the first copy's key taken by another text, the new one goes under a numbered key, so
  // neither is lost.
  storage.set_string("config", "(broken");
  load_config(&storage);
  EXPECT_EQ(storage.get_string("config.unreadable"), lost);
  EXPECT_EQ(storage.get_string("config.unreadable.2"), "(broken");
}

TEST(Config, ThemeNamesParseBack) {
  for (Theme theme : kAllThemes) EXPECT_EQ(parse_theme(theme_name(theme)), theme);
  // Names are matched exactly: neither another case nor the accented spelling of Frappe is
  // accepted.
  EXPECT_EQ(parse_theme("light"), std::nullopt);
  EXPECT_EQ(parse_theme("Frappé"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
