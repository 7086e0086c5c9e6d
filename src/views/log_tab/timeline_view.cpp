/*
 * Turns the search service's counts per minute into stacked bars, draws them with readable time
 * labels, and turns a click back into a time. A frame enters at show(), which compares versions,
 * patches the changed minutes if it can, and otherwise rebuilds or puts the rebuild off. Bars and
 * counts are matched by index: `minutes_` stays ascending and each series has one count for each
 * entry in it. The plot reaches the label functions through small adapters that read the zone from
 * a shared variable set before drawing.
 */
#include "views/log_tab/timeline_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "imgui.h"
#include "platform/gui/fonts.h"
#include "ui/util.h"

namespace tarnwick {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// For a positive b the result lies in 0 to b - 1, while % follows the sign of a. Second -1 of a
// day gives 86399, so times before 1970 still read as a time of day.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// The whole second x lies in, when x is a representable date.
std::optional<std::int64_t> valid_second(double x) {
  // NaN and infinity have to go before the cast below, which is undefined for a value int64 cannot
  // hold.
  if (!std::isfinite(x)) return std::nullopt;
  const double second = std::floor(x);
  // Beyond the year range datetime_from_timestamp accepts, far inside int64.
  if (std::fabs(second) > 1e15) return std::nullopt;
  const auto s = static_cast<std::int64_t>(second);
  if (!datetime_from_timestamp(s)) return std::nullopt;
  return s;
}

std::string hours_minutes(std::int64_t second) {
  const std::int64_t of_day = floor_mod(second, kSecondsPerDay);
  return fmt::format("{:02}:{:02}", of_day / 3600, of_day % 3600 / 60);
}

// Taking the remainder off first makes the division exact and so rounds down: -1 becomes -86400 /
// 86400 = -1, where plain division would put it in day 0.
std::int64_t day_of(std::int64_t second) {
  return (second - floor_mod(second, kSecondsPerDay)) / kSecondsPerDay;
}

// "2024-01-31" of a second datetime_from_timestamp accepts.
std::string date_text(std::int64_t second) {
  const auto time = datetime_from_timestamp(second);
  if (!time) return {};
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(*time)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// Cuts the text to leave room for the terminator and returns the bytes copied without it: "12:30"
// into 4 bytes leaves "12:" and returns 3.
int copy_out(const std::string& text, char* buf, int size) {
  if (size <= 0) return 0;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// The zone of the plot being drawn: its label callbacks take no argument for it.
TimeZoneChoice label_zone = TimeZoneChoice::Utc;

int x_label_out(double x, plot::Range shown, char* buf, int size) {
  return copy_out(TimelineView::x_label(x, TimelineView::shows_days(shown), label_zone), buf, size);
}
int readout_out(double x, plot::Range shown, char* buf, int size) {
  return copy_out(TimelineView::readout(x, TimelineView::shows_days(shown), label_zone), buf, size);
}
int hover_out(std::string_view series, double height, double first, double last, plot::Range shown,
              char* buf, int size) {
  return copy_out(TimelineView::hover_text(series, height, first, last,
                                           TimelineView::shows_days(shown), label_zone),
                  buf, size);
}

// The second as the zone's clock reads it.
std::int64_t wall_second(std::int64_t second, TimeZoneChoice zone) {
  // The offset is looked up for this very second, so it may differ along one axis. The result
  // serves only to read clock fields and dates; zone_name() needs the unshifted second.
  if (zone == TimeZoneChoice::Utc) return second;
  return second + local_utc_offset(std::chrono::sys_seconds(std::chrono::seconds(second)));
}

std::string zone_name(std::int64_t second, TimeZoneChoice zone) {
  if (zone == TimeZoneChoice::Utc) return "UTC";
  return zone_suffix(UtcTime(std::chrono::seconds(second)), zone);
}

ImU32 to_u32(Rgba c) {
  return IM_COL32(c.r, c.g, c.b, c.a);
}

// A font of the current context's atlas, or none (the default font is used).
ImFont* loaded(ImFont* font) {
  return font && font->ContainerAtlas == ImGui::GetIO().Fonts && font->IsLoaded() ? font : nullptr;
}

void centred_text(const char* text, ImFont* font) {
  // Push and pop both test this one result, so they stay paired when the font turns out unusable.
  font = loaded(font);
  if (font) ImGui::PushFont(font);
  const float width = ImGui::CalcTextSize(text).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) * 0.5f));
  ImGui::TextUnformatted(text);
  if (font) ImGui::PopFont();
}

}  // namespace

