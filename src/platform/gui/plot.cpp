/*
 * Draws an interactive chart of stacked bars: one call per frame lays out the area, applies the
 * mouse to the stored view and then draws grid, bars, legend and tooltip from the new bounds. What
 * must outlast a frame, such as ranges, a press or an unfinished box, sits in a PlotState found by
 * ImGui context and widget id. Bars narrower than a pixel are merged into pixel columns first, so
 * the number of rectangles follows the plot's width instead of the amount of data. The state maps
 * have no lock, so plots must be drawn from one thread at a time.
 */
#include "platform/gui/plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "imgui_internal.h"

namespace tarnwick::plot {

namespace {

// A notch in makes the span 0.8 times as long and a notch out 1 / 0.8 = 1.25 times, so one each
// way cancels out.
constexpr double kZoomPerNotch = 0.8;
// Below this span the transforms lose all precision; zooming stops there.
constexpr double kMinSpan = 1e-3;
constexpr double kMaxSpan = 1e15;
// A box side shorter than this does not zoom its axis, so a plain right click leaves the view
// alone.
constexpr float kBoxMinPx = 4.0f;

// Plot states per ImGui context and identity. A context's states go when the
// context is destroyed, so a new context never sees another one's bounds.
using StateKey = std::pair<ImGuiContext*, ImGuiID>;
// A map never moves its elements, so a reference to one state survives the insertion of others.
std::map<StateKey, PlotState>& states() {
  static std::map<StateKey, PlotState> all;
  return all;
}
std::set<ImGuiContext*>& hooked_contexts() {
  static std::set<ImGuiContext*> all;
  return all;
}

// The context also leaves the hooked set, because a later context may get the same address and
// needs a hook of its own.
void forget_context(ImGuiContext* ctx, ImGuiContextHook*) {
  auto& all = states();
  for (auto it = all.begin(); it != all.end();) {
    if (it->first.first == ctx)
      it = all.erase(it);
    else
      ++it;
  }
  hooked_contexts().erase(ctx);
}

// Creates a default state on first use. The insert succeeds once per context, so the shutdown hook
// is added only once.
PlotState& state_for(ImGuiID id) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (hooked_contexts().insert(ctx).second) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_context;
    ImGui::AddContextHook(ctx, &hook);
  }
  return states()[{ctx, id}];
}

// Plot units to screen pixels and back over one axis.
struct Axis {
  Range range;
  float px_min;
  float px_max;
  bool flipped;  // y grows upward

  double px_per_unit() const { return (px_max - px_min) / range.span(); }
  // With a range of 0 to 10 over pixels 100 to 200, the value 2 lands on 120, or on 180 when
  // flipped. Values outside the range are not clamped and land outside the area.
  float to_px(double v) const {
    const double t = (v - range.min) / range.span();
    return flipped ? static_cast<float>(px_max - t * (px_max - px_min))
                   : static_cast<float>(px_min + t * (px_max - px_min));
  }
  // The inverse of to_px(): in the same example pixel 180 on a flipped axis gives t = 0.8 and the
  // value 2.
  double to_unit(float px) const {
    const double t = (px - px_min) / static_cast<double>(px_max - px_min);
    return flipped ? range.max - t * range.span() : range.min + t * range.span();
  }
};

Range pan(Range r, double delta) {
  return {r.min + delta, r.max + delta};
}

// The gate for new bounds: when it says no, callers keep the old range or drop the new one.
// Testing for finite ends first keeps NaN and infinity out of the stored view.
bool usable(Range r) {
  return std::isfinite(r.min) && std::isfinite(r.max) && r.span() >= kMinSpan &&
         r.span() <= kMaxSpan;
}

}  // namespace

// Gives the smallest of 1, 2, 5 or 10 times a power of ten that is no less than span / max_ticks.
// A span of 70 with 8 ticks needs 8.75, so the step is 10. A zero, negative or non-finite span
// gives 1.
double nice_step(double span, int max_ticks) {
  if (!(span > 0.0) || !std::isfinite(span)) return 1.0;
  const double raw = span / std::max(1, max_ticks);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // The tolerance keeps a value that rounding put a hair above a nice step from jumping to the
  // next one.
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= raw * (1.0 - 1e-12)) return m * magnitude;
  return 10.0 * magnitude;
}

