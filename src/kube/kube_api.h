#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "kube/kube_types.h"
#include "platform/error.h"
#include "platform/http_engine.h"

namespace tarnwick {

// Percent-encodes every byte but ASCII letters, digits and `kept` (by default
// the unreserved marks, which suits URL path segments and query values).
std::string percent_encode(std::string_view text, std::string_view kept = "-._~");

// A failed API answer. `message` is the Status message when the body is a
// Status object, else a text in the spirit of client-go's.
struct ApiError {
  long code = 0;  // HTTP status
  std::string reason;
  std::string message;
};

// Decodes a non-2xx answer.
ApiError decode_api_error(const HttpResponse& response);

// Items of a NamespaceList / PodList body. The body is scanned item by item so
// that memory stays near the size of one item, and managedFields and other
// unused fields are skipped without being decoded.
Result<std::vector<NamespaceData>> namespaces_from_list(std::string_view body);
Result<std::vector<PodData>> pods_from_list(std::string_view body);

// The PodPhase of one pod from its status.containerStatuses: only the last entry
// counts; waiting, then running, then terminated decide.
struct ContainerStateSeen {
  bool waiting = false;
  bool running = false;
  bool terminated = false;
  long long exit_code = 0;
};
PodPhase phase_from_state(const std::optional<ContainerStateSeen>& last_state);

}  // namespace tarnwick
