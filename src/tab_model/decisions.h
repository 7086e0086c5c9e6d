#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "base/time_text.h"
#include "tab_model/line_selection.h"
#include "tab_model/table_rows.h"

namespace tarnwick {

// "Go to a time": the row of the first shown line at or after the time typed
// in `text` (read in `zone`), or why nothing moves.
struct GoToDecision {
  // The row to scroll to and highlight; none: nothing moves.
  std::optional<std::size_t> row;
  // What the user is told: why the text cannot be read, or that the time lies
  // outside the tab's lines and the nearest end was taken. Empty: nothing.
  std::string message;
};
GoToDecision decide_go_to(std::string_view text, const TableRows& rows, UtcTime now,
                          TimeZoneChoice zone);

// Ctrl+C: the selected lines the table shows as text for the clipboard, or
// why they are not copied (more than `max_bytes`, or no memory for them).
struct CopyDecision {
  std::optional<std::string> text;  // none: refused
  std::string refusal;
  std::size_t lines = 0;
};
CopyDecision decide_copy(LineSelection& selection, const TableRows& rows,
                         const CopyColumns& columns, TimeZoneChoice zone, std::size_t max_bytes);

// "512 MB", "900 KB", "100 bytes".
std::string size_text(std::size_t bytes);

}  // namespace tarnwick