// Gives the first listed step whose ticks are at least `min_spacing_px` apart. At 10 seconds per
// pixel, 60 pixels need 600 seconds and get 600, while 61 pixels need 610 and get 900.
double time_step(double seconds_per_px, double min_spacing_px) {
  static constexpr std::array<double, 20> kSteps{1,     2,     5,     10,    15,     30,    60,
                                                 120,   300,   600,   900,   1800,   3600,  7200,
                                                 10800, 21600, 43200, 86400, 172800, 604800};
  const double needed = seconds_per_px * min_spacing_px;
  for (const double step : kSteps)
    if (step >= needed) return step;
  constexpr double kDay = 86400.0;
  // Past a week the step is a round number of days: a need of 8 days gives 10.
  return kDay * nice_step(needed / kDay, 1);
}

// Returns the multiples of `step` in the range, ends included: 3 to 17 by 5 gives 5, 10 and 15.
// Multiplying a counter avoids the error that repeated adding builds up. `limit` also ends the
// loop when the counter is so large that adding 1 no longer changes it.
std::vector<double> ticks_in(Range r, double step, std::size_t limit) {
  std::vector<double> out;
  if (!(step > 0.0) || !std::isfinite(r.min) || !std::isfinite(r.max)) return out;
  const double first = std::ceil(r.min / step);
  const double last = std::floor(r.max / step);
  for (double k = first; k <= last && out.size() < limit; k += 1.0) out.push_back(k * step);
  return out;
}

// Both distances from the anchor shrink by the same factor, so the anchor keeps its place on
// screen: 0 to 10 around 2 with factor 0.5 becomes 1 to 6. An unusable result returns the old
// range, which is how zooming stops at the limits.
Range zoom_around(Range r, double anchor, double factor) {
  const Range zoomed{anchor - (anchor - r.min) * factor, anchor + (r.max - anchor) * factor};
  return usable(zoomed) ? zoomed : r;
}

// Reads only the two ends, so `xs` must ascend. Bars are centred on their x, so a margin of one
// width leaves half a bar free on either side. Without bars the range is 0 to 1, which keeps the
// axis divisible.
Range fit_bars(std::span<const double> xs, double bar_width) {
  if (xs.empty()) return {0.0, 1.0};
  return {xs.front() - bar_width, xs.back() + bar_width};
}

// Each group is an inclusive range of indices into `xs`. Bars at least a pixel wide get a group
// each; narrower ones share one per pixel column. With width 1 at 0.5 pixels per unit, bars at 0,
// 1, 2 and 3 fall into columns 0, 0, 1 and 1, giving groups 0 to 1 and 2 to 3.
void group_bars(std::span<const double> xs, double bar_width, Range view, double px_per_unit,
                std::vector<BarGroup>& out) {
  out.clear();
  if (xs.empty() || !(px_per_unit > 0.0) || !std::isfinite(px_per_unit)) return;
  const double half = bar_width * 0.5;
  const bool merge = bar_width * px_per_unit < 1.0;
  // Starts at the first bar whose right edge reaches the view; the binary search needs ascending
  // `xs`.
  std::size_t i = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), view.min - half) -
                                           xs.begin());
  double column = 0.0;
  for (; i < xs.size() && xs[i] - half <= view.max; ++i) {
    if (!merge) {
      out.push_back({i, i});
      continue;
    }
    // Columns count from plot value 0 and not from the view's left edge, so panning at the same
    // scale does not reshuffle bars between groups.
    const double c = std::floor(xs[i] * px_per_unit);
    // The check for an empty list matters because the first bar may really lie in column 0, the
    // initial value.
    if (!out.empty() && c == column) {
      out.back().last = i;
    } else {
      out.push_back({i, i});
      column = c;
    }
  }
}

