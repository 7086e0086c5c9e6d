#pragma once

#include <optional>

#include "components/log_data_table.h"

namespace tarnwick::testing {

// A log table with the owner's side that a tab keeps: the requests it hands
// in each frame and what the frames reported, the last click kept until the
// test clears it.
struct TableOwner {
  LogDataTable widget;
  // Handed in.
  std::optional<LogDataTable::ScrollTo> scroll_to;
  bool stick_to_bottom = false;
  bool scroll_to_bottom = false;
  bool raw_json = false;
  // Reported.
  std::optional<std::size_t> first_visible_row;
  std::size_t last_visible_row = 0;
  bool at_bottom = true;
  bool scrolled_by_user = false;
  std::optional<TableEvent> event;
  std::optional<std::size_t> selected_row;
  std::optional<std::size_t> expand_row;

  void show(const LogLines& lines, const HiddenColumns* hidden, Clock::SteadyTime now,
            const char* id = "log_table", const ShownRows* shown = nullptr) {
    LogDataTable::Input in{.rows = TableRows(lines, shown)};
    in.hidden = hidden;
    in.now = now;
    in.raw_json = raw_json;
    in.scroll_to = scroll_to;
    in.stick_to_bottom = stick_to_bottom;
    in.scroll_to_bottom = scroll_to_bottom;
    in.id = id;
    const LogDataTable::Result out = widget.show(in);
    stick_to_bottom = out.stick_to_bottom;
    if (out.scrolled_to_bottom) scroll_to_bottom = false;
    first_visible_row = out.first_visible_row;
    last_visible_row = out.last_visible_row;
    at_bottom = out.at_bottom;
    scrolled_by_user = out.scrolled_by_user;
    if (out.event) event = out.event;
    if (out.selected_row) selected_row = out.selected_row;
    if (out.expand_row) expand_row = out.expand_row;
  }
  const std::optional<LogDataTable::Highlight>& highlight() const { return widget.highlight(); }
  std::optional<Clock::SteadyTime> highlight_deadline() const {
    return widget.highlight_deadline();
  }
  std::size_t formatted_rows() const { return widget.formatted_rows(); }
};

}  // namespace tarnwick::testing
