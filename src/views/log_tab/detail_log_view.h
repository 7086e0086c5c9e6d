#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/time_text.h"
#include "imgui.h"
#include "logs/log_data.h"
#include "platform/uuid.h"
#include "tab_model/shown_rows.h"

namespace tarnwick {

// The "Log Details" window of a log tab: a line and those after it as plain
// monospace text that can be selected and copied, optionally prefixed with
// pod, container and timestamp. 100 more lines load whenever the "Loading"
// label at the end scrolls into view.
class DetailLogView {
 public:
  // The text field measures all of its text every frame, so what it holds is
  // bounded: a line's content is cut after kMaxLineBytes (with a marker naming
  // the bytes left out), and no line is added once the text would pass
  // kMaxTextBytes (a last line says so, and no more lines load).
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;
  static constexpr std::size_t kMaxTextBytes = 1024 * 1024;
  static constexpr std::uint32_t kLinesPerLoad = 100;
  static constexpr float kWidth = 1000.0f;
  static constexpr float kHeight = 400.0f;

  DetailLogView();

  // First line shown (index into the store) as of the last rendering.
  std::optional<std::size_t> row;
  // The clicked line. Lines of a lagging container are merged in before it
  // while the window is open, so its row is found again at every rendering.
  const LogData* anchor = nullptr;
  // "Log Details" with an identity of its own per log tab.
  std::string window_id;
  // The rendered text; none until the window first opens.
  std::optional<std::string> text;
  bool placed = false;
  ImVec2 default_size{kWidth, kHeight};
  ImVec2 default_pos{0.0f, 0.0f};
  std::uint32_t line_count = kLinesPerLoad;
  bool open = false;
  bool show_pod = false;
  bool show_container = false;
  bool show_timestamp = false;
  // As of the last Input: JSON lines as they came instead of indented, the
  // zone of the time prefix, and the rows of a filtered table (the lines
  // after the first are those it shows, the title says so; none: every line).
  bool raw_json = false;
  TimeZoneChoice zone = TimeZoneChoice::Utc;
  const ShownRows* shown = nullptr;

  // What the tab hands in each frame; a change of these renders the text anew.
  struct Input {
    const LogLines& lines;  // the store, read-locked by the caller
    const ShownRows* shown = nullptr;
    bool raw_json = false;
    TimeZoneChoice zone = TimeZoneChoice::Utc;
  };

  // ---- Decisions, callable without a window ----

  // Opens on the line at `first_row` with 100 lines. The caller holds the
  // store's read lock.
  void open_on(std::size_t first_row, const LogLines& lines);
  // Rebuilds `text` from the store, starting at the clicked line wherever it
  // is now; nothing before the first opening.
  void set_detail_log_data(const LogLines& lines);
  // Appends one line as the window shows it (prefixes, content cut at
  // kMaxLineBytes, "\n").
  void render_line(const LogData& line, std::string& out) const;
  // True while lines after the rendered ones exist and the text has room.
  bool has_more(std::size_t store_size) const;
  // The window's title with its identity.
  std::string title() const;
  // The "Loading" label was in view: 100 more lines; true when that happened.
  bool load_more(std::size_t store_size);
  // Centres the window on `area` the first time; later calls change nothing.
  void place(ImVec2 area_min, ImVec2 area_max);

  // Draws the window (every frame; nothing before the first opening).
  void show(const Input& in);

  // Lines rendered into `text` (the last rendering).
  std::size_t rendered_lines() const { return rendered_lines_; }
  // Lines of text in `text` (a pretty-printed JSON line takes many).
  std::size_t text_lines() const { return text_lines_; }
  // True when the last rendering stopped at kMaxTextBytes.
  bool text_full() const { return text_full_; }

 private:
  // The line after the next to the last one rendered.
  std::optional<std::size_t> next_line(std::size_t line) const;

  std::size_t rendered_lines_ = 0;
  // Store position after the last line rendered.
  std::size_t rendered_end_ = 0;
  std::size_t text_lines_ = 0;
  bool text_full_ = false;
  // The rows' generation the text was made with.
  std::uint64_t rows_generation_ = 0;
};

}  // namespace tarnwick
