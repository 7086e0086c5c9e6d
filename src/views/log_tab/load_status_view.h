#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "kube/log_stream.h"
#include "platform/clock.h"

namespace tarnwick {

// What a log tab tells about its sources while it fills: "Loading history…
// N lines" until every container has caught up, and "K of M containers
// failed" with the pods, containers and reasons on hover, so a user knows the
// merged log is still growing or misses a source.
class LoadStatusView {
 public:
  struct Summary {
    bool loading = false;  // some container still reads its history
    std::size_t failed = 0;
    std::size_t total = 0;
    std::string failures;  // "pod/container: reason", one a line
  };

  // ---- Decisions, callable without a window ----
  static Summary summarize(const std::vector<ContainerLoad>& containers);
  // "Loading history… 120,345 lines"; empty once nothing loads.
  static std::string loading_text(const Summary& summary, std::size_t lines);
  // "2 of 14 containers failed"; empty when none failed.
  static std::string failed_text(const Summary& summary);
  static std::string with_thousands(std::size_t n);

  // Draws what applies: in the toolbar after its last item, or centred on
  // lines of their own under what an empty tab shows. Nothing without a
  // status. True while loading: the caller asks for a frame after kRecheck,
  // since a container that went quiet has caught up without anything arriving.
  bool show(Clock::SteadyTime now, const StreamLoadStatus* status, std::size_t lines,
            bool in_toolbar);
  // The texts the last show() drew, the tooltip included.
  const std::vector<std::string>& shown() const { return shown_; }

  static constexpr auto kRecheck = std::chrono::milliseconds(250);

 private:
  std::vector<std::string> shown_;
};

}  // namespace tarnwick
