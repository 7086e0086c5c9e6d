// The log view's "Go to a time".
#include "views/log_tab/log_view.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "platform/gui/toasts.h"
#include "ui/util.h"
#include "views/log_tab/toolbar.h"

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

LogView::GoToOutcome LogView::go_to_time(std::string_view text, const LogLines& lines) {
  auto parsed = parse_time_input(text, utc_now_, state.zone);
  if (!parsed) return {false, parsed.error()};
  const ShownRows* shown = state.filtering ? &state.shown : nullptr;
  const std::size_t rows = shown ? shown->row_count() : lines.size();
  if (rows == 0) return {false, "No lines to go to"};
  const UtcTime target = parsed->time;
  const bool before_all = parsed->range == TimeInput::Range::BeforeAll;
  const bool after_all = parsed->range == TimeInput::Range::AfterAll;
  // A time outside the span of lines' times is named as it was typed: its
  // nearest end is no date the user gave.
  const auto named = [&] {
    if (parsed->range == TimeInput::Range::Within && shown_without_overflow(target))
      return format_shown_time(target, state.zone);
    std::string_view typed = text;
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t'))
      typed.remove_prefix(1);
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
    return std::string(typed);
  };
  const std::size_t position = after_all ? lines.size() : first_line_at_or_after(lines, target);
  GoToOutcome outcome{true, {}};
  std::size_t row = 0;
  if (position >= lines.size()) {
    row = rows - 1;
    // The last shown line: a separator at the end stands for hidden lines.
    while (row > 0 && shown && shown->row(row).separator()) --row;
    outcome.message = fmt::format("{} is after the last line: went to the last line", named());
  } else {
    row = shown ? std::min(shown->row_at_or_after(position), rows - 1) : position;
    // At position 0 the first line has a time, at or after the target.
    if (position == 0 &&
        (before_all || lines.front()->time_nanos() > target.time_since_epoch().count()))
      outcome.message = fmt::format("{} is before the first line: went to the first line", named());
  }
  state.scroll_to(row, true);
  return outcome;
}

void LogView::draw_go_to_time(const LogLines& lines) {
  const char* label = "Go to";
  next_toolbar_item(button_width(label));
  if (ImGui::Button(label)) open_go_to_ = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Go to a time [CTRL + G]");
  const bool opening = std::exchange(open_go_to_, false);
  if (opening) {
    go_to_error_.clear();
    ImGui::OpenPopup("go_to_time");
  }
  if (!ImGui::BeginPopup("go_to_time")) return;
  ImGui::TextUnformatted(state.zone == TimeZoneChoice::Local ? "Go to a time (local time)"
                                                             : "Go to a time (UTC)");
  if (opening) ImGui::SetKeyboardFocusHere();
  const float field_width = pt(220.0f);
  ImGui::SetNextItemWidth(field_width);
  if (ImGui::InputTextWithHint("##go_to_text", "14:05, 2026-12-15 14:05:30, -15m", &go_to_text_,
                               ImGuiInputTextFlags_EnterReturnsTrue)) {
    const GoToOutcome outcome = go_to_time(go_to_text_, lines);
    if (outcome.moved) {
      go_to_error_.clear();
      if (!outcome.message.empty() && frame_toasts_) frame_toasts_->info(outcome.message);
      ImGui::CloseCurrentPopup();
    } else {
      go_to_error_ = outcome.message;
      ImGui::SetKeyboardFocusHere(-1);
    }
  }
  if (!go_to_error_.empty()) {
    // As wide as the field: the popup fits its content, and would grow with the text.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + field_width);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.9f, 0.2f, 0.2f, 1.0f));
    ImGui::TextUnformatted(go_to_error_.c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
  }
  ImGui::EndPopup();
}

}  // namespace tarnwick
