#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "imgui.h"

// A small bar plot on ImGui's draw list: stacked bar series over a shared,
// ascending x axis, with a legend, axis labels, a grid, a pointer readout,
// per-bar hover texts, and the usual interactions (wheel zoom around the
// pointer, drag to pan, double-click to fit, secondary-button box zoom). The
// maths lives in plain functions below so it can be tested without a window.
namespace tarnwick::plot {

struct Range {
  double min = 0.0;
  double max = 1.0;
  double span() const { return max - min; }
  bool operator==(const Range&) const = default;
};

// ---- Maths ----

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most
// `max_ticks` pieces.
double nice_step(double span, int max_ticks);
// The step of a time axis in seconds: the smallest of 1 s, 2 s, 5 s, 10 s,
// 15 s, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h, 1, 2, 7 days (then
// nice multiples of a day) that keeps ticks `min_spacing_px` apart.
double time_step(double seconds_per_px, double min_spacing_px);
// The multiples of `step` inside `r`, at most `limit` of them.
std::vector<double> ticks_in(Range r, double step, std::size_t limit = 1000);
// `r` scaled by `factor` (below 1 zooms in) so that `anchor` stays where it is.
Range zoom_around(Range r, double anchor, double factor);
// The x range showing every bar whole, with half a bar of margin each side.
Range fit_bars(std::span<const double> xs, double bar_width);
// Bars that share a drawn column: indices first..last of the bar positions.
struct BarGroup {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const BarGroup&) const = default;
};
// The bars that touch `view`, grouped for drawing at `px_per_unit`: a bar at
// least a pixel wide is its own group; narrower bars are merged per pixel
// column (counted from x = 0, so the grouping does not change while panning).
// `xs` is ascending. `out` is cleared first.
void group_bars(std::span<const double> xs, double bar_width, Range view, double px_per_unit,
                std::vector<BarGroup>& out);
// A y-axis label: the value with up to three significant digits before the
// suffix k, M or G ("950", "1.2k", "12k", "3.4M"); integers below 1000 as they are.
int format_value(double value, char* buf, int size);

// ---- Widget ----

struct BarSeries {
  std::string_view name;
  ImU32 color = 0;
  std::span<const double> heights;  // one per bar position
};

// Writes the text for `value` into buf (NUL-terminated) and returns its length;
// 0 draws nothing. `shown` is the x range in view, so a text can say more when
// the view is wide (a date once it spans days).
using AxisFormatter = int (*)(double value, Range shown, char* buf, int size);
// Hover text of one series' bar (or merged bars from x_first to x_last).
using HoverFormatter = int (*)(std::string_view series, double height, double x_first,
                               double x_last, Range shown, char* buf, int size);

struct PlotConfig {
  ImVec2 size;  // pixels
  double bar_width = 1.0;
  float legend_background_alpha = 0.75f;
  int y_label_digits = 3;  // the y labels' column is this many digits wide
  bool time_axis = false;  // x ticks on time steps (seconds)
  bool integer_y = false;  // no y ticks between whole numbers
  AxisFormatter x_label = nullptr;
  AxisFormatter readout = nullptr;
  HoverFormatter hover = nullptr;
};

struct PlotPoint {
  double x = 0.0;
  double y = 0.0;
};

struct PlotResult {
  // The pointer in plot coordinates, while it is inside the data area.
  std::optional<PlotPoint> pointer;
  // A primary-button click (released where it was pressed) inside the data area.
  bool clicked = false;
  // What was drawn this frame.
  std::size_t groups_drawn = 0;
  std::size_t segments_drawn = 0;
  // The bars under the pointer, if any.
  std::optional<BarGroup> hovered;
};

// What the plot remembers between frames, per identity.
struct PlotState {
  Range x;
  std::optional<Range> y;           // none: fitted to what is shown
  bool fit_x = true;                // until the user zooms or pans
  bool press_in_data = false;       // the primary button went down in the data area
  std::optional<ImVec2> box_start;  // secondary-button box zoom in progress
  // Frame buffers, kept to avoid allocating every frame.
  std::vector<BarGroup> groups;
  std::vector<double> sums;
};

// Draws the plot at the cursor. `xs` is ascending; every series has one height
// per x and is stacked on the series before it.
PlotResult bar_plot(const char* id, const PlotConfig& config, std::span<const double> xs,
                    std::span<const BarSeries> series);

// The remembered state of the plot `id` in the current ID scope, if drawn.
PlotState* find_plot_state(ImGuiID id);

}  // namespace tarnwick::plot
