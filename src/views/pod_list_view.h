#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app_view.h"
#include "views/kube_queries.h"

namespace tarnwick {

// "1d 1h", "2d 1h 5m", "30m"; empty under a minute. Whole seconds, rounded toward zero.
std::string format_duration(std::chrono::nanoseconds duration);

// A pod's age as kubectl shows it: "<unknown>" without a creation time, for
// the zero time (0001-01-01, the API's "unset") and any time before the
// nanosecond clock's range; "<invalid>" for a time more than a second ahead of
// `now`; else format_duration of the age. Never wraps around.
std::string format_age(std::optional<UtcTime> created, UtcTime now);

// Reads "2d 3h", "1h30m", "45m" as seconds. Leading text that does not fit
// gives 0 ("x 5m"). Computed in 64 bits, so large day counts do not wrap.
std::int64_t parse_since_duration(std::string_view text);

inline constexpr std::int64_t kMinSinceSeconds = 60;
inline constexpr std::int64_t kMaxSinceSeconds = 31 * 86'400;
inline constexpr std::int64_t kSinceStepSeconds = 60;
// Brings a value into the slider's range, on the one-minute grid.
std::int64_t clamp_since_seconds(std::int64_t seconds);

// The "Pods" tab: the pods of the chosen namespaces with status, namespace and
// age; ticks, a filter, the look-back slider and the buttons that open logs.
class PodListView : public AppView {
 public:
  explicit PodListView(Subscription subscription,
                       KubeQueries queries = KubeQueries::from_kube_svc());

  ViewType view_type() const override { return ViewType::PodList; }
  void show(AppCtx& ctx) override;
  std::string title() const override { return "Pods"; }
  bool on_close(AppCtx& ctx) override;
  std::uint64_t subscription_id() const { return subscription_.id; }

  // The decisions of one frame, callable without a window.

  // A pod query for the context and the selected namespaces of `ctx`, when
  // both are set; otherwise the previous query stays.
  void load_pods(AppCtx& ctx);
  // Takes at most one message; NamespacesChanged reloads the pods.
  void poll_message(AppCtx& ctx);
  // The pods of the query once it has finished successfully.
  std::vector<PodData>* pods_mut();
  bool query_running();
  // The error of a finished, failed query.
  const Error* query_error();

  // "Load logs" (previous false) or "🗄" (previous true): publishes LoadPods
  // with the ticked pods while a context is set, and empties the selection.
  void on_load_logs(AppCtx& ctx, bool previous);

  void set_select_all(bool select_all);
  void set_filter(std::string filter);
  // A click on one pod's checkbox: flips its tick and stops select-all from
  // overriding the ticks.
  void toggle_pod(std::size_t index);
  // Applies the filter and select-all to the ticks and returns the indices of
  // the visible pods, in list order. The filter compares without case by
  // Unicode rules; which pods it keeps is worked out again only when the list
  // or the filter changed.
  const std::vector<std::size_t>& visible_rows();
  // After the table: copies the ticked pods when the selection changed this frame.
  void commit_selection();

  // Typed text of the slider, read with the since-duration grammar.
  void set_since_text(std::string_view text);
  void set_since_seconds(std::int64_t seconds) { since_seconds_ = clamp_since_seconds(seconds); }

  std::int64_t since_seconds() const { return since_seconds_; }
  bool select_all() const { return select_all_; }
  bool picked_individually() const { return picked_individually_; }
  const std::string& filter() const { return filter_; }
  const std::optional<std::vector<PodData>>& selected_pods() const { return selected_pods_; }

 private:
  void show_buttons(AppCtx& ctx);
  void show_since_slider();
  void show_table(AppCtx& ctx);

  // The folded names of the pods and what the filter keeps of them.
  struct FilterCache {
    std::uint64_t query = 0;  // query_number_ the folded names belong to
    std::vector<std::string> folded_names;
    std::optional<std::string> filter;  // the filter `visible` was made for
    std::vector<std::size_t> visible;
    std::vector<bool> kept;  // per pod: in `visible`
    // What the ticks were last made to agree with: they change only with it
    // (or through a click), so a frame walks the list only after a change.
    struct TickInputs {
      std::uint64_t query;
      std::string filter;
      bool select_all;
      bool picked_individually;
      bool operator==(const TickInputs&) const = default;
    };
    std::optional<TickInputs> ticks_for;
  };
  void update_filter_cache(const std::vector<PodData>& pods);

  KubeQueries queries_;
  Subscription subscription_;
  std::optional<PodsPromise> pod_query_;
  std::uint64_t query_number_ = 0;
  FilterCache filter_cache_;
  bool failure_reported_ = false;
  std::optional<std::vector<PodData>> selected_pods_;
  std::int64_t since_seconds_ = 1800;
  std::string filter_;
  bool select_all_ = false;
  bool picked_individually_ = false;
  bool previous_ = false;
  bool load_on_first_show_ = true;
  bool selection_changed_ = false;

  // Text editing of the slider (Ctrl+click or double-click).
  bool editing_since_ = false;
  bool focus_since_text_ = false;
  bool since_text_active_ = false;
  int since_text_idle_frames_ = 0;
  std::string since_text_;
};

}  // namespace tarnwick
