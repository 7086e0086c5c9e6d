/*
 * Turns the configuration into a RON text and back, and moves that text in and out of the storage.
 * Encoding appends the fields in a fixed order to one string. Decoding gathers the fields in
 * optionals as the record reader hands them over, then checks the required ones and builds the
 * result. A failure in a nested reader travels up as an error to load_config, which answers with
 * the defaults after keeping a copy of the text.
 */
#include "config/config.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/diagnostic_log.h"
#include "platform/ron_text.h"
#include "platform/storage.h"
#include "platform/uuid.h"

namespace tarnwick {
namespace {

constexpr std::string_view kConfigLog = "tarnwick::config";

// Indexed by the numeric value of Theme, so the order must follow the enumerators. The names are
// also what is stored: after a rename, texts holding the old name no longer decode.
constexpr std::array<const char*, 6> kThemeNames = {"Dark",   "Light",     "Latte",
                                                    "Frappe", "Macchiato", "Mocha"};

// A search without a query counts as one with an empty pattern, both when written and when
// compared. The view points into the RE2 object and must not outlive it.
std::string_view pattern_of(const std::shared_ptr<const re2::RE2>& query) {
  return query ? std::string_view(query->pattern()) : std::string_view();
}

void write_search(std::string& out, const SavedSearch& search) {
  out += "(id:";
  ron::write_string(out, search.id);
  out += ",name:";
  ron::write_string(out, search.name);
  out += ",query:";
  ron::write_string(out, pattern_of(search.query));
  // The double parentheses are what read_color expects: red at full opacity becomes
  // color:((255,0,0,255)).
  out += fmt::format(",color:(({},{},{},{})),icon:", search.color.r, search.color.g, search.color.b,
                     search.color.a);
  ron::write_char(out, search.icon);
  out += search.default_search ? ",default:true" : ",default:false";
  out += ",mode:";
  out += search_mode_name(search.mode);
  out += ')';
}

Result<SearchMode> read_search_mode(ron::Reader& in) {
  auto name = in.identifier();
  if (!name) return in.error("expected a search mode");
  // An unknown mode is an error and not Highlight; the fallback in read_search is for a record
  // that has no mode field.
  if (auto mode = parse_search_mode(*name)) return *mode;
  return make_error(fmt::format("unknown search mode {}", *name));
}

// `((r,g,b,a))`: a one-field tuple record around the byte tuple.
Result<Rgba> read_color(ron::Reader& in) {
  // The name in front is optional: without one, reading goes on to the parentheses, while a name
  // other than these two is refused.
  if (auto name = in.identifier(); name && *name != "Color32" && *name != "Rgba")
    return in.error("expected a colour");
  if (auto open = in.expect('('); !open) return std::unexpected(open.error());
  if (auto open = in.expect('('); !open) return std::unexpected(open.error());
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      if (auto comma = in.expect(','); !comma) return std::unexpected(comma.error());
    }
    // The limit of 255 is what lets the cast below keep the value whole.
    auto value = in.unsigned_integer(255);
    if (!value) return std::unexpected(value.error());
    bytes[i] = static_cast<std::uint8_t>(*value);
  }
  // A trailing comma is accepted at both levels, so ((1,2,3,4,),) reads like ((1,2,3,4)).
  in.consume(',');
  if (auto close = in.expect(')'); !close) return std::unexpected(close.error());
  in.consume(',');
  if (auto close = in.expect(')'); !close) return std::unexpected(close.error());
  return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// `None` or `Some(value)`; `read` reads the value.
template <typename T, typename Read>
Result<std::optional<T>> read_optional(ron::Reader& in, Read read) {
  // A failed read compares unequal to both words, so it ends in the error below without a check of
  // its own.
  auto word = in.identifier();
  if (word == "None") return std::optional<T>();
  if (word != "Some") return in.error("expected None or Some");
  if (auto open = in.expect('('); !open) return std::unexpected(open.error());
  Result<T> value = read();
  if (!value) return std::unexpected(value.error());
  in.consume(',');
  if (auto close = in.expect(')'); !close) return std::unexpected(close.error());
  return std::optional<T>(std::move(*value));
}

// Passes an error on, or moves the value into its field and returns true, which tells the record
// reader that the field was known. The callbacks return false for names they don't handle.
template <typename T>
Result<bool> store(Result<T> value, std::optional<T>& field) {
  if (!value) return std::unexpected(value.error());
  field = std::move(*value);
  return true;
}

// Fields are matched by name and checked after the record has ended, so their order in the text
// doesn't matter.
Result<SavedSearch> read_search(ron::Reader& in) {
  std::optional<std::string> id, name, pattern;
  std::optional<Rgba> color;
  std::optional<char32_t> icon;
  std::optional<bool> is_default;
  std::optional<SearchMode> mode;
  auto read = in.record("SavedSearch", [&](std::string_view field) -> Result<bool> {
    if (field == "id") return store(in.string(), id);
    if (field == "name") return store(in.string(), name);
    if (field == "query") return store(in.string(), pattern);
    if (field == "color") return store(read_color(in), color);
    if (field == "icon") return store(in.character(), icon);
    if (field == "default") return store(in.boolean(), is_default);
    if (field == "mode") return store(read_search_mode(in), mode);
    return false;
  });
  if (!read) return std::unexpected(read.error());
  // mode is not in this list because it may be missing. With several fields missing, the error
  // names the first in this order.
  for (auto [present, field] : {std::pair{id.has_value(), "id"},
                                {name.has_value(), "name"},
                                {pattern.has_value(), "query"},
                                {color.has_value(), "color"},
                                {icon.has_value(), "icon"},
                                {is_default.has_value(), "default"}}) {
    if (!present) return in.error(fmt::format("saved search without field {}", field));
  }
  // operator== compares ids as plain text, so two spellings of one UUID would count as different
  // without this step.
  auto normal_id = normalize_uuid(*id);
  if (!normal_id) return make_error(fmt::format("saved search id \"{}\" is no UUID", *id));
  // A pattern that doesn't compile fails the whole configuration, not just its search: the error
  // passes through read_searches and decode_config, and load_config then returns the defaults.
  auto query = compile_query(*pattern);
  if (!query) return std::unexpected(query.error());
  SavedSearch search;
  search.id = std::move(*normal_id);
  search.name = std::move(*name);
  search.query = std::move(*query);
  search.color = *color;
  search.icon = *icon;
  search.default_search = *is_default;
  search.mode = mode.value_or(SearchMode::Highlight);
  return search;
}

Result<std::vector<SavedSearch>> read_searches(ron::Reader& in) {
  std::vector<SavedSearch> searches;
  auto read = in.list([&]() -> Result<void> {
    auto search = read_search(in);
    if (!search) return std::unexpected(search.error());
    searches.push_back(std::move(*search));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return searches;
}

// The set drops repeats and sorts, so ["2","1","1"] is written back as ["1","2"].
Result<std::set<std::string>> read_string_set(ron::Reader& in) {
  std::set<std::string> values;
  auto read = in.list([&]() -> Result<void> {
    auto value = in.string();
    if (!value) return std::unexpected(value.error());
    values.insert(std::move(*value));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return values;
}

Result<Theme> read_theme(ron::Reader& in) {
  auto name = in.identifier();
  if (!name) return in.error("expected a theme");
  if (auto theme = parse_theme(*name)) return *theme;
  return make_error(fmt::format("unknown theme {}", *name));
}

// The pattern must compile, since the result is dereferenced unchecked; pass constants, not user
// input. Ids are new on each call and take part in operator==, so two results of default_config()
// don't compare equal.
SavedSearch default_search(std::string name, const char* pattern, Rgba color, bool is_default) {
  SavedSearch search;
  search.id = new_uuid_v4();
  search.name = std::move(name);
  // Known to compile.
  search.query = *compile_query(pattern);
  search.color = color;
  search.icon = U'\u23FA';
  search.default_search = is_default;
  return search;
}

// The key to keep an undecodable text under: the first that is free or
// already holds the same text, so earlier kept copies survive.
std::string unreadable_key(const Storage& storage, std::string_view text) {
  // The first unreadable text goes under "config.unreadable", a different one later under
  // "config.unreadable.2". Loading the same bad text again finds its own copy and returns that
  // key, so restarts don't pile up copies.
  for (int n = 1;; ++n) {
    std::string key = n == 1 ? std::string(kUnreadableConfigStorageKey)
                             : fmt::format("{}.{}", kUnreadableConfigStorageKey, n);
    auto held = storage.get_string(key);
    if (!held || *held == text) return key;
  }
}

}  // namespace

// The bounds check gives a value outside the enumerators a name that parse_theme knows, so the
// encoded text can still be decoded.
const char* theme_name(Theme theme) {
  const auto index = static_cast<std::size_t>(theme);
  return index < kThemeNames.size() ? kThemeNames[index] : "Light";
}

// Compares with the output of theme_name, so writing and reading share one table. The match is
// exact: "dark" is not a theme.
std::optional<Theme> parse_theme(std::string_view name) {
  for (Theme theme : kAllThemes) {
    if (name == theme_name(theme)) return theme;
  }
  return std::nullopt;
}

// Highlight is returned after the switch so that a value outside the enumerators also gets a name
// that can be read back.
const char* search_mode_name(SearchMode mode) {
  switch (mode) {
    case SearchMode::ShowOnly:
      return "ShowOnly";
    case SearchMode::Hide:
      return "Hide";
    case SearchMode::Highlight:
      break;
  }
  return "Highlight";
}

std::optional<SearchMode> parse_search_mode(std::string_view name) {
  for (SearchMode mode : kAllSearchModes)
    if (name == search_mode_name(mode)) return mode;
  return std::nullopt;
}

// Written out because comparing shared pointers compares addresses: two configurations decoded
// from the same text hold different RE2 objects. AppConfig's defaulted comparison relies on this
// one for its searches.
bool SavedSearch::operator==(const SavedSearch& other) const {
  return id == other.id && name == other.name && pattern_of(query) == pattern_of(other.query) &&
         color == other.color && icon == other.icon && default_search == other.default_search &&
         mode == other.mode;
}

Result<std::shared_ptr<const re2::RE2>> compile_query(std::string_view pattern) {
  RE2::Options options;
  // Keeps RE2 from logging a bad pattern itself; the caller gets the reason in the returned error.
  options.set_log_errors(false);
  auto query =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!query->ok())
    return make_error(fmt::format("query \"{}\" does not compile: {}", pattern, query->error()));
  return query;
}

AppConfig default_config() {
  AppConfig config;
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // for the call.
  config.saved_searches.push_back(
      default_search("Errors", std::string(kErrorsQuery).c_str(), Rgba{255, 0, 0, 255}, true));
  config.saved_searches.push_back(default_search("Warnings", std::string(kWarningsQuery).c_str(),
                                                 Rgba{207, 111, 57, 255}, false));
  config.theme = Theme::Light;
  return config;
}

// Without a context, suppressed versions or a changed stream limit, the text ends in
// context:None,suppress_version_check:None,theme:Light,local_time:false) for the default theme.
std::string encode_config(const AppConfig& config) {
  std::string out = "(saved_searches:[";
  for (std::size_t i = 0; i < config.saved_searches.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_search(out, config.saved_searches[i]);
  }
  out += "],context:";
  if (config.context) {
    out += "Some(";
    ron::write_string(out, *config.context);
    out += ")";
  } else {
    out += "None";
  }
  out += ",suppress_version_check:";
  if (config.suppress_version_check) {
    // An empty set is written as Some([]) and so stays distinct from None when read back.
    out += "Some([";
    bool first = true;
    for (const auto& version : *config.suppress_version_check) {
      if (!first) out.push_back(',');
      first = false;
      ron::write_string(out, version);
    }
    out += "])";
  } else {
    out += "None";
  }
  out += ",theme:";
  out += theme_name(config.theme);
  out += ",local_time:";
  out += config.local_time ? "true" : "false";
  if (config.max_log_streams != kDefaultLogStreamsPerTab)
    out += ",max_log_streams:" + std::to_string(config.max_log_streams);
  out += ")";
  return out;
}

namespace {
// The default patterns as they were while searches saw a stream line with its
// time prefix, which put white space before a word at the start of the text.
// Kept unchanged by a user, they take today's form, or a line that begins
// with the word would lose its dot.
void upgrade_default_queries(std::vector<SavedSearch>& searches) {
  constexpr std::pair<std::string_view, std::string_view> kUpgrades[] = {
      {R"(.*\s((?i)error|fatal|failed(?-i))\s.*)", kErrorsQuery},
      {R"(.*\s((?i)warn(?-i))\s.*)", kWarningsQuery},
  };
  // The pattern must equal the old one to the letter, so a search the user edited keeps its query
  // whatever its name. The new patterns are not themselves in the old column, so running this
  // again on upgraded searches changes nothing.
  for (SavedSearch& search : searches) {
    for (const auto& [old_query, query] : kUpgrades) {
      if (!search.query || search.query->pattern() != old_query) continue;
      if (auto compiled = compile_query(query)) search.query = std::move(*compiled);
    }
  }
}
}  // namespace

Result<AppConfig> decode_config(std::string_view text) {
  ron::Reader in(text);
  std::optional<std::vector<SavedSearch>> searches;
  // The outer optional tells whether the field was in the text, the inner one whether it was Some.
  // A missing field and None both leave the member empty.
  std::optional<std::optional<std::string>> context;
  std::optional<std::optional<std::set<std::string>>> suppressed;
  std::optional<Theme> theme;
  std::optional<bool> local_time;
  std::optional<std::uint64_t> max_log_streams;
  auto read = in.record("AppConfig", [&](std::string_view field) -> Result<bool> {
    if (field == "saved_searches") return store(read_searches(in), searches);
    if (field == "context")
      return store(read_optional<std::string>(in, [&] { return in.string(); }), context);
    if (field == "suppress_version_check")
      return store(read_optional<std::set<std::string>>(in, [&] { return read_string_set(in); }),
                   suppressed);
    if (field == "theme") return store(read_theme(in), theme);
    if (field == "local_time") return store(in.boolean(), local_time);
    if (field == "max_log_streams")
      return store(in.unsigned_integer(kMostLogStreamsPerTab), max_log_streams);
    return false;
  });
  if (!read) return std::unexpected(read.error());
  // A valid record followed by more text is refused as a whole, so a damaged text isn't half
  // accepted.
  if (!in.at_end()) return in.error("unexpected text after the record");
  // Only saved_searches and theme are required; the other fields fall back to a default when
  // absent.
  if (!searches) return make_error("configuration without field saved_searches");
  if (!theme) return make_error("configuration without field theme");
  AppConfig config;
  config.saved_searches = std::move(*searches);
  upgrade_default_queries(config.saved_searches);
  if (context) config.context = std::move(*context);
  if (suppressed) config.suppress_version_check = std::move(*suppressed);
  config.theme = *theme;
  // Texts written before the choice existed show UTC.
  config.local_time = local_time.value_or(false);
  // The reader's limit bounds the value from above only, so zero is refused here. That limit,
  // 100000, fits 32 bits, which keeps the cast below from cutting the value.
  if (max_log_streams) {
    if (*max_log_streams == 0) return make_error("max_log_streams must be at least 1");
    config.max_log_streams = static_cast<std::uint32_t>(*max_log_streams);
  }
  return config;
}

AppConfig load_config(Storage* storage) {
  if (!storage) return default_config();
  auto text = storage->get_string(kConfigStorageKey);
  if (!text) return default_config();
  auto decoded = decode_config(*text);
  if (decoded) return std::move(*decoded);
  LOG_DEBUG(kConfigLog, "Could not decode the stored configuration: {}", decoded.error().what());
  const std::string key = unreadable_key(*storage, *text);
  // The text under "config" is left as it was; it is the next save_config that overwrites it. The
  // copy therefore has to be set before the defaults are handed out.
  storage->set_string(key, *text);
  LOG_ERROR(kConfigLog,
            "The stored configuration could not be read ({}); the defaults are used and the old "
            "text was kept under the storage key \"{}\"",
            decoded.error().what(), key);
  return default_config();
}

// Replaces the whole stored record, so pass a complete configuration and not just the changed
// fields.
void save_config(const AppConfig& config, Storage& storage) {
  storage.set_string(std::string(kConfigStorageKey), encode_config(config));
}

}  // namespace tarnwick
