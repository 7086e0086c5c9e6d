#include "kube/kube_svc.h"

#include <shared_mutex>

#include "kube/exec_credential.h"
#include "kube/kube_api.h"
#include "kube/kube_client.h"
#include "kube/kubeconfig.h"
#include "kube/names.h"
#include "platform/diagnostic_log.h"
#include "platform/http_engine.h"

namespace tarnwick {

namespace {
constexpr const char* kKubeSvcLog = "tarnwick::kube_svc";

// A list answer's body, or what went wrong (code 0: no HTTP answer at all).
using ListResult = std::expected<std::string, ApiError>;

}  // namespace

// Background steps reach the engine and the runtime only through the gate, so a
// step still running on the blocking pool after the service is gone does nothing.
struct KubeSvc::Gate {
  // Steps take it shared, so they do not hold each other up; the destructor takes it exclusively
  // and so waits until each running `with` body has returned.
  std::shared_mutex mu;
  bool alive = true;  // guarded by mu
  Runtime* runtime = nullptr;
  HttpEngine* http = nullptr;
  // Set in the KubeSvc constructor before the gate is handed out and not changed later, which is
  // why fetch_list may read it without the lock.
  std::size_t max_list_answer_bytes = kMaxListAnswerBytes;

  // `fn` may use the two references only while it runs, since the lock is what keeps the objects
  // alive; a copy of the pointer kept for later could outlast them. On a closed gate `fn` is
  // skipped and the caller gets no sign of it.
  template <typename F>
  void with(F&& fn) {
    std::shared_lock lock(mu);
    if (alive) fn(*runtime, *http);
  }
};

namespace {

using Gate = KubeSvc::Gate;

// Builds the request off the workers (it may run a credential plugin), fetches it
// on the HTTP thread and hands the answer to `done` on a worker.
void fetch_list(std::shared_ptr<Gate> gate, std::shared_ptr<KubeClient> client, std::string path,
                std::function<void(ListResult)> done) {
  // The gate is passed once per hop (blocking pool, HTTP engine, worker), because the service may
  // go away between any two of them. No lock is held while make_request runs, so a slow plugin
  // does not block the destructor.
  gate->with([&](Runtime& rt, HttpEngine&) {
    rt.spawn_blocking([gate, client, path, done] {
      auto request = client->make_request(path);
      if (!request) {
        // This failure is reported from the blocking pool thread; the outcomes of the fetch itself
        // reach `done` on a worker.
        done(std::unexpected(ApiError{0, "", request.error().message}));
        return;
      }
      // Set on each request here because the client only knows the connect timeout.
      request->idle_timeout = kQueryReadTimeout;
      request->max_body_bytes = gate->max_list_answer_bytes;
      gate->with([&](Runtime&, HttpEngine& http) {
        http.fetch(std::move(*request), [gate, client, done](Result<HttpResponse> response) {
          gate->with([&](Runtime& rt, HttpEngine&) {
            // Decoding a large list takes time, so it must not run on the thread that serves the
            // other transfers. The lambda is mutable so that the body can be moved out instead of
            // copied.
            rt.spawn([client, done, response = std::move(response)]() mutable {
              if (!response) {
                done(std::unexpected(ApiError{0, "", response.error().message}));
              } else if (response->status >= 200 && response->status < 300) {
                done(std::move(response->body));
              } else {
                // Comes before `done`, so a request that `done` might start with the same client
                // already gets a fresh credential.
                if (response->status == 401) client->on_unauthorized();
                done(std::unexpected(decode_api_error(*response)));
              }
            });
          });
        });
      });
    });
  });
}

// Builds the client on the blocking pool, then continues with `next`.
void with_client(std::shared_ptr<Gate> gate, std::string context,
                 std::function<void(Result<std::shared_ptr<KubeClient>>)> next) {
  // Loading the kubeconfig reads files, so `next` also starts on a blocking pool thread, on
  // success and on failure alike.
  gate->with([&](Runtime& rt, HttpEngine&) {
    rt.spawn_blocking([context = std::move(context), next = std::move(next)] {
      next(get_kube_client(kQueryConnectTimeout, context));
    });
  });
}

// The single row offered when the user may not list namespaces.
Result<std::vector<NamespaceData>> fallback_namespace(const std::string& context,
                                                      const ApiError& list_error) {
  // A kubeconfig that fails to load now is not reported by itself: the user asked for namespaces,
  // so the message of the refused list request is returned instead. The same happens when the
  // context is gone or sets no namespace.
  auto config = load_kubeconfig();
  if (config) {
    if (const KubeconfigContext* ctx = config->find_context(context); ctx && ctx->namespace_) {
      return std::vector<NamespaceData>{NamespaceData{*ctx->namespace_, *ctx->namespace_}};
    }
  }
  return make_error(list_error.message);
}

// State of one get_pods call, kept alive by the callback of the request in flight. Only one
// request runs at a time and each step starts the next as its last act, so the fields need no
// lock.
struct PodQuery {
  std::shared_ptr<Gate> gate;
  // Null until with_client has delivered the client; list_next_namespace must not run before that.
  std::shared_ptr<KubeClient> client;
  std::vector<NamespaceData> namespaces;
  // Index of the first namespace not yet requested.
  std::size_t next = 0;
  std::vector<PodData> pods;
  PromiseSender<Result<std::vector<PodData>>> sender;
};

// Requests one namespace and calls itself from the answer's callback until the list is used up.
// For two namespaces `next` goes 0, 1, 2, and the third call finds it equal to the size and sends
// the collected pods. An empty list sends an empty result without any request.
void list_next_namespace(std::shared_ptr<PodQuery> q) {
  if (q->next == q->namespaces.size()) {
    q->sender.send(std::move(q->pods));
    return;
  }
  const NamespaceData& ns = q->namespaces[q->next++];
  const std::string path = ns.is_all || ns.name.empty()
                               ? "/api/v1/pods"
                               : "/api/v1/namespaces/" + percent_encode(ns.name) + "/pods";
  fetch_list(q->gate, q->client, path, [q](ListResult answer) {
    // Either failure ends the walk by not calling the next step; pods already collected are
    // dropped with the query.
    if (!answer) {
      q->sender.send(make_error(answer.error().message));
      return;
    }
    auto pods = pods_from_list(*answer);
    if (!pods) {
      q->sender.send(std::unexpected(pods.error()));
      return;
    }
    std::move(pods->begin(), pods->end(), std::back_inserter(q->pods));
    list_next_namespace(q);
  });
}

}  // namespace

// The HTTP engine as log streams see it: does nothing once the service is gone,
// so a stream handle dropped after the service stops cleanly.
class GatedTransport final : public StreamTransport {
 public:
  explicit GatedTransport(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  TransferId start(HttpRequest request, std::shared_ptr<HttpStreamHandler> handler) override {
    // Stays 0 when the gate is closed; the request and the handler are then dropped unused.
    TransferId id = 0;
    gate_->with([&](Runtime&, HttpEngine& http) {
      id = http.start(std::move(request), std::move(handler));
    });
    return id;
  }
  void resume(TransferId id) override {
    gate_->with([&](Runtime&, HttpEngine& http) { http.resume(id); });
  }
  void cancel(TransferId id) override {
    gate_->with([&](Runtime&, HttpEngine& http) { http.cancel(id); });
  }
  // On a closed gate `fn` is destroyed without being run, so a caller must not wait for it.
  void post(std::function<void()> fn) override {
    gate_->with([&](Runtime&, HttpEngine& http) { http.post(std::move(fn)); });
  }
  HttpTimerId post_after(std::chrono::steady_clock::duration delay,
                         std::function<void()> fn) override {
    HttpTimerId id = 0;
    gate_->with([&](Runtime&, HttpEngine& http) { id = http.post_after(delay, std::move(fn)); });
    return id;
  }
  void cancel_timer(HttpTimerId id) override {
    gate_->with([&](Runtime&, HttpEngine& http) { http.cancel_timer(id); });
  }

 private:
  std::shared_ptr<Gate> gate_;
};

KubeSvc::KubeSvc() : KubeSvc(Runtime::Options{}) {}

// The gate gets its pointers before the stream transport or any query can see it, so whoever finds
// it alive also finds both pointers set.
KubeSvc::KubeSvc(Runtime::Options options, std::size_t max_list_answer_bytes)
    : runtime_(std::make_unique<Runtime>(options)),
      http_(std::make_unique<HttpEngine>()),
      gate_(std::make_shared<Gate>()) {
  gate_->max_list_answer_bytes = max_list_answer_bytes;
  gate_->runtime = runtime_.get();
  gate_->http = http_.get();
  stream_transport_ = std::make_shared<GatedTransport>(gate_);
}

LogStreamData KubeSvc::get_log_stream(std::string context, std::vector<PodData> pods,
                                      std::int64_t since_seconds, bool previous,
                                      std::vector<std::shared_ptr<Search>> default_searches,
                                      RepaintHook request_repaint, std::size_t max_log_streams) {
  LogStreamRequest request;
  request.max_log_streams = max_log_streams;
  request.pods = std::move(pods);
  request.since_seconds = since_seconds;
  request.previous = previous;
  request.searches = std::move(default_searches);
  request.request_repaint = std::move(request_repaint);
  return start_stream(std::move(context), std::move(request));
}

LogStreamData KubeSvc::start_stream(std::string context, LogStreamRequest request) {
  // Replaces any factory the caller put in the request. Each call reads the kubeconfig again, so a
  // client made later in the stream's life sees changes to the file. The absent timeout means
  // connecting has no limit.
  request.make_client = [context = std::move(context)] {
    return get_kube_client(std::nullopt, context);
  };
  return start_log_stream(*runtime_, stream_transport_, std::move(request));
}

KubeSvc::~KubeSvc() {
  {
    // The block releases the lock before the teardown below, so a step that is still finishing can
    // take it, see `alive` false and leave.
    std::unique_lock lock(gate_->mu);
    gate_->alive = false;
  }
  // Threads of the blocking pool waiting on a plugin are abandoned below; the
  // plugins themselves must not outlive us.
  terminate_exec_plugins();
  http_.reset();
  runtime_.reset();
}

// Returns at once; the nested callbacks each hold a copy of the sender, and each path that gets to
// its end sends exactly one result.
Promise<Result<std::vector<NamespaceData>>> KubeSvc::get_namespaces(std::string context) {
  LOG_INFO(kKubeSvcLog, "Loading namespaces in context '{}'", context);
  auto [promise, sender] = make_promise<Result<std::vector<NamespaceData>>>();
  auto gate = gate_;
  with_client(
      gate, context, [gate, context, sender](Result<std::shared_ptr<KubeClient>> client) mutable {
        if (!client) {
          sender.send(std::unexpected(client.error()));
          return;
        }
        fetch_list(gate, *client, "/api/v1/namespaces",
                   [gate, context, sender](ListResult answer) mutable {
                     if (answer) {
                       auto items = namespaces_from_list(*answer);
                       // The empty name and the `is_all` flag of this row are what get_pods later
                       // turns into the cluster-wide path. It is added only to a list that
                       // decoded; a decoding error is passed on as it is.
                       if (items)
                         items->insert(items->begin(), NamespaceData{"All", "", false, true});
                       sender.send(std::move(items));
                       return;
                     }
                     LOG_INFO(kKubeSvcLog, "Loading namespaces failed: {}", answer.error().message);
                     // Only 403 means the list itself is forbidden while a single namespace may
                     // still be readable. Other codes, including 0 for no HTTP answer, are
                     // reported as they are.
                     if (answer.error().code != 403) {
                       sender.send(make_error(answer.error().message));
                       return;
                     }
                     // Reading the kubeconfig again is file work: off the workers.
                     gate->with([&](Runtime& rt, HttpEngine&) {
                       rt.spawn_blocking([context, sender, error = answer.error()]() mutable {
                         sender.send(fallback_namespace(context, error));
                       });
                     });
                   });
      });
  return promise;
}

Promise<Result<std::vector<PodData>>> KubeSvc::get_pods(std::string context,
                                                        std::vector<NamespaceData> namespaces) {
  // Used for the log line only; the all-namespaces row shows up as an empty entry.
  std::string names;
  for (std::size_t i = 0; i < namespaces.size(); ++i) {
    if (i > 0) names += ", ";
    names += namespaces[i].name;
  }
  LOG_INFO(kKubeSvcLog, "Loading pods for namespaces '{}' in context '{}'", names, context);
  auto [promise, sender] = make_promise<Result<std::vector<PodData>>>();
  // A name that is no namespace would become another path (".." lists the
  // whole cluster): refused before anything is sent.
  for (const NamespaceData& ns : namespaces) {
    // These rows select the fixed path /api/v1/pods, so their name never becomes part of a path.
    if (ns.is_all || ns.name.empty()) continue;
    if (auto valid = check_namespace_name(ns.name); !valid) {
      // The promise returned here already holds its error, and no client has been built.
      sender.send(std::unexpected(valid.error()));
      return promise;
    }
  }
  auto query = std::make_shared<PodQuery>(
      PodQuery{gate_, nullptr, std::move(namespaces), 0, {}, std::move(sender)});
  with_client(gate_, context, [query](Result<std::shared_ptr<KubeClient>> client) {
    if (!client) {
      query->sender.send(std::unexpected(client.error()));
      return;
    }
    // Must be set before the walk starts, since each of its requests uses this client.
    query->client = std::move(*client);
    list_next_namespace(query);
  });
  return promise;
}

}  // namespace tarnwick