// Writes short axis labels: 1234 becomes "1.2k", 12345 becomes "12k" and 2000 becomes "2k"; a
// non-finite value gives empty text. The result is snprintf's length, which exceeds the text if
// `buf` is too small.
int format_value(double value, char* buf, int size) {
  if (!std::isfinite(value)) return std::snprintf(buf, static_cast<std::size_t>(size), "%s", "");
  const double magnitude = std::fabs(value);
  if (magnitude < 999.5) {
    if (value == std::floor(value))
      return std::snprintf(buf, static_cast<std::size_t>(size), "%.0f", value);
    return std::snprintf(buf, static_cast<std::size_t>(size), "%.3g", value);
  }
  static constexpr std::array<std::pair<double, char>, 4> kSuffixes{
      {{1e3, 'k'}, {1e6, 'M'}, {1e9, 'G'}, {1e12, 'T'}}};
  // The limit of 999.5 allows for rounding: 999600 would print as "1000k", so it moves on and
  // prints as "1M".
  std::size_t s = 0;
  while (s + 1 < kSuffixes.size() && magnitude / kSuffixes[s].first >= 999.5) ++s;
  const double scaled = value / kSuffixes[s].first;
  const bool one_decimal =
      std::fabs(scaled) < 9.95 && std::fabs(scaled - std::round(scaled)) >= 0.05;
  return std::snprintf(buf, static_cast<std::size_t>(size), one_decimal ? "%.1f%c" : "%.0f%c",
                       scaled, kSuffixes[s].second);
}

// Looks up without creating, so a plot not yet drawn in the current context gives null. `id` is
// the hash ImGui::GetID() returns in the plot's window.
PlotState* find_plot_state(ImGuiID id) {
  auto it = states().find({ImGui::GetCurrentContext(), id});
  return it == states().end() ? nullptr : &it->second;
}

