#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "platform/error.h"
#include "platform/rgba.h"  // Rgba, shared with the search service

namespace tarnwick {

class Storage;

enum class Theme : std::uint8_t {
  Dark = 0,
  Light = 1,
  Latte = 2,
  Frappe = 3,
  Macchiato = 4,
  Mocha = 5
};

// In menu order.
inline constexpr std::array<Theme, 6> kAllThemes = {Theme::Dark,   Theme::Light,     Theme::Latte,
                                                    Theme::Frappe, Theme::Macchiato, Theme::Mocha};

// "Dark", "Light", ...: both the stored name and the menu text.
const char* theme_name(Theme theme);
std::optional<Theme> parse_theme(std::string_view name);

// What a search does to a log tab's table: marks its lines, shows only the
// lines it (or another "show only" search) matches, or hides its lines.
enum class SearchMode : std::uint8_t { Highlight = 0, ShowOnly = 1, Hide = 2 };

inline constexpr std::array<SearchMode, 3> kAllSearchModes = {
    SearchMode::Highlight, SearchMode::ShowOnly, SearchMode::Hide};

// "Highlight", "ShowOnly", "Hide": the stored names.
const char* search_mode_name(SearchMode mode);
std::optional<SearchMode> parse_search_mode(std::string_view name);

// Log connections of one tab at once: kube/log_stream.h has the same default.
inline constexpr std::uint32_t kDefaultLogStreamsPerTab = 250;
inline constexpr std::uint32_t kMostLogStreamsPerTab = 100'000;

struct SavedSearch {
  std::string id;  // lower-case hyphenated UUID
  std::string name;
  std::shared_ptr<const re2::RE2> query;
  Rgba color;
  char32_t icon = U'\u23FA';
  bool default_search = false;  // stored as `default`
  // Stored as `mode`; texts written before it existed read as Highlight.
  SearchMode mode = SearchMode::Highlight;
  bool editing = false;  // never stored

  // Equal when every stored field is; queries compare by pattern text.
  bool operator==(const SavedSearch& other) const;
};

struct AppConfig {
  std::vector<SavedSearch> saved_searches;
  std::optional<std::string> context;
  std::optional<std::set<std::string>> suppress_version_check;
  Theme theme = Theme::Light;
  // Times shown in the machine's zone instead of UTC; stored as `local_time`.
  bool local_time = false;
  // Containers a log tab streams at once (each holds a connection); the rest
  // wait for a turn. Stored as `max_log_streams`, and only when changed, so
  // that a later default reaches those who never chose.
  std::uint32_t max_log_streams = kDefaultLogStreamsPerTab;

  bool operator==(const AppConfig&) const = default;
};

inline constexpr std::string_view kConfigStorageKey = "config";
// Where an undecodable stored configuration is kept before the defaults replace it.
inline constexpr std::string_view kUnreadableConfigStorageKey = "config.unreadable";

// Compiles a search pattern the way saved searches are compiled.
Result<std::shared_ptr<const re2::RE2>> compile_query(std::string_view pattern);

// The patterns of the two default searches: the word, in any case, with white
// space or the start of the text before it and white space after it. Searches
// see a line's shown text, which has no time prefix, so a line may begin with it.
inline constexpr std::string_view kErrorsQuery = R"((?:^|.*\s)((?i)error|fatal|failed(?-i))\s.*)";
inline constexpr std::string_view kWarningsQuery = R"((?:^|.*\s)((?i)warn(?-i))\s.*)";

// The two default searches ("Errors", "Warnings") with fresh ids, no context, no
// suppressed versions, theme Light.
AppConfig default_config();

std::string encode_config(const AppConfig& config);
Result<AppConfig> decode_config(std::string_view text);

// The stored configuration, or the defaults when there is no storage, nothing
// stored or the stored text does not decode. An undecodable text is copied to
// `config.unreadable` (or `config.unreadable.N` when that holds another text)
// first, so the next save does not lose it.
AppConfig load_config(Storage* storage);
// Writes the record under "config"; the storage's flush makes it durable.
void save_config(const AppConfig& config, Storage& storage);

}  // namespace tarnwick
