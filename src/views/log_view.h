#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/log_data_table.h"
#include "config/config.h"
#include "kube/log_data.h"
#include "kube/search_svc.h"
#include "platform/error.h"
#include "ui/app_view.h"
#include "views/load_status_view.h"

namespace tarnwick {

// What a log tab reads from its stream: the shared line store and search
// service, and the handle that keeps the stream running (dropping it stops
// the stream; absent for a store filled by hand).
struct LogViewStream {
  std::shared_ptr<LogStore> log_data;
  SharedSearchSvc search_svc;
  std::shared_ptr<void> handle;
  std::shared_ptr<const StreamLoadStatus> load_status;  // absent for a store filled by hand
};

// Starts the stream of a load request with the given default searches.
using LogStreamStarter = std::function<Result<LogViewStream>(
    const LoadPodsData& request, const std::vector<SavedSearch>& default_searches, AppCtx& ctx)>;

// The starter used when the application gives none: the Kubernetes service's
// log stream.
Result<LogViewStream> start_tab_stream(const LoadPodsData& request,
                                       const std::vector<SavedSearch>& default_searches,
                                       AppCtx& ctx);

// Keys of one frame that the log view reacts to.
struct LogViewKeys {
  bool alt_t = false;
  bool alt_x = false;
  bool alt_f = false;
  bool page_down = false;
  bool page_up = false;
  bool arrow_down = false;
  bool arrow_up = false;
};

// The tab showing the merged logs of one load request.
class LogView : public AppView {
 public:
  LogView(std::uint64_t view_number, Subscription subscription, std::string tab_title,
          std::optional<LogViewStream> stream, Clock::SteadyTime created_at);

  // Takes the view id from ctx.next_id, subscribes, builds the title and
  // starts the stream with the configuration's default searches. A stream
  // that cannot start leaves the view without one ("Please select a pod").
  static std::unique_ptr<LogView> load_logs(const LoadPodsData& request, AppCtx& ctx,
                                            const LogStreamStarter& start = start_tab_stream);

  ViewType view_type() const override { return ViewType::Log; }
  void show(AppCtx& ctx) override;
  std::string title() const override { return tab_title_; }
  // Unsubscribes; true only while other log tabs exist.
  bool on_close(AppCtx& ctx) override;

  // ---- Decisions, callable without a window ----

  // "web-api (xk2p) / nginx (nginx)": per pod the name without its last two
  // dash-separated parts, then the last part in brackets.
  static std::string title_for_pods(const std::vector<PodData>& pods);
  // The pattern searched for the box's text: the text itself in regex mode,
  // else the text matched case-insensitively.
  static std::string search_pattern(std::string_view text, bool regex_mode);
  // The saved searches marked for every new log, in configuration order.
  static std::vector<SavedSearch> default_searches(const AppConfig& config);
  // Line count of a store, read under its lock; 0 without a stream.
  static std::size_t get_row_count(const std::optional<LogViewStream>& stream);
  static void show_column(HiddenColumns& hidden, LogColumn column, bool show);

  // Applies this frame's keys (the caller has checked that the pointer is
  // over the view): toggles, follow, and the row to scroll to, if any.
  std::optional<std::size_t> apply_keys(const LogViewKeys& keys, std::size_t line_count);
  // Starts a search for the box's text; on success the box is emptied.
  // Empty text starts nothing.
  void submit_search();
  // Decides the table's follow state for this frame (jump_to_end is taken).
  void apply_follow();
  // Finds the row of the line with `id`; a linear scan, done only on a click.
  static std::optional<std::size_t> find_row(const LogLines& lines, const Uuid& id);

  // ---- State ----
  LogDataTable table;
  std::string search_text;
  HiddenColumns hidden_columns{LogColumn::Pod, LogColumn::Timestamp, LogColumn::Container,
                               LogColumn::Actions};
  std::optional<LogViewStream> stream;
  Clock::SteadyTime created_at;
  std::size_t first_visible_row = 0;
  std::size_t last_visible_row = 0;
  std::uint64_t view_number;
  bool show_pod = false;
  bool show_container = false;
  bool show_timestamp = false;
  bool follow = true;
  bool show_timeline = false;
  bool regex_search = false;
  std::optional<TableEvent> pending_event;
  std::optional<bool> jump_to_end;
  // Row picked for the line-detail window this frame (by the table or a
  // Selected event); the detail window reads it.
  std::optional<std::size_t> detail_row;
  LoadStatusView load_status_view;

  // Spinner, then "No data.", for an empty store.
  static constexpr auto kNoDataDelay = std::chrono::seconds(10);

 private:
  void draw_toolbar();
  void draw_search_box();

  std::string tab_title_;
  Subscription subscription_;
  bool focus_search_ = false;
  bool search_box_was_active_ = false;
  bool search_box_submitted_ = false;
};

}  // namespace tarnwick
