#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/log_data_table.h"
#include "config/config.h"
#include "logs/search_svc.h"
#include "platform/uuid.h"
#include "ui/util.h"
#include "views/log_tab/log_tab.h"

namespace tarnwick {

class Toasts;

// The edit buffers and open state of one search's window.
struct FindingsWindow {
  std::string name;
  std::string query_text;
  // The pattern in force for the search, as last applied from this window.
  std::string applied_query;
  // "###findings_<id>": the window keeps its place when the search is renamed.
  std::string window_id;
  Rgba color;
  bool open = false;
};

// What the windows asked for in one frame, applied after drawing.
struct FindingsRequests {
  std::optional<std::pair<std::shared_ptr<Search>, Rgba>> recolor;
  std::optional<std::pair<std::shared_ptr<Search>, std::string>> rename;
  std::shared_ptr<Search> remove;
  std::optional<std::pair<std::shared_ptr<Search>, std::string>> change_pattern;
};

// What the active searches of a log tab found: the chip row of the toolbar
// and one window per search listing its matching lines.
class FindingsView {
 public:
  // Per search id; entries stay for the life of the tab.
  std::unordered_map<Uuid, FindingsWindow, UuidHash> windows;
  // The selected chip, whose window is open.
  std::optional<Uuid> selected_search;
  // The search "➕" asked to save; taken by add_to_saved_searches.
  std::shared_ptr<Search> save_request;
  HiddenColumns hidden_columns{LogColumn::Pod, LogColumn::Timestamp, LogColumn::Container,
                               LogColumn::Level};
  // The line the last F3 / Shift+F3 reached in this tab.
  std::shared_ptr<const LogData> f3_line;
  // Where each chip was drawn in the last frame, in row order.
  std::vector<std::pair<Uuid, UiRect>> chip_rects;
  // The tab's search modes, edited by the windows' combo and the chips' menu.
  SearchModes* modes = nullptr;
  // A mode changed since the owner last cleared this.
  bool modes_changed = false;

  // ---- Drawing ----

  // The chip row (toolbar); takes the service's read lock, then its write
  // lock for a middle-clicked chip.
  void show_chips(const SharedSearchSvc& svc);
  // What the windows are drawn with in a frame.
  struct Input {
    SharedSearchSvc svc;
    UiRect area;  // the log view's
    Toasts* toasts = nullptr;
    // The tab's container colours and JSON reading, so a line looks the same here.
    SourcePalette* palette = nullptr;
    bool raw_json = false;
  };
  // What the user did in them.
  struct Outcome {
    // A click in a window's table.
    std::optional<TableEvent> table_event;
  };
  // The open windows, then their requests.
  Outcome show_windows(const Input& in);

  // ---- Decisions, callable without a window ----

  // The window state of `search`, made from it the first time.
  FindingsWindow& window_for(const Search& search);
  // A primary click on a chip: selects it and opens its window only.
  void click_chip(const Uuid& id);
  // The close button of the selected window.
  void close_window(const Uuid& id);
  // Enter in "Name:" (even unchanged) renames.
  void name_entered(const std::shared_ptr<Search>& search, FindingsRequests& requests);
  // Enter in "Search:" asks for a new pattern only when the text changed.
  void query_entered(const std::shared_ptr<Search>& search, FindingsRequests& requests);
  // Applies the requests in the order recolour, rename, remove, change
  // pattern. A refused pattern keeps the old search and `applied_query`, and
  // the user is told.
  void apply_requests(const SharedSearchSvc& svc, FindingsRequests requests, Toasts* toasts);
  // Moves a pending "➕" into the saved searches with a new id and says so.
  void add_to_saved_searches(AppConfig& config, Toasts* toasts);
  SearchMode mode_of(const Uuid& search) const;
  void set_mode(const Uuid& search, SearchMode mode);

  // F3 (forward) / Shift+F3: the store row of the next / previous line of the
  // selected search, counted from the line the last F3 reached, else from the
  // last / first line on screen. With `shown`, lines it does not show are
  // passed over. Remembers the line; nothing at either end. `lines` is the
  // store, read-locked by the caller.
  std::optional<std::size_t> step_match(const LogLines& lines, const LogTabState& state,
                                        bool forward, const ShownRows* shown = nullptr);

  // The store row of the first line after (forward) or before `origin` that
  // matched a search of `slots`. With `shown`, only lines it shows count.
  static std::optional<std::size_t> adjacent_match(const LogLines& lines, MatchMask slots,
                                                   std::size_t origin, bool forward,
                                                   const ShownRows* shown = nullptr);

  static constexpr const char* kF3Tooltip = "F3 / Shift+F3: next / previous match";

 private:
  void draw_window(const std::shared_ptr<Search>& search, const LogLines& lines, const Input& in,
                   FindingsRequests& requests, Outcome& out);
};

}  // namespace tarnwick
