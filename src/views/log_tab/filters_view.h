#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kube/log_stream.h"
#include "logs/search_svc.h"
#include "platform/clock.h"
#include "tab_model/shown_rows.h"
#include "views/log_tab/log_tab.h"

namespace tarnwick {

// The filter controls of a log tab's toolbar: minimum level, containers on
// and off, context lines around show-only matches, and what is shown.
class FiltersView {
 public:
  // A line of the containers menu.
  struct ContainerEntry {
    const LogSource* source;
    std::size_t lines;
    std::string state;  // "loading history", "following", "failed: …"; empty when unknown
    bool shown;
  };

  // ---- Decisions, callable without a window ----

  // The filter the tab's settings and its searches' modes make. The caller
  // holds the service's read lock.
  static RowFilter compile(const LogTabState& state, const SearchSvc& svc);
  // "Showing 1,234 of 1,000,000 lines".
  static std::string showing_text(std::size_t shown, std::size_t total);
  // Every search back to Highlight, every level and container shown, no
  // context lines.
  static void clear(LogTabState& state);
  static void show_container(LogTabState& state, const LogSource* source, bool shown);
  // "All", "Debug", "Info", "Warning", "Error": the menu's choices in order.
  static const std::vector<std::pair<LineLevel, const char*>>& level_choices();
  static const char* level_choice_name(LineLevel level);
  // The containers of the tab: those the stream reports, in its order, then
  // any other whose lines are in the store.
  static std::vector<ContainerEntry> containers(const LogTabState& state,
                                                const std::vector<ContainerLoad>& loads);
  // "Highlight", "Show only", "Hide".
  static const char* mode_label(SearchMode mode);
  // The symbol a chip shows for the mode; empty for Highlight.
  static const char* mode_symbol(SearchMode mode);

  // ---- Drawing ----

  // The controls, each placed on the toolbar's row while it fits. `filter` is
  // this frame's filter (for the context field, shown only with a show-only
  // search); `lines` the store, read-locked by the caller. True when the user
  // changed a setting.
  bool draw(LogTabState& state, const RowFilter& filter, const LogLines& lines,
            const StreamLoadStatus* status, Clock::SteadyTime now);

 private:
  bool draw_level_menu(LogTabState& state);
  // The lines per container are counted while the menu is open.
  bool draw_containers_menu(LogTabState& state, const LogLines& lines,
                            const StreamLoadStatus* status, Clock::SteadyTime now);
};

}  // namespace tarnwick
