#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/log_data_table.h"
#include "config/config.h"
#include "kube/log_stream.h"
#include "platform/clock.h"
#include "tab_model/line_selection.h"
#include "tab_model/shown_rows.h"
#include "tab_model/source_counts.h"
#include "tab_model/table_rows.h"
#include "views/log_tab/detail_log_view.h"
#include "views/log_tab/tab_stream.h"
#include "views/log_tab/timeline_view.h"

namespace tarnwick {

// The mode of each search of a tab, by search id; a search not listed highlights.
using SearchModes = std::unordered_map<Uuid, SearchMode, UuidHash>;

// What a tab's filter controls ask for, besides the searches' modes.
struct TabFilters {
  LineLevel min_level = LineLevel::None;  // None: every level
  bool hide_without_level = false;
  std::vector<const LogSource*> hidden_sources;  // containers switched off
  // Lines around each show-only match; 0 to kMaxContextLines.
  std::uint32_t context_lines = 0;
};

// Follow and the viewport: what the follow button, the keys, the jumps and
// the table decide about where the table stands.
struct TabViewport {
  bool follow = true;
  // One-shot request of the follow button: jump to the end once.
  std::optional<bool> jump_to_end;
  // Where the table scrolls this frame (keys, a timeline click, a jump), and
  // whether the row is highlighted.
  std::optional<LogDataTable::ScrollTo> scroll_target;
  // What the table is told: keep the end in view, and jump there once (until
  // it has).
  bool stick_to_bottom = true;
  bool scroll_to_bottom = false;
  // The table's visible range after the last draw, in rows of the table.
  std::size_t first_visible_row = 0;
  std::size_t last_visible_row = 0;
  // The store positions of the lines at (or right below) those rows.
  std::size_t first_visible_line = 0;
  std::size_t last_visible_line = 0;
  // Rows of the table in the last draw.
  std::size_t table_rows = 0;

  // Plain scroll (follow stops) or a highlighted jump.
  void scroll_to(std::size_t row, bool with_highlight);
};

// The filters and the rows they leave: what the filter controls and the
// searches' modes decide.
struct TabRows {
  SearchModes search_modes;
  TabFilters filters;
  // The table's rows while any filter is on; the table is the store otherwise.
  ShownRows shown;
  bool filtering = false;
  // Lines per container, counted while the containers menu is open.
  SourceCounts source_counts;

  SearchMode mode_of(const Uuid& search) const;
  // The rows of the table over `lines` (the store, read-locked by the caller).
  TableRows over(const LogLines& lines) const {
    return TableRows(lines, filtering ? &shown : nullptr);
  }
};

// The search box: its text and how it is read.
struct SearchBox {
  std::string text;
  // false: case-insensitive ("Cc"); true: regular expression (".*").
  bool regex = false;
};

// Everything one log tab knows between and within frames, grouped by who
// decides each part. The tab's panels (findings, detail, timeline, saving)
// take this state, not the application context, so their decisions can be
// tested without a window.
struct LogTabState {
  LogTabState(std::uint64_t view_number, std::optional<TabStream> stream,
              Clock::SteadyTime created_at);

  // The line store and search service of the tab; dropping it stops the
  // stream. Absent when the stream could not start.
  std::optional<TabStream> stream;
  // Identity of the tab's widgets (search box, table).
  std::uint64_t view_number;
  // Start of the spinner's ten seconds for an empty store.
  Clock::SteadyTime created_at;

  TabViewport view;
  TabColumns columns;
  TabRows rows;
  SearchBox search;
  // The selected lines of the table.
  LineSelection selection;

  LogDataTable table;
  // How times are shown: the application's choice, set every frame.
  TimeZoneChoice zone = TimeZoneChoice::Utc;
  // Container colours, shared by the main table and the findings windows.
  SourcePalette palette;
  // A click reported by a table other than the main one (or a main-table click
  // left for the next frame), handled in this frame.
  std::optional<TableEvent> pending_event;
  // Row the line-detail window opens on this frame.
  std::optional<std::size_t> detail_row;
  bool show_timeline = false;
  // The "Log Details" window and the timeline's bars.
  DetailLogView detail;
  TimelineView timeline;

  // Number of lines in the store, read under its lock; 0 without a stream.
  std::size_t row_count() const;
};

}  // namespace tarnwick
