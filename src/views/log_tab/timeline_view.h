#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.h"
#include "logs/log_data.h"
#include "logs/search_svc.h"
#include "platform/clock.h"
#include "platform/gui/plot.h"
#include "platform/rgba.h"
#include "platform/uuid.h"

namespace tarnwick {

// The strip above a log table that plots per minute how many lines each
// active search matched: one stacked bar per minute, one segment per search.
// It keeps the bars of the last counts it saw, so a frame costs the same
// however many minutes the log spans; the plot keeps its zoom per tab.
class TimelineView {
 public:
  // Bars are centred on their minute start and 40 s wide.
  static constexpr double kBarWidth = 40.0;
  static constexpr float kHeight = 160.0f;

  // New counts are taken at once for the minutes the service says changed
  // (SearchSvc::count_changes). Rebuilding the bars walks every count (tens of
  // milliseconds for a month of minutes and five searches): when the changes
  // cannot be applied one by one, above this many minutes x searches, a
  // rebuild happens at most every kRebuildInterval. A new or removed search is
  // taken at once.
  static constexpr std::size_t kThrottledCells = 50'000;
  static constexpr auto kRebuildInterval = std::chrono::milliseconds(250);
  // More changed minutes than this, or this many new minutes inside the bars
  // (each moves every later bar), make a rebuild instead.
  static constexpr std::size_t kMaxChangedMinutes = 4096;
  static constexpr std::size_t kMaxInsertedMinutes = 64;

  // Draws the timeline; the caller holds the search service's read lock.
  // Returns the clicked time (whole seconds) if the plot was clicked.
  std::optional<std::chrono::sys_seconds> show(const SearchSvc& svc, Clock::SteadyTime now);
  // When counts seen but not yet drawn are due: the owner asks for a frame then.
  std::optional<Clock::SteadyTime> refresh_due() const { return refresh_due_; }

  // ---- Decisions, callable without a window ----

  // True when the view spans more than one UTC day (its ends lie in
  // different days): the labels then carry dates.
  static bool shows_days(plot::Range shown);
  // "9:05" at whole minutes, nothing otherwise; with dates, a day's start
  // reads "2024-01-31". In local time the clock reads the machine's zone and
  // "UTC" below becomes its offset ("+01:00").
  static std::string x_label(double x, bool with_date = false,
                             TimeZoneChoice zone = TimeZoneChoice::Utc);
  // "14:05:30 UTC", with dates "2024-01-31 14:05:30 UTC"; empty when x is no
  // valid time.
  static std::string readout(double x, bool with_date = false,
                             TimeZoneChoice zone = TimeZoneChoice::Utc);
  // "Errors: 12 (14:05 UTC)", or for merged bars "Errors: 37 (14:05–14:12 UTC)";
  // with dates "Errors: 12 (2024-01-31 14:05 UTC)" and the second date only
  // where it differs. Empty when a minute is no valid time.
  static std::string hover_text(std::string_view name, double count, double first_minute,
                                double last_minute, bool with_date = false,
                                TimeZoneChoice zone = TimeZoneChoice::Utc);

  // How the labels read; the owner sets it before each show().
  TimeZoneChoice zone = TimeZoneChoice::Utc;
  // The clicked x as a UTC time: truncated to whole seconds (NaN is 0, beyond
  // the 64-bit range the nearest end), none when not a representable date.
  static std::optional<std::chrono::sys_seconds> clicked_time(double x);

  struct Series {
    Uuid id;
    std::string name;
    Rgba color;
    std::vector<double> counts;  // one per minute, 0 without matches
  };
  // Rebuilds the bars when the service's counts changed; true when it did.
  bool refresh(const SearchSvc& svc);
  // Brings the bars up to date with only the minutes that changed since they
  // were built; false (nothing done) when a rebuild is needed instead.
  bool apply_changes(const SearchSvc& svc);
  const std::vector<double>& minutes() const { return minutes_; }
  const std::vector<Series>& series() const { return series_; }
  // What the plot reported in the last frame.
  const plot::PlotResult& last_plot() const { return last_plot_; }

 private:
  struct Version {
    std::uint64_t counts = 0;
    std::uint64_t searches = 0;
    std::size_t minutes = 0;
    std::size_t histograms = 0;
    bool operator==(const Version&) const = default;
  };
  std::optional<Version> built_;
  Clock::SteadyTime next_rebuild_{};
  std::optional<Clock::SteadyTime> refresh_due_;
  Version version_of(const SearchSvc& svc) const;
  std::vector<double> minutes_;
  std::vector<Series> series_;
  std::vector<std::int64_t> changed_;  // kept to spare an allocation per update
  plot::PlotResult last_plot_;
};

// The first row whose own timestamp lies in the minute starting at `minute`:
// a binary search on the store's time order, then a walk over that minute's rows.
std::optional<std::size_t> first_row_of_minute(const LogLines& lines,
                                               std::chrono::sys_seconds minute);

}  // namespace tarnwick
