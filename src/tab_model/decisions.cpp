#include "tab_model/decisions.h"

#include <chrono>
#include <new>

#include <fmt/format.h>

namespace tarnwick {

namespace {

// Times within a day of the ends of 64-bit nanoseconds overflow when they are
// split into a date and a time of day: such a target is named as typed.
bool shown_without_overflow(UtcTime time) {
  using namespace std::chrono;
  constexpr UtcTime first{sys_days(year(1678) / January / 1)};
  constexpr UtcTime last{sys_days(year(2262) / January / 1)};
  return time >= first && time < last;
}

}  // namespace

GoToDecision decide_go_to(std::string_view text, const TableRows& rows, UtcTime now,
                          TimeZoneChoice zone) {
  auto parsed = parse_time_input(text, now, zone);
  if (!parsed) return {std::nullopt, parsed.error()};
  if (rows.empty()) return {std::nullopt, "No lines to go to"};
  const LogLines& lines = rows.lines();
  const UtcTime target = parsed->time;
  const bool before_all = parsed->range == TimeInput::Range::BeforeAll;
  const bool after_all = parsed->range == TimeInput::Range::AfterAll;
  // A time outside the span of lines' times is named as it was typed: its
  // nearest end is no date the user gave.
  const auto named = [&] {
    if (parsed->range == TimeInput::Range::Within && shown_without_overflow(target))
      return format_shown_time(target, zone);
    std::string_view typed = text;
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t'))
      typed.remove_prefix(1);
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
    return std::string(typed);
  };
  const std::size_t position = after_all ? lines.size() : first_line_at_or_after(lines, target);
  GoToDecision decision;
  if (position >= lines.size()) {
    // The last shown line: a separator at the end stands for hidden lines.
    decision.row = rows.last_line_row();
    decision.message = fmt::format("{} is after the last line: went to the last line", named());
  } else {
    decision.row = std::min(rows.row_at_or_after(position), rows.count() - 1);
    // At position 0 the first line has a time, at or after the target.
    if (position == 0 &&
        (before_all || lines.front()->time_nanos() > target.time_since_epoch().count()))
      decision.message =
          fmt::format("{} is before the first line: went to the first line", named());
  }
  return decision;
}

std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20)) return fmt::format("{} MB", bytes >> 20);
  if (bytes >= (std::size_t{1} << 10)) return fmt::format("{} KB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

CopyDecision decide_copy(LineSelection& selection, const TableRows& rows,
                         const CopyColumns& columns, TimeZoneChoice zone, std::size_t max_bytes) {
  CopyDecision decision;
  try {
    decision.text = selection.copy_text_up_to(max_bytes, rows.lines(), rows.shown(), columns, zone,
                                              decision.lines);
  } catch (const std::bad_alloc&) {
    decision.refusal = "There is not enough memory to copy the selected lines: nothing was copied.";
    return decision;
  }
  if (!decision.text)
    decision.refusal = fmt::format(
        "The selected lines make more than {}, more than the clipboard takes: nothing was copied.",
        size_text(max_bytes));
  return decision;
}

}  // namespace tarnwick
