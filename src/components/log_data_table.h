#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/time_text.h"
#include "components/line_colors.h"
#include "kube/kube_types.h"
#include "logs/line_level.h"
#include "logs/log_data.h"
#include "platform/clock.h"
#include "platform/rgba.h"
#include "platform/uuid.h"
#include "tab_model/columns.h"
#include "tab_model/line_selection.h"
#include "tab_model/readable_line.h"
#include "tab_model/row_labels.h"
#include "tab_model/shown_rows.h"
#include "tab_model/table_rows.h"

namespace tarnwick {

// A click in a log table, naming the clicked line (a line of the tab's store:
// findings tables show the store's own lines).
struct TableEvent {
  enum class Kind : std::uint8_t {
    ShowInLog = 0,  // the row's action button
    Selected = 1,   // the row's text
  };
  Kind kind;
  const LogData* line = nullptr;

  bool operator==(const TableEvent&) const = default;
};

// "2024-01-31 09:15:02.123456789 UTC": the fraction has 3, 6 or 9 digits, the
// fewest that show it exactly, and is left out when zero.
inline std::string format_log_timestamp(UtcTime time) {
  return format_shown_time(time, TimeZoneChoice::Utc);
}

// What the Matches cell of a line shows: one dot per search that matched it
// and still exists, in match order, and their names joined with " / ".
struct MatchDot {
  Rgba color;
  char32_t icon;
};
struct MatchSummary {
  std::vector<MatchDot> dots;
  std::string names;
};
// Takes the line's match lock, then each search's style lock, one at a time.
void collect_matches(const LogData& line, MatchSummary& out);

// Draws the grey "no match" dot of `size` pixels as an item with the tooltip
// "No match".
void no_highlighter_icon(float size);

// The colour of each container of a tab: indices in the order the containers
// were first named, so a container keeps its colour for the tab's life.
class SourcePalette {
 public:
  std::size_t index_of(const LogSource* source);
  // The container's colour on `background`, worked out once per background.
  Rgba color_of(const LogSource* source, Rgba background);

 private:
  std::unordered_map<const LogSource*, std::size_t> indices_;
  std::vector<Rgba> colors_;  // by index, for colors_background_
  Rgba colors_background_;
};

// A table over a list of shared lines, drawn with fixed-height rows so that
// only the rows on screen are built: a frame costs the same for a thousand
// lines as for ten million. Each frame the owner hands in what to draw and
// how to scroll (Input) and takes back what the user did and what is in view
// (Result); the table keeps only its own drawing state (the highlight, the
// texts of the rows on screen). The owner holds the lines' lock for the whole
// of show().
//
// The table scrolls by row index, not by pixels: the toolkit keeps scroll
// offsets in floats, which past about 16 million pixels (under a million
// rows) no longer land on a row. Its scrollbar is the toolkit's, fed with
// rows. Row indices below are rows of the table: with an index of shown rows,
// not positions in the list.
class LogDataTable {
 public:
  struct Highlight {
    std::size_t row;
    Clock::SteadyTime started;
    bool operator==(const Highlight&) const = default;
  };
  struct ScrollTo {
    std::size_t row;
    bool with_highlight;
    bool operator==(const ScrollTo&) const = default;
  };
  // A click on a line's text (left or right button) with the modifiers held.
  struct RowClick {
    std::size_t row;  // of the table
    const LogData* line;
    bool shift = false;
    bool ctrl = false;
    bool operator==(const RowClick&) const = default;
  };

  struct Input {
    // The rows: with a ShownRows, its rows over the lines; the Line column
    // shows the position in the lines either way.
    TableRows rows;
    const HiddenColumns* hidden = nullptr;
    Clock::SteadyTime now{};
    // For a timestamp's age on hover, and the Timestamp column's zone.
    UtcTime utc_now{};
    TimeZoneChoice zone = TimeZoneChoice::Utc;
    // Lines drawn as selected, by position in the lines (synced with them by
    // the owner); none: nothing is.
    const LineSelection* selection = nullptr;
    // Container colours of the owner's tab; without one, colours follow the
    // order in which this table meets containers.
    SourcePalette* palette = nullptr;
    // Show JSON lines as they came instead of as message and fields.
    bool raw_json = false;
    // Where to scroll this frame, highlighted or not.
    std::optional<ScrollTo> scroll_to;
    // Follow mode: keep the end in view while rows are added.
    bool stick_to_bottom = false;
    // Jump to the last row this frame.
    bool scroll_to_bottom = false;
    // Names the table within the window, so column widths and scroll position
    // survive a table object made anew every frame.
    const char* id = "log_table";
  };