bool TimelineView::shows_days(plot::Range shown) {
  const auto first = valid_second(shown.min);
  const auto last = valid_second(shown.max);
  // A finite end outside the date range counts as spanning days; a NaN or infinite end does not.
  if (!first || !last) return std::isfinite(shown.min) && std::isfinite(shown.max);
  return day_of(*first) != day_of(*last);
}

std::string TimelineView::x_label(double x, bool with_date, TimeZoneChoice zone) {
  // Only the size is checked, which keeps the cast defined. A midnight outside the date range gets
  // its empty text from date_text().
  if (!std::isfinite(x) || std::fabs(x) > 1e15) return {};
  const auto second = static_cast<std::int64_t>(std::floor(x));
  // 32700.4 floors to 32700, a whole minute, and reads "9:05"; 32710 gets no label.
  if (floor_mod(second, 60) != 0) return {};
  const std::int64_t wall = wall_second(second, zone);
  const std::int64_t of_day = floor_mod(wall, kSecondsPerDay);
  if (with_date && of_day == 0) return date_text(wall);
  return fmt::format("{}:{:02}", of_day / 3600, of_day % 3600 / 60);
}

std::string TimelineView::readout(double x, bool with_date, TimeZoneChoice zone) {
  const auto second = valid_second(x);
  if (!second) return {};
  const std::int64_t wall = wall_second(*second, zone);
  const std::string time = fmt::format("{}:{:02} {}", hours_minutes(wall), floor_mod(wall, 60),
                                       zone_name(*second, zone));
  return with_date ? date_text(wall) + " " + time : time;
}

std::string TimelineView::hover_text(std::string_view name, double count, double first_minute,
                                     double last_minute, bool with_date, TimeZoneChoice zone) {
  const auto first = valid_second(first_minute);
  const auto last = valid_second(last_minute);
  if (!first || !last) return {};
  // The bound keeps the cast in range; infinity, NaN and fractions take the floating-point form.
  std::string count_text = count == std::floor(count) && std::fabs(count) < 1e15
                               ? fmt::format("{}", static_cast<std::int64_t>(count))
                               : fmt::format("{}", count);
  const std::int64_t first_wall = wall_second(*first, zone);
  const std::int64_t last_wall = wall_second(*last, zone);
  std::string from = hours_minutes(first_wall);
  std::string to = hours_minutes(last_wall);
  if (with_date) {
    from = date_text(first_wall) + " " + from;
    if (day_of(first_wall) != day_of(last_wall)) to = date_text(last_wall) + " " + to;
  }
  // One zone name serves both ends, the one in force at the first minute.
  const std::string zone_text = zone_name(*first, zone);
  if (*first == *last) return fmt::format("{}: {} ({} {})", name, count_text, from, zone_text);
  return fmt::format("{}: {} ({}\u2013{} {})", name, count_text, from, to, zone_text);
}

std::optional<std::chrono::sys_seconds> TimelineView::clicked_time(double x) {
  std::int64_t seconds = 0;
  constexpr double kLimit = 9.2233720368547758e18;  // 2^63
  // NaN is tested first because it fails both comparisons and would reach the cast. 2^63 is one
  // past the largest int64, hence >=, while -2^63 itself fits, hence <. 90.9 becomes 90.
  if (std::isnan(x))
    seconds = 0;
  else if (x >= kLimit)
    seconds = std::numeric_limits<std::int64_t>::max();
  else if (x < -kLimit)
    seconds = std::numeric_limits<std::int64_t>::min();
  else
    seconds = static_cast<std::int64_t>(x);  // toward zero
  return datetime_from_timestamp(seconds);
}

// The two sizes make versions differ when a minute or histogram is added, even if both generations
// stay equal.
TimelineView::Version TimelineView::version_of(const SearchSvc& svc) const {
  return Version{svc.counts_generation, svc.generation, svc.minutes.size(), svc.histograms.size()};
}

