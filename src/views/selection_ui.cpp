/*
 * Draws checkboxes with separately painted labels, and the spinner, text or error that stands in
 * for a list. checkbox_with_text measures a capped name, has checkbox_with_label reserve a
 * clickable area of that size, then paints at the position it returns. The spinner and the centred
 * text both rely on centre_next, which only moves the cursor, so the item must be drawn straight
 * after it.
 */
#include "views/selection_ui.h"

#include <algorithm>
#include <chrono>

#include "imgui.h"
#include "imgui_internal.h"

#include "platform/gui/spinner.h"
#include "platform/text_limits.h"
#include "ui/app_view.h"
#include "ui/util.h"

namespace tarnwick {

namespace {
constexpr float kSpinnerRadius = 12.0f;
constexpr std::chrono::milliseconds kSpinnerFrame{50};

// Moves the cursor so an item of `size` sits in the middle of what is left.
void centre_next(ImVec2 size) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 cursor = ImGui::GetCursorPos();
  // An item 24 wide with 100 left moves 38; one larger than the space stays at the cursor.
  ImGui::SetCursorPos(ImVec2(cursor.x + std::max(0.0f, (avail.x - size.x) / 2.0f),
                             cursor.y + std::max(0.0f, (avail.y - size.y) / 2.0f)));
}
}  // namespace

bool checkbox_with_label(const char* id, bool* value, ImVec2 label_size, ImVec2& label_pos) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushID(id);
  ImGui::BeginGroup();
  bool changed = ImGui::Checkbox("##box", value);
  ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // InvisibleButton asserts on a zero size, which an empty label would give.
  const ImVec2 area(std::max(label_size.x, 1.0f), ImGui::GetFrameHeight());
  if (ImGui::InvisibleButton("##label", area)) {
    *value = !*value;
    changed = true;
  }
  label_pos = ImVec2(pos.x, pos.y + std::max(0.0f, (area.y - label_size.y) * 0.5f));
  ImGui::EndGroup();
  ImGui::PopID();
  return changed;
}

std::string_view shown_part(std::string_view text, float width) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* rest = end;
  ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), std::max(width, 0.0f), 0.0f, begin, end,
                                  &rest);
  // `rest` is at the first character that does not fit. Stepping by its decoded length keeps UTF-8
  // sequences whole, and a zero width still yields one character.
  if (rest < end) {
    unsigned int c = 0;
    rest += ImTextCharFromUtf8(&c, rest, end);
  }
  return std::string_view(begin, static_cast<std::size_t>(rest - begin));
}

bool checkbox_with_text(const char* id, bool* value, std::string_view text) {
  // Must outlive RenderText, as `begin` and `end` point into it.
  const std::string shown = capped_name(text);
  const char* begin = shown.data();
  const char* end = begin + shown.size();
  ImVec2 pos;
  const bool changed = checkbox_with_label(id, value, ImGui::CalcTextSize(begin, end), pos);
  // With hiding on, a name would be cut at its first "##" and no longer fill the measured area.
  ImGui::RenderText(pos, begin, end, /*hide_text_after_hash=*/false);
  return changed;
}

void show_centred_spinner(AppCtx& ctx) {
  const float radius = pt(kSpinnerRadius);
  centre_next(ImVec2(2.0f * radius, 2.0f * radius));
  spinner(radius, ctx.clock->now());
  ctx.request_repaint_after(kSpinnerFrame);
}

void show_centred_text(const char* text) {
  centre_next(ImGui::CalcTextSize(text));
  ImGui::TextUnformatted(text);
}

void show_query_error(std::string_view heading, std::string_view message) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.86f, 0.2f, 0.2f, 1.0f));
  ImGui::TextUnformatted(heading.data(), heading.data() + heading.size());
  // Popped before the message, so only the heading is red.
  ImGui::PopStyleColor();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(message.data(), message.data() + message.size());
  ImGui::PopTextWrapPos();
}

}  // namespace tarnwick