  struct Result {
    // First row drawn; none for an empty list.
    std::optional<std::size_t> first_visible_row;
    // Largest row drawn; 0 when nothing was drawn.
    std::size_t last_visible_row = 0;
    // The last row is in view.
    bool at_bottom = true;
    // The user moved the view (wheel or scrollbar).
    bool scrolled_by_user = false;
    // Whether the table still sticks to the bottom: a scroll to a row ends it.
    bool stick_to_bottom = false;
    // The jump to the last row was made.
    bool scrolled_to_bottom = false;
    // A left click and a right click on a line's text.
    std::optional<RowClick> clicked;
    std::optional<RowClick> menu_clicked;
    // A click on a line's text or its "show in log" button.
    std::optional<TableEvent> event;
    // A plain click on a line's text: the line's position in the list.
    std::optional<std::size_t> selected_row;
    // Row of a separator clicked.
    std::optional<std::size_t> expand_row;
  };

  // Draws the table filling the current window's free area.
  Result show(const Input& in);

  // Row whose text is highlighted, and since when.
  const std::optional<Highlight>& highlight() const { return highlight_; }
  // Row pitch in pixels under the current style: 18 points plus the vertical
  // item spacing. Scrolling to a row is arithmetic on it.
  static float row_stride();
  // Width of the Line column for numbers up to `largest`, with the room for
  // the container stripe and the level marker.
  static float line_column_width(std::size_t largest);
  // When the current highlight ends (two seconds after it started).
  std::optional<Clock::SteadyTime> highlight_deadline() const;
  // Rows whose readable text is kept: those drawn in the last frame.
  std::size_t formatted_rows() const { return row_texts_.size(); }

 private:
  // What a frame's rows are drawn with, worked out once per frame.
  struct Frame;
  // Serves the owner's requests and the follow mode; returns the top row.
  std::size_t handle_scroll(const Input& in, Result& out, std::size_t top, std::size_t max_top,
                            bool was_at_bottom, bool wheel_here);
  // The columns, every one set up each frame (hidden ones disabled), and the
  // header row.
  void setup_columns(const Input& in);
  void draw_separator(std::size_t row, std::size_t hidden, Result& out);
  void draw_line_row(const Frame& f, std::size_t row, std::size_t position, Result& out);
  // How a row's content reads: formatted only for rows on screen, kept while
  // they stay there.
  struct RowText {
    // The line the text was made from: an address may be reused by a later
    // stream's line.
    std::int64_t time_nanos = 0;
    std::size_t content_size = 0;
    const LogSource* source = nullptr;
    std::uint64_t frame = 0;  // last frame that drew the row
    ReadableLine text;
    // Advance of each span but the last at `advances_size`, measured once.
    std::vector<float> advances;
    float advances_size = 0.0f;
  };
  RowText& row_text(const LogData& line, Rgba background, bool raw_json);

  std::optional<Highlight> highlight_;
  // The range drawn in the last frame.
  std::optional<std::size_t> last_first_row_;
  std::size_t last_last_row_ = 0;
  std::vector<ShownRows::Row> frame_rows_;
  std::unordered_map<const LogData*, RowText> row_texts_;
  std::uint64_t frame_ = 0;
  bool row_texts_raw_json_ = false;
  // Terminal colours of the kept rows are made legible on this background.
  Rgba row_texts_background_;
  // Level marker colours for the theme's background and text colour.
  std::array<std::optional<Rgba>, 7> level_colors_;
  std::optional<std::pair<Rgba, Rgba>> level_colors_for_;
  SourcePalette own_palette_;
};

inline constexpr auto kHighlightDuration = std::chrono::seconds(2);
inline constexpr float kLogRowHeight = 18.0f;

}  // namespace tarnwick