// Each return of false comes before the first write to `minutes_` or `series_`, so the old bars
// stay whole for a rebuild or for drawing once more. Keep new checks above the patching loop.
bool TimelineView::apply_changes(const SearchSvc& svc) {
  if (!built_ || built_->searches != svc.generation || series_.size() != svc.searches.size() ||
      built_->histograms != svc.histograms.size())
    return false;
  changed_.clear();
  if (!svc.count_changes.since(built_->counts, changed_)) return false;
  // A writer that changed counts without recording where cannot be followed.
  if (changed_.empty() && built_->counts != svc.counts_generation) return false;
  // A minute recorded twice must count once against the two limits below.
  std::sort(changed_.begin(), changed_.end());
  changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
  if (changed_.size() > kMaxChangedMinutes) return false;
  std::size_t inserted = 0;
  for (const std::int64_t minute : changed_) {
    const auto key = static_cast<double>(minute);
    // Only a new minute before the last bar counts, as appending moves nothing. With bars at 0, 60
    // and 180, minute 120 counts and 240 does not. Without bars the bound is key + 1, so each
    // changed minute counts.
    if (!std::binary_search(minutes_.begin(), minutes_.end(), key) &&
        key < (minutes_.empty() ? key + 1 : minutes_.back()) && ++inserted > kMaxInsertedMinutes)
      return false;
  }
  std::vector<const std::map<std::int64_t, std::uint32_t>*> histograms(series_.size(), nullptr);
  for (std::size_t s = 0; s < series_.size(); ++s) {
    // Series and searches are paired by index, so another id at the same place needs a rebuild
    // even when the number of searches is equal.
    if (series_[s].id != svc.searches[s]->id) return false;
    if (auto it = svc.histograms.find(series_[s].id); it != svc.histograms.end())
      histograms[s] = &it->second;
  }
  for (const std::int64_t minute : changed_) {
    const auto key = static_cast<double>(minute);
    auto at = std::lower_bound(minutes_.begin(), minutes_.end(), key);
    // Taken before the insert below, which invalidates `at`.
    const auto i = static_cast<std::size_t>(at - minutes_.begin());
    if (at == minutes_.end() || *at != key) {
      // A changed minute gets a new bar only if the service lists it.
      if (!svc.minutes.contains(minute)) continue;
      minutes_.insert(at, key);
      for (Series& series : series_)
        series.counts.insert(series.counts.begin() + static_cast<std::ptrdiff_t>(i), 0.0);
    }
    // Counts are set, not added to, so applying the same minute again does no harm. A search
    // without a histogram or an entry for the minute gets 0.
    for (std::size_t s = 0; s < series_.size(); ++s) {
      double count = 0.0;
      if (histograms[s]) {
        if (auto c = histograms[s]->find(minute); c != histograms[s]->end()) count = c->second;
      }
      series_[s].counts[i] = count;
    }
  }
  // Recorded last, once the bars match these counts; the next frame then finds nothing to do.
  built_ = version_of(svc);
  return true;
}

bool TimelineView::refresh(const SearchSvc& svc) {
  const Version now = version_of(svc);
  if (built_ && *built_ == now) return false;
  built_ = now;

  minutes_.assign(svc.minutes.begin(), svc.minutes.end());  // a set: ascending
  series_.resize(svc.searches.size());
  for (std::size_t s = 0; s < svc.searches.size(); ++s) {
    Series& out = series_[s];
    out.id = svc.searches[s]->id;
    out.counts.assign(minutes_.size(), 0.0);
    const auto histogram = svc.histograms.find(out.id);
    if (histogram == svc.histograms.end()) continue;
    // Both are ordered by minute: one merge walk.
    std::size_t i = 0;
    for (const auto& [minute, count] : histogram->second) {
      const auto key = static_cast<double>(minute);
      while (i < minutes_.size() && minutes_[i] < key) ++i;
      // `i` never moves back, since both sides ascend. With minutes 0, 60, 120 and a histogram of
      // 4 at 60, the counts become 0, 4, 0. A histogram minute without a bar is passed over.
      if (i == minutes_.size()) break;
      if (minutes_[i] == key) out.counts[i] = count;
    }
  }
  return true;
}

