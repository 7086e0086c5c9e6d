#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kube/kube_types.h"
#include "kube/log_stream.h"
#include "logs/search_svc.h"
#include "platform/error.h"
#include "platform/runtime.h"

namespace tarnwick {

class HttpEngine;

// Asks the GUI for a frame; callable from any thread.
using RepaintHook = std::function<void()>;

// Connect timeout of namespace and pod queries.
inline constexpr std::chrono::milliseconds kQueryConnectTimeout{10'000};
// Idle (read) timeout of list queries; log streams have none.
inline constexpr std::chrono::milliseconds kQueryReadTimeout{295'000};

// Largest list answer (namespaces, pods) read, after decompression: far above
// 50,000 pods with managed fields (about 150 MB), far below what a hostile or
// broken server could make us hold.
inline constexpr std::size_t kMaxListAnswerBytes = std::size_t{512} << 20;

// The only part of the program that talks to clusters. It keeps nothing per
// context: every query reads the kubeconfig again and builds its own client.
class KubeSvc {
 public:
  KubeSvc();
  // `max_list_answer_bytes`: tests lower it.
  explicit KubeSvc(Runtime::Options options,
                   std::size_t max_list_answer_bytes = kMaxListAnswerBytes);
  // Removes every transfer at once, ends running credential plugins, then stops
  // the runtime. Never waits for a plugin.
  ~KubeSvc();
  KubeSvc(const KubeSvc&) = delete;
  KubeSvc& operator=(const KubeSvc&) = delete;

  Runtime& runtime() { return *runtime_; }
  HttpEngine& http() { return *http_; }

  // Runs `job` on the runtime and hands its value over through the promise. The
  // job must not wait on the network (use http() for that).
  template <typename F>
  auto spawn_async(F job) {
    return runtime_->spawn_async(std::move(job));
  }

  // The namespaces of `context`, the "All" row first; on a 403 the context's own
  // namespace alone when the kubeconfig names one.
  Promise<Result<std::vector<NamespaceData>>> get_namespaces(std::string context);
  // The pods of `namespaces`, one namespace after the other; any failure fails all.
  Promise<Result<std::vector<PodData>>> get_pods(std::string context,
                                                 std::vector<NamespaceData> namespaces);

  // Starts following the logs of every container of `pods` (or loads their
  // previous instances). `default_searches`: the saved searches marked default,
  // each made a Search with a fresh id. Returns at once; dropping the handle
  // stops the stream. The handle may outlive the service. At most
  // `max_log_streams` containers stream at once; the others wait their turn.
  LogStreamData get_log_stream(std::string context, std::vector<PodData> pods,
                               std::int64_t since_seconds, bool previous,
                               std::vector<std::shared_ptr<Search>> default_searches,
                               RepaintHook request_repaint,
                               std::size_t max_log_streams = kDefaultMaxLogStreams);

  // The same with every setting of the request; the client is built for
  // `context` (tests and benchmarks set the pacing).
  LogStreamData start_stream(std::string context, LogStreamRequest request);

  struct Gate;

 private:
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<HttpEngine> http_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<StreamTransport> stream_transport_;
};

}  // namespace tarnwick