// `xs` must ascend and is shared by all series. The result keeps its defaults when the window
// skips its items or no room is left for the data area.
PlotResult bar_plot(const char* id, const PlotConfig& config, std::span<const double> xs,
                    std::span<const BarSeries> series) {
  PlotResult result;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return result;
  PlotState& st = state_for(ImGui::GetID(id));

  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // ImGui does not accept an invisible button of zero size, so very small requests are raised.
  const ImVec2 size(std::max(config.size.x, 64.0f), std::max(config.size.y, 48.0f));
  ImGui::InvisibleButton(id, size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  // Claims the wheel, so that zooming does not scroll the window around the plot.
  ImGui::SetItemUsingMouseWheel();
  const bool hovered = ImGui::IsItemHovered();
  const bool activated = ImGui::IsItemActivated();
  const bool active = ImGui::IsItemActive();

  // Layout: y labels on the left, x labels below.
  const float font = ImGui::GetFontSize();
  char digits[16];
  // The clamp keeps the zeros and their terminator inside the buffer.
  const int digit_count = std::clamp(config.y_label_digits, 1, 12);
  std::fill_n(digits, digit_count, '0');
  digits[digit_count] = '\0';
  const float pad = style.ItemInnerSpacing.x;
  const float label_width = ImGui::CalcTextSize(digits).x;
  const ImRect data(ImVec2(pos.x + label_width + 2.0f * pad, pos.y + pad),
                    ImVec2(pos.x + size.x - pad, pos.y + size.y - font - 2.0f * pad));
  // Wide labels can use up all the room; the divisions by the area's width and height below rely
  // on this return.
  if (data.GetWidth() < 1.0f || data.GetHeight() < 1.0f) return result;
  const ImVec2 mouse = io.MousePos;
  const bool in_data = hovered && data.Contains(mouse);

  // As long as the user has not moved the view, it follows the data as bars come and go.
  if (st.fit_x) st.x = fit_bars(xs, config.bar_width);
  Axis x_axis{st.x, data.Min.x, data.Max.x, false};

  // Interactions act on this frame's bounds before anything is drawn.
  if (in_data && io.MouseWheel != 0.0f) {
    const double factor = std::pow(kZoomPerNotch, static_cast<double>(io.MouseWheel));
    st.x = zoom_around(st.x, x_axis.to_unit(mouse.x), factor);
    st.fit_x = false;
    if (st.y) {
      const Axis y_axis{*st.y, data.Min.y, data.Max.y, true};
      st.y = zoom_around(*st.y, y_axis.to_unit(mouse.y), factor);
    }
  }
  // Brings both axes back to fitting the data.
  if (in_data && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    st.fit_x = true;
    st.y.reset();
    st.x = fit_bars(xs, config.bar_width);
  }
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) &&
      (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
    // The minus makes the bars follow the pointer: dragging right shows smaller x values. The y
    // axis grows upward on screen while mouse y grows downward, so its shift below keeps the sign.
    const Range panned = pan(st.x, -io.MouseDelta.x / x_axis.px_per_unit());
    if (usable(panned)) st.x = panned;
    st.fit_x = false;
    if (st.y) {
      const double per_px = st.y->span() / data.GetHeight();
      st.y = pan(*st.y, io.MouseDelta.y * per_px);
    }
  }
  // Remembers where the press began, so a press on the labels that is released over the bars is no
  // click.
  if (activated && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) st.press_in_data = in_data;
  if (st.press_in_data && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    const float threshold = io.MouseDragThreshold;
    // ImGui keeps the farthest distance from the press, so a drag that returns to its start does
    // not count as a click.
    result.clicked = in_data && io.MouseDragMaxDistanceSqr[0] < threshold * threshold;
    st.press_in_data = false;
  }
  if (activated && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && in_data) st.box_start = mouse;
  // Runs once, when the button is found up. The pointer may have left the data area by then, so
  // the box is clipped to it.
  if (st.box_start && !ImGui::IsMouseDown(ImGuiMouseButton_Right)) {
    ImRect box(*st.box_start, mouse);
    // The box may be dragged in any direction, so its corners are sorted before its size is
    // measured.
    box = ImRect(ImMin(box.Min, box.Max), ImMax(box.Min, box.Max));
    box.ClipWith(data);
    const Range y_now = st.y.value_or(Range{});
    if (box.GetWidth() >= kBoxMinPx) {
      const Range zoomed{x_axis.to_unit(box.Min.x), x_axis.to_unit(box.Max.x)};
      if (usable(zoomed)) {
        st.x = zoomed;
        st.fit_x = false;
      }
    }
    if (box.GetHeight() >= kBoxMinPx && st.y) {
      const Axis y_axis{y_now, data.Min.y, data.Max.y, true};
      const Range zoomed{y_axis.to_unit(box.Max.y), y_axis.to_unit(box.Min.y)};
      if (usable(zoomed)) st.y = zoomed;
    }
    st.box_start.reset();
  }
  // The input above was read against the old bounds; everything from here on uses the new ones.
  x_axis.range = st.x;
  const double px_per_unit = x_axis.px_per_unit();

  // Groups and their per-series sums; y fits what is shown unless set by a box.
  group_bars(xs, config.bar_width, st.x, px_per_unit, st.groups);
  const std::size_t n_series = series.size();
  // The sum of series s in group g sits at g * n_series + s. The vector lives in the state, so its
  // memory is reused from frame to frame.
  st.sums.assign(st.groups.size() * n_series, 0.0);
  double top = 0.0;
  double bottom = 0.0;
  for (std::size_t g = 0; g < st.groups.size(); ++g) {
    // Positive and negative sums stack away from zero separately: 3, -1 and 2 reach 5 up and 1
    // down.
    double up = 0.0;
    double down = 0.0;
    for (std::size_t s = 0; s < n_series; ++s) {
      const std::span<const double> heights = series[s].heights;
      // A series shorter than `xs` adds nothing past its end, as the loop then stops early or
      // never starts.
      const std::size_t end = std::min(st.groups[g].last + 1, heights.size());
      double sum = 0.0;
      for (std::size_t i = st.groups[g].first; i < end; ++i) sum += heights[i];
      st.sums[g * n_series + s] = sum;
      (sum >= 0.0 ? up : down) += sum;
    }
    top = std::max(top, up);
    bottom = std::min(bottom, down);
  }
  // Leaves a tenth of headroom. The top is at least 1, so a plot without bars still has a range to
  // divide by.
  const Range y_fit{bottom * 1.1, std::max(top * 1.1, 1.0)};
  if (st.y && !usable(*st.y)) st.y.reset();
  const Axis y_axis{st.y.value_or(y_fit), data.Min.y, data.Max.y, true};

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 grid_color = ImGui::GetColorU32(ImGuiCol_Border, 0.6f);
  const ImU32 text_color = ImGui::GetColorU32(ImGuiCol_Text);
  draw->AddRectFilled(data.Min, data.Max, ImGui::GetColorU32(ImGuiCol_FrameBg));

  // Grid and axis labels.
  char label[256];
  {
    // Ticks of a time axis are as far apart as its widest label needs: the
    // label at a day's start (a date, once the view spans days) or "00:00".
    float label_width = ImGui::CalcTextSize("00:00").x;
    if (config.time_axis && config.x_label && std::isfinite(st.x.min)) {
      const double day_start = std::floor(st.x.min / 86'400.0) * 86'400.0;
      const int len = config.x_label(day_start, st.x, label, sizeof label);
      if (len > 0) label_width = std::max(label_width, ImGui::CalcTextSize(label, label + len).x);
    }
    const double step =
        config.time_axis
            ? time_step(1.0 / px_per_unit, label_width + 24.0f)
            : nice_step(st.x.span(), std::max(1, static_cast<int>(data.GetWidth() / 80.0f)));
    // Minus infinity lets the first label through the overlap test.
    float last_label_end = -std::numeric_limits<float>::infinity();
    for (const double x : ticks_in(st.x, step)) {
      const float px = x_axis.to_px(x);
      draw->AddLine(ImVec2(px, data.Min.y), ImVec2(px, data.Max.y), grid_color);
      if (!config.x_label) continue;
      const int len = config.x_label(x, st.x, label, sizeof label);
      if (len <= 0) continue;
      const float w = ImGui::CalcTextSize(label, label + len).x;
      // Labels are centred on their tick but pushed back inside the widget at its sides. One that
      // would come too close to the last label is left out, while its grid line stays.
      const float left = std::clamp(px - w * 0.5f, pos.x, pos.x + size.x - w);
      if (left < last_label_end + pad) continue;
      const ImVec2 at(left, data.Max.y + pad);
      draw->AddText(at, text_color, label, label + len);
      ImGui::LogRenderedText(&at, label, label + len);  // readable by text capture
      last_label_end = left + w;
    }
  }
  {
    double step = nice_step(y_axis.range.span(),
                            std::max(1, static_cast<int>(data.GetHeight() / (font * 1.5f))));
    // Whole-number axes get no fractional ticks: a step of 0.2 becomes 1.
    if (config.integer_y) step = std::max(step, 1.0);
    for (const double y : ticks_in(y_axis.range, step, 100)) {
      const float py = y_axis.to_px(y);
      draw->AddLine(ImVec2(data.Min.x, py), ImVec2(data.Max.x, py), grid_color);
      const int len = format_value(y, label, sizeof label);
      const float w = ImGui::CalcTextSize(label, label + len).x;
      draw->AddText(ImVec2(data.Min.x - pad - w, py - font * 0.5f), text_color, label, label + len);
    }
  }

  // Bars, stacked in series order; merged groups cover their pixel column.
  draw->PushClipRect(data.Min, data.Max, true);
  // Must be the same test as in group_bars(), since it tells whether a group is a pixel column or
  // a single bar.
  const bool merged = config.bar_width * px_per_unit < 1.0;
  const double half = config.bar_width * 0.5;
  std::optional<std::size_t> hovered_group;
  for (std::size_t g = 0; g < st.groups.size(); ++g) {
    const BarGroup& group = st.groups[g];
    float x0;
    float x1;
    if (merged) {
      const double column = std::floor(xs[group.first] * px_per_unit);
      x0 = x_axis.to_px(column / px_per_unit);
      x1 = x0 + 1.0f;
    } else {
      x0 = x_axis.to_px(xs[group.first] - half);
      // Rounding could make a bar vanish, so it is drawn at least one pixel wide.
      x1 = std::max(x_axis.to_px(xs[group.last] + half), x0 + 1.0f);
    }
    if (in_data && mouse.x >= x0 && mouse.x < x1) hovered_group = g;
    double up = 0.0;
    double down = 0.0;
    for (std::size_t s = 0; s < n_series; ++s) {
      const double v = st.sums[g * n_series + s];
      if (v == 0.0) continue;
      // A reference to the end of the stack: adding `v` moves it, so the next series of that sign
      // starts where this one stops.
      double& base = v > 0.0 ? up : down;
      const float y0 = y_axis.to_px(base);
      base += v;
      const float y1 = y_axis.to_px(base);
      draw->AddRectFilled(ImVec2(x0, std::min(y0, y1)), ImVec2(x1, std::max(y0, y1)),
                          series[s].color);
      ++result.segments_drawn;
    }
  }
  result.groups_drawn = st.groups.size();
  draw->PopClipRect();
  draw->AddRect(data.Min, data.Max, ImGui::GetColorU32(ImGuiCol_Border));

  // Legend, top right, on a translucent background.
  if (n_series > 0) {
    const float swatch = font * 0.8f;
    float width = 0.0f;
    for (const BarSeries& s : series)
      width = std::max(width, ImGui::CalcTextSize(s.name.data(), s.name.data() + s.name.size()).x);
    const ImVec2 box_size(width + swatch + 3.0f * pad,
                          static_cast<float>(n_series) * font + 2.0f * pad);
    const ImVec2 box_min(data.Max.x - pad - box_size.x, data.Min.y + pad);
    const ImVec2 box_max(box_min.x + box_size.x, box_min.y + box_size.y);
    draw->AddRectFilled(box_min, box_max,
                        ImGui::GetColorU32(ImGuiCol_WindowBg, config.legend_background_alpha));
    draw->AddRect(box_min, box_max, ImGui::GetColorU32(ImGuiCol_Border));
    for (std::size_t s = 0; s < n_series; ++s) {
      const float y = box_min.y + pad + static_cast<float>(s) * font;
      const float swatch_top = y + (font - swatch) * 0.5f;
      draw->AddRectFilled(ImVec2(box_min.x + pad, swatch_top),
                          ImVec2(box_min.x + pad + swatch, swatch_top + swatch), series[s].color);
      const std::string_view name = series[s].name;
      draw->AddText(ImVec2(box_min.x + 2.0f * pad + swatch, y), text_color, name.data(),
                    name.data() + name.size());
    }
  }

  // Box zoom in progress.
  if (st.box_start) {
    draw->AddRectFilled(*st.box_start, mouse, ImGui::GetColorU32(ImGuiCol_TextSelectedBg));
    draw->AddRect(*st.box_start, mouse, ImGui::GetColorU32(ImGuiCol_Text, 0.6f));
  }

  if (in_data) {
    result.pointer = PlotPoint{x_axis.to_unit(mouse.x), y_axis.to_unit(mouse.y)};
    if (config.readout) {
      const int len = config.readout(result.pointer->x, st.x, label, sizeof label);
      if (len > 0) {
        const ImVec2 text_size = ImGui::CalcTextSize(label, label + len);
        ImVec2 at(mouse.x + pad * 2.0f, mouse.y - text_size.y - pad);
        // Near the right edge the text slides left, and near the top it slides down, to stay
        // readable.
        at.x = std::min(at.x, data.Max.x - text_size.x);
        at.y = std::max(at.y, data.Min.y);
        draw->AddText(at, text_color, label, label + len);
        ImGui::LogRenderedText(&at, label, label + len);
      }
    }
  }
  if (hovered_group) {
    const BarGroup& group = st.groups[*hovered_group];
    result.hovered = group;
    // No tooltip while the plot holds a mouse button, so it does not cover a drag or a box.
    if (config.hover && !active) {
      bool open = false;
      // Topmost series first, as the column reads from the top.
      for (std::size_t s = n_series; s-- > 0;) {
        const double v = st.sums[*hovered_group * n_series + s];
        if (v == 0.0) continue;
        const int len = config.hover(series[s].name, v, xs[group.first], xs[group.last], st.x,
                                     label, sizeof label);
        if (len <= 0) continue;
        // The tooltip opens with the first text there is to show, so empty answers leave no empty
        // box, and it is ended only if it was begun.
        if (!open) open = (ImGui::BeginTooltip(), true);
        ImGui::ColorButton("##swatch", ImGui::ColorConvertU32ToFloat4(series[s].color),
                           ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoBorder,
                           ImVec2(font * 0.8f, font * 0.8f));
        ImGui::SameLine();
        ImGui::TextUnformatted(label, label + len);
      }
      if (open) ImGui::EndTooltip();
    }
  }
  return result;
}

}  // namespace tarnwick::plot