std::optional<std::chrono::sys_seconds> TimelineView::show(const SearchSvc& svc,
                                                           Clock::SteadyTime now) {
  if (svc.searches.empty()) {
    ImGui::Separator();
    centred_text("No data to display.", fonts().heading);
    centred_text("Search results will be displayed here.", nullptr);
    ImGui::Separator();
    // Clears the last frame's click and pointer, and below it the pending wake-up, as there is
    // nothing left to draw.
    last_plot_ = {};
    refresh_due_.reset();
    return std::nullopt;
  }
  const Version seen = version_of(svc);
  if (built_ && *built_ != seen && apply_changes(svc)) {
    refresh_due_.reset();
  } else if (!built_ || *built_ != seen) {
    // Old bars may be kept only for the same searches. The size test also keeps the index into
    // `svc.searches` in range in the drawing loop below.
    const bool same_searches = built_ && built_->searches == seen.searches &&
                               built_->histograms == seen.histograms &&
                               series_.size() == svc.searches.size();
    const bool large = svc.minutes.size() * svc.searches.size() > kThrottledCells;
    // 43,200 minutes with 5 searches make 216,000 cells, above the limit, so such a rebuild waits
    // for `next_rebuild_`. Until then the older bars are drawn, and `refresh_due_` tells the owner
    // when to ask for a frame.
    if (!same_searches || !large || now >= next_rebuild_) {
      refresh(svc);
      next_rebuild_ = now + kRebuildInterval;
      refresh_due_.reset();
    } else {
      refresh_due_ = next_rebuild_;
    }
  }

  // Names and colours may change at any time; they are cheap to copy.
  std::vector<plot::BarSeries> bars(series_.size());
  for (std::size_t s = 0; s < series_.size(); ++s) {
    {
      // The inner block ends the style's read access before the bar is built from the copies in
      // `series_`.
      auto style = svc.searches[s]->style.read();
      series_[s].name = style->name;
      series_[s].color = style->color;
    }
    bars[s] = plot::BarSeries{series_[s].name, to_u32(series_[s].color), series_[s].counts};
  }

  plot::PlotConfig config;
  // The minimum keeps the plot's width positive in a very narrow view.
  config.size = ImVec2(std::max(ImGui::GetContentRegionAvail().x, 64.0f), pt(kHeight));
  config.bar_width = kBarWidth;
  config.legend_background_alpha = 0.75f;
  config.y_label_digits = 3;
  config.time_axis = true;
  config.integer_y = true;
  // Must be set before bar_plot(), whose label callbacks read it.
  label_zone = zone;
  config.x_label = x_label_out;
  config.readout = readout_out;
  config.hover = hover_out;
  last_plot_ = plot::bar_plot("Timeline", config, minutes_, bars);
  ImGui::Separator();

  if (last_plot_.clicked && last_plot_.pointer) return clicked_time(last_plot_.pointer->x);
  return std::nullopt;
}

std::optional<std::size_t> first_row_of_minute(const LogLines& lines,
                                               std::chrono::sys_seconds minute) {
  constexpr std::int64_t kNanos = 1'000'000'000;
  // The upper bound leaves 60 seconds of room, so neither `start` nor `end` overflows when scaled
  // to nanoseconds.
  const std::int64_t start_seconds = minute.time_since_epoch().count();
  // Minutes beyond the nanosecond clock hold no line.
  if (start_seconds > std::numeric_limits<std::int64_t>::max() / kNanos - 60 ||
      start_seconds < std::numeric_limits<std::int64_t>::min() / kNanos)
    return std::nullopt;
  const std::int64_t start = start_seconds * kNanos;
  const std::int64_t end = start + 60 * kNanos;
  // Rows without a key count as earlier than any minute, so the search relies on them standing
  // before the keyed rows.
  const auto first = std::partition_point(lines.begin(), lines.end(), [&](const auto& line) {
    const auto key = line->time_nanos();
    return !key || *key < start;
  });
  // Lines without their own timestamp carry the key of an earlier line: skip them.
  for (auto it = first; it != lines.end(); ++it) {
    const auto key = (*it)->time_nanos();
    // The end is exclusive: for minute 120, a row at 179.9 s still belongs and one at 180 s stops
    // the walk.
    if (!key || *key >= end) break;
    if ((*it)->timestamp()) return static_cast<std::size_t>(it - lines.begin());
  }
  return std::nullopt;
}

}  // namespace tarnwick
