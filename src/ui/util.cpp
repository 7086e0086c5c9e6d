/*
 * Helpers shared by the views: a range-checked date conversion, the current text sizes and GUI
 * scale, window placement, pointer tests and small text output. Text sizes and scale are
 * process-wide and may be read and set from several threads; the rest works on its arguments or on
 * ImGui's current state. Sizes given in points pass through pt() to become pixels, while
 * rectangles and viewport values are pixels already.
 */
#include "ui/util.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "imgui_internal.h"

namespace tarnwick {

std::optional<std::chrono::sys_seconds> datetime_from_timestamp(std::int64_t seconds) {
  using namespace std::chrono;
  constexpr std::int64_t kSecondsPerDay = 86'400;
  std::int64_t day = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  // Division in C++ truncates towards zero: -1 gives day 0 and remainder -1. The correction turns
  // that into day -1, second 86,399.
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    day -= 1;
  }
  constexpr auto kFirstDay = sys_days(year(-32767) / January / 1);
  constexpr auto kLastDay = sys_days(year(32767) / December / 31);
  // Compared as 64-bit numbers before the conversion to days, whose count may be narrower. The
  // limits are the years that std::chrono::year can hold.
  if (day < kFirstDay.time_since_epoch().count() || day > kLastDay.time_since_epoch().count()) {
    return std::nullopt;
  }
  return sys_days(days(day)) + std::chrono::seconds(second_of_day);
}

namespace {

// The styles have several fields, so a lock keeps readers from seeing half an update. The scale is
// a single float, for which an atomic is enough.
std::mutex g_text_styles_mu;
TextStyles g_text_styles;  // guarded by g_text_styles_mu
std::atomic<float> g_gui_scale{1.0f};

}  // namespace

void set_text_styles(const TextStyles& styles) {
  std::lock_guard lock(g_text_styles_mu);
  g_text_styles = styles;
}

TextStyles text_styles() {
  // Returns a copy made under the lock; a reference would be read after the lock is released.
  std::lock_guard lock(g_text_styles_mu);
  return g_text_styles;
}

float get_body_font_size() {
  return text_styles().body.value_or(kDefaultBodyFontSize);
}

float get_row_height() {
  // Still in points: 14 * 1.4 = 19.6. Callers convert it with pt().
  return get_body_font_size() * kRowHeightFactor;
}

float gui_scale() {
  return g_gui_scale.load(std::memory_order_relaxed);
}

void set_gui_scale(float scale) {
  g_gui_scale.store(scale, std::memory_order_relaxed);
}

WindowPlacement get_wnd_center_pos(float width, float height) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Only the requested size is scaled. At scale 2, 400 points are 800 pixels, so in a viewport
  // 1600 pixels wide starting at 0 the window begins at 800 - 400 = 400.
  ImVec2 size(pt(width), pt(height));
  ImVec2 center(viewport->Pos.x + viewport->Size.x * 0.5f,
                viewport->Pos.y + viewport->Size.y * 0.5f);
  return {size, ImVec2(center.x - size.x * 0.5f, center.y - size.y * 0.5f)};
}

WindowPlacement get_rect_center_pos(const UiRect& region, float width) {
  constexpr float kHeight = 400.0f;
  ImVec2 size(pt(width), pt(kHeight));
  ImVec2 center((region.min.x + region.max.x) * 0.5f, (region.min.y + region.max.y) * 0.5f);
  return {size, ImVec2(center.x - size.x * 0.5f, center.y - size.y * 0.5f)};
}

WindowPlacement get_rect_center_pos(float width) {
  return get_rect_center_pos(free_rect(), width);
}

bool ui_contains_pointer(const UiRect& region) {
  ImVec2 mouse = ImGui::GetIO().MousePos;
  // ImGui reports a missing mouse as a huge negative position, which must not be compared with the
  // region.
  if (!ImGui::IsMousePosValid(&mouse)) return false;
  return mouse.x >= region.min.x && mouse.x <= region.max.x && mouse.y >= region.min.y &&
         mouse.y <= region.max.y;
}

bool ui_contains_pointer() {
  return ui_contains_pointer(free_rect());
}

UiRect free_rect() {
  // Depends on the layout cursor, so the result shrinks as items are drawn; call it before drawing
  // into the area.
  ImVec2 min = ImGui::GetCursorScreenPos();
  ImVec2 avail = ImGui::GetContentRegionAvail();
  return {min, ImVec2(min.x + avail.x, min.y + avail.y)};
}

void status_text(const std::string& text, const ImVec4* color, bool in_toolbar) {
  if (in_toolbar) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The content region is relative to the window while item rectangles are in screen
    // coordinates, hence the added window position.
    const float line_end = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float after_last = ImGui::GetItemRectMax().x + style.ItemSpacing.x;
    if (after_last + ImGui::CalcTextSize(text.c_str()).x <= line_end) ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
  } else {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = ImGui::CalcTextSize(text.c_str()).x;
    // Text wider than the space starts at the left edge instead of being shifted out of the
    // window.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) * 0.5f));
  }
  // The text goes through "%s" or unformatted, so a percent sign in it is printed as it is.
  if (color)
    ImGui::TextColored(*color, "%s", text.c_str());
  else
    ImGui::TextUnformatted(text.c_str());
}

std::string utf8_of(char32_t cp) {
  // Room for the longest UTF-8 sequence, four bytes, and the terminating zero.
  char buf[5];
  ImTextCharToUtf8(buf, static_cast<unsigned int>(cp));
  return buf;
}

}  // namespace tarnwick
