#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kube/log_stream.h"
#include "platform/clock.h"

namespace tarnwick {

// What a log tab tells about its sources: "Loading history… N lines" until
// every container has caught up, "K of M containers failed", "1 container
// reconnecting (attempt 3)", how many wait for a turn to stream, and how many
// are live, waiting, queued or ended; on hover
// every container with its state and why. The texts are built when the
// containers' states change, not every frame.
class LoadStatusView {
 public:
  struct Summary {
    bool loading = false;  // some container still reads its history
    std::size_t total = 0;
    std::size_t live = 0;
    std::size_t failed = 0;
    std::size_t reconnecting = 0;
    std::size_t waiting = 0;
    std::size_t queued = 0;  // waiting for a turn to stream (the tab's limit)
    std::size_t ended = 0;
    int attempt = 0;       // the highest reconnection attempt
    std::string failures;  // "pod/container: reason", one a line
    // Every container, one a line: "pod/container: live", "…: reconnecting
    // (attempt 2): reason", "…: ended (pod deleted)", "…: failed (why)";
    // containers in the same state for the same reason share a line
    // ("failed (why), 500 containers: a/app, b/app, … and 490 more").
    // At most kMaxListedContainers lines, most troubled first.
    std::string details;
  };
  static constexpr std::size_t kMaxListedContainers = 40;

  // ---- Decisions, callable without a window ----
  static Summary summarize(const std::vector<ContainerLoad>& containers);
  // "Loading history… 120,345 lines"; empty once nothing loads.
  static std::string loading_text(const Summary& summary, std::size_t lines);
  // "2 of 14 containers failed"; empty when none failed.
  static std::string failed_text(const Summary& summary);
  // "1 container reconnecting (attempt 3)"; empty when none is.
  static std::string reconnecting_text(const Summary& summary);
  // "12 live, 1 waiting, 950 queued, 2 ended"; empty without containers.
  static std::string states_text(const Summary& summary);
  // "950 containers wait for a turn: 50 stream at once (…)", told once for
  // them all; empty when none waits.
  static std::string queued_text(const Summary& summary, std::size_t limit);
  static std::string with_thousands(std::size_t n);

  // Draws what applies: in the toolbar after its last item, or centred on
  // lines of their own under what an empty tab shows. Nothing without a
  // status. True while loading: the caller asks for a frame after kRecheck,
  // since a container that went quiet has caught up without anything arriving.
  bool show(Clock::SteadyTime now, const StreamLoadStatus* status, std::size_t lines,
            bool in_toolbar);
  // The texts the last show() drew, the tooltip included.
  const std::vector<std::string>& shown() const { return shown_; }
  // Times the summary was built (tests: not once per frame).
  std::size_t builds() const { return builds_; }

  static constexpr auto kRecheck = std::chrono::milliseconds(250);

 private:
  std::vector<std::string> shown_;
  // The summary of the status and generation it was built from.
  const StreamLoadStatus* built_for_ = nullptr;
  std::uint64_t built_generation_ = 0;
  Summary summary_;
  std::string failed_;
  std::string reconnecting_;
  std::string queued_;
  std::string states_;
  std::size_t builds_ = 0;
};

}  // namespace tarnwick
