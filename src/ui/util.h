#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "imgui.h"

namespace tarnwick {

// ---- Dates ----

// Seconds since 1970-01-01T00:00:00Z as a UTC date-time, counting days by floor
// division (-1 is 1969-12-31T23:59:59Z). Absent outside the years -32767..32767.
std::optional<std::chrono::sys_seconds> datetime_from_timestamp(std::int64_t seconds);

// The start of the minute `t` lies in (also for times before 1970).
template <typename Duration>
requires(!std::chrono::treat_as_floating_point_v<typename Duration::rep>) std::chrono::
    sys_time<std::common_type_t<Duration, std::chrono::minutes>> timestamp_without_seconds(
        std::chrono::sys_time<Duration> t) {
  return std::chrono::floor<std::chrono::minutes>(t);
}

// ---- Text sizes ----

// The text sizes of the current theme, in points. The app sets them when it
// installs fonts and theme; views read them through the helpers below.
struct TextStyles {
  std::optional<float> body;
  float heading = 18.0f;
  float monospace = 14.0f;
};

inline constexpr float kDefaultBodyFontSize = 14.0f;
inline constexpr float kRowHeightFactor = 1.4f;

void set_text_styles(const TextStyles& styles);
TextStyles text_styles();

// The body text size in points, 14 when the style has none.
float get_body_font_size();
// Row height of text tables, in points: body size x 1.4.
float get_row_height();

// ---- GUI scale ----

// ImGui pixels per point. The app sets it from the display's content scale and the
// scale shortcuts; 1 until then.
float gui_scale();
void set_gui_scale(float scale);
// Points to ImGui pixels.
inline float pt(float points) {
  return points * gui_scale();
}

// ---- Window placement ----

struct UiRect {
  ImVec2 min;
  ImVec2 max;
};

struct WindowPlacement {
  ImVec2 size;  // ImGui pixels
  ImVec2 pos;   // screen position of the top-left corner
};

// A window of width x height points centred in the main viewport.
WindowPlacement get_wnd_center_pos(float width, float height);
// A window `width` points wide and 400 high, centred on `region`.
WindowPlacement get_rect_center_pos(const UiRect& region, float width);
// The same, centred on the current window's remaining free area.
WindowPlacement get_rect_center_pos(float width);

// True when the mouse lies inside `region` (edges included).
bool ui_contains_pointer(const UiRect& region);
// True when the mouse lies inside the current window's remaining free area.
bool ui_contains_pointer();

// The current ImGui window's remaining free area: from the cursor to the end of the
// content region.
UiRect free_rect();

// A status text: in a toolbar, on the line of the last item while it still
// fits (the toolbar wraps); elsewhere centred on its own line. `color` may be
// null for the default text colour.
void status_text(const std::string& text, const ImVec4* color, bool in_toolbar);

// A code point as UTF-8, for labels built from symbols.
std::string utf8_of(char32_t cp);

}  // namespace tarnwick
