// The log view's "Go to a time".
#include "views/log_tab/log_view.h"

#include <utility>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "platform/gui/toasts.h"
#include "tab_model/decisions.h"
#include "ui/util.h"
#include "views/log_tab/toolbar.h"

namespace tarnwick {

LogView::GoToOutcome LogView::go_to_time(std::string_view text, const LogLines& lines,
                                         const LogFrame& frame) {
  // The decision is made over the table's rows as they are shown now, filtered or whole, so the
  // row it returns is a table row and can go to scroll_to without conversion. A decision without a
  // row leaves the view where it was.
  const GoToDecision decision =
      decide_go_to(text, TableRows(lines, state.rows.filtering ? &state.rows.shown : nullptr),
                   frame.utc_now, state.zone);
  if (decision.row) state.view.scroll_to(*decision.row, true);
  return {decision.row.has_value(), decision.message};
}

void LogView::draw_go_to_time(const LogLines& lines, const LogFrame& frame) {
  const char* label = "Go to";
  next_toolbar_item(button_width(label));
  if (ImGui::Button(label)) open_go_to_ = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Go to a time [CTRL + G]");
  // Taking the flag limits the clearing, the opening and the focus request to a single frame. Left
  // set, it would reopen the popup and take the focus again on every draw.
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
    // Reached only on Enter, so half-typed text is never judged.
    const GoToOutcome outcome = go_to_time(go_to_text_, lines, frame);
    if (outcome.moved) {
      go_to_error_.clear();
      // The popup closes on success, so a remark about the row taken has to go to a toast. After a
      // refusal the popup stays open and shows the reason itself.
      if (!outcome.message.empty() && frame.toasts) frame.toasts->info(outcome.message);
      ImGui::CloseCurrentPopup();
    } else {
      go_to_error_ = outcome.message;
      // Enter ends the editing of the field; the offset -1 gives the focus back to the input just
      // drawn, so the text can be corrected at once.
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
