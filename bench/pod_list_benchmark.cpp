// PodList of 5,000 pods -> PodData: time and peak extra heap.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kube/kube_api.h"

// Counting allocator: current and peak heap bytes handed out through operator new.
namespace {
// Both counters hold plain totals for the process and have constant initial values, so allocations
// made by static constructors before main can already be counted. Only blocks obtained through
// operator new show up here; a direct malloc call does not move them.
std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};

// Returns null on failure and leaves throwing to the callers, so the throwing and the nothrow
// operators can share it. With align left at 0 the request goes to plain malloc.
void* counted_alloc(std::size_t n, std::size_t align = 0) {
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: n = 100
  // with align = 64 gives 163 / 64 * 64 = 128. A request for zero bytes asks malloc for one,
  // because malloc(0) may return null and that would look like a failure.
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n == 0 ? 1 : n);
  if (!p) return nullptr;
  // Counts the usable size of the block rather than n, since counted_free can ask for the same
  // figure again from the pointer alone. fetch_add returns the total before the addition, so the
  // size is added once more: from 1000, a block of 300 gives now = 1300.
  const long long now = g_current.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  // Raises the peak without a lock. A failed exchange reloads peak with the current value, so the
  // loop ends either when this total is stored or when another thread has already stored one at
  // least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void counted_free(void* p) {
  if (!p) return;
  // The size must be read before free, while the block still belongs to the program.
  g_current.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

// Replaces the global operator, so memory taken by standard strings and containers is counted as
// well. The other forms below have to be replaced along with it, so that each block is both added
// and subtracted.
void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  // Forwards to the single-object form, which does the counting, so an array is counted once.
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // A null result is passed straight on, as callers of the nothrow form expect.
  return counted_alloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = counted_alloc(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return operator new(n, a);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
// The size argument is not needed, because counted_free takes the figure from the allocator and so
// subtracts exactly what was added.
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_free(p);
}
// Memory from aligned_alloc is released with free like any other, so the aligned forms need no
// path of their own.
void operator delete(void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}

namespace {

// A pod as a real API server lists it: managedFields, labels, several containers.
std::string make_pod(int i) {
  const std::string n = std::to_string(i);
  // Spreads the pods over 20 namespaces; with 5,000 pods each gets 250.
  const std::string ns = "team-" + std::to_string(i % 20);
  const std::string name = "checkout-api-7d9f8b6c5-" + n;
  std::string containers, statuses;
  const char* names[] = {"app", "sidecar-proxy", "log-shipper"};
  for (int c = 0; c < 3; ++c) {
    if (c) {
      containers += ",";
      statuses += ",";
    }
    containers +=
        std::string(R"({"name":")") + names[c] + R"(","image":"registry.example.com/shop/)" +
        names[c] +
        R"(:1.42.7","ports":[{"name":"http","containerPort":8080,"protocol":"TCP"}],)"
        R"("env":[{"name":"LOG_LEVEL","value":"info"},{"name":"POD_NAME","valueFrom":{"fieldRef":{"apiVersion":"v1","fieldPath":"metadata.name"}}}],)"
        R"("resources":{"limits":{"cpu":"500m","memory":"512Mi"},"requests":{"cpu":"100m","memory":"128Mi"}},)"
        R"("volumeMounts":[{"name":"kube-api-access-x7k2p","readOnly":true,"mountPath":"/var/run/secrets/kubernetes.io/serviceaccount"}],)"
        R"("terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent"})";
    // Every seventh pod, starting with pod 0, has its third container waiting instead of running,
    // so both shapes of state occur in the list.
    std::string state =
        (i % 7 == 0 && c == 2)
            ? R"({"waiting":{"reason":"CrashLoopBackOff","message":"back-off 5m0s restarting failed container"}})"
            : R"({"running":{"startedAt":"2024-05-01T10:00:05Z"}})";
    statuses +=
        std::string(R"({"name":")") + names[c] + R"(","state":)" + state +
        R"(,"lastState":{},"ready":true,"restartCount":0,"image":"registry.example.com/shop/)" +
        names[c] + R"(:1.42.7","imageID":"registry.example.com/shop/)" + names[c] +
        R"(@sha256:4f1c9b2e8d7a6f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0f9e8d7c","containerID":"containerd://9b8a7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b","started":true})";
  }
  // The same text for every pod. These are raw strings, so the backslashes stay in the body and
  // reach the JSON as escaped quotes inside the keys.
  std::string managed =
      R"([{"manager":"kube-controller-manager","operation":"Update","apiVersion":"v1","time":"2024-05-01T10:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:generateName":{},"f:labels":{".":{},"f:app":{},"f:pod-template-hash":{}},"f:ownerReferences":{".":{},"k:{\"uid\":\"1b2c\"}":{}}},"f:spec":{"f:containers":{"k:{\"name\":\"app\"}":{".":{},"f:env":{},"f:image":{},"f:imagePullPolicy":{},"f:name":{},"f:ports":{},"f:resources":{}},"k:{\"name\":\"sidecar-proxy\"}":{".":{},"f:image":{},"f:name":{}},"k:{\"name\":\"log-shipper\"}":{".":{},"f:image":{},"f:name":{}}},"f:dnsPolicy":{},"f:restartPolicy":{},"f:schedulerName":{},"f:securityContext":{},"f:terminationGracePeriodSeconds":{}}}},)"
      R"({"manager":"kubelet","operation":"Update","apiVersion":"v1","time":"2024-05-01T10:00:06Z","fieldsType":"FieldsV1","fieldsV1":{"f:status":{"f:conditions":{"k:{\"type\":\"ContainersReady\"}":{".":{},"f:lastProbeTime":{},"f:lastTransitionTime":{},"f:status":{},"f:type":{}},"k:{\"type\":\"Ready\"}":{".":{},"f:lastProbeTime":{},"f:lastTransitionTime":{},"f:status":{},"f:type":{}}},"f:containerStatuses":{},"f:hostIP":{},"f:phase":{},"f:podIP":{},"f:podIPs":{".":{},"k:{\"ip\":\"10.42.3.17\"}":{".":{},"f:ip":{}}},"f:startTime":{}}},"subresource":"status"}])";
  // The last group of the uid is the pod number padded with zeros to 12 digits: pod 42 gives ten
  // zeros and then 42. The std::min keeps the unsigned subtraction from wrapping if the number
  // were ever longer than that.
  return R"({"metadata":{"name":")" + name +
         R"(","generateName":"checkout-api-7d9f8b6c5-","namespace":")" + ns +
         R"(","uid":"5f0c7d3e-8a1b-4c2d-9e3f-)" +
         std::string(12 - std::min<size_t>(12, n.size()), '0') + n +
         R"(","resourceVersion":"8812)" + n +
         R"(","creationTimestamp":"2024-05-01T10:00:00Z",)"
         R"("labels":{"app":"checkout-api","pod-template-hash":"7d9f8b6c5","team":"payments"},)"
         R"("annotations":{"kubectl.kubernetes.io/restartedAt":"2024-04-30T08:00:00Z","prometheus.io/scrape":"true"},)"
         R"("ownerReferences":[{"apiVersion":"apps/v1","kind":"ReplicaSet","name":"checkout-api-7d9f8b6c5","uid":"1b2c","controller":true,"blockOwnerDeletion":true}],)"
         R"("managedFields":)" +
         managed +
         R"(},"spec":{"volumes":[{"name":"kube-api-access-x7k2p","projected":{"sources":[{"serviceAccountToken":{"expirationSeconds":3607,"path":"token"}}],"defaultMode":420}}],)"
         R"("initContainers":[{"name":"migrate","image":"registry.example.com/shop/migrate:1.42.7"}],"containers":[)" +
         containers +
         R"(],"restartPolicy":"Always","terminationGracePeriodSeconds":30,"dnsPolicy":"ClusterFirst","serviceAccountName":"default","nodeName":"node-)" +
         std::to_string(i % 12) +
         R"(","securityContext":{},"schedulerName":"default-scheduler","priority":0},"status":{"phase":"Running","conditions":[{"type":"Initialized","status":"True","lastProbeTime":null,"lastTransitionTime":"2024-05-01T10:00:02Z"},{"type":"Ready","status":"True","lastProbeTime":null,"lastTransitionTime":"2024-05-01T10:00:06Z"}],"hostIP":"10.0.1.12","podIP":"10.42.3.17","podIPs":[{"ip":"10.42.3.17"}],"startTime":"2024-05-01T10:00:00Z","containerStatuses":[)" +
         statuses + R"(],"qosClass":"Burstable"}})";
}

std::string make_pod_list(int count) {
  std::string body =
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"991234"},"items":[)";
  for (int i = 0; i < count; ++i) {
    // The comma goes before every item but the first, so the array stays valid JSON, also for a
    // count of 0.
    if (i) body += ",";
    body += make_pod(i);
  }
  body += "]}";
  return body;
}

const std::string& pod_list() {
  // Built once, on the first call, and then shared by both benchmarks. They fetch it ahead of
  // their timed loops, so building it is not part of any measurement.
  static const std::string body = make_pod_list(5000);
  return body;
}

void BM_PodsFromList(benchmark::State& state) {
  const std::string& body = pod_list();
  long long worst_extra = 0;
  for (auto _ : state) {
    const long long before = g_current.load();
    // Restarts the peak from the present level in every iteration. The body and whatever else is
    // already allocated therefore cancel out, and the difference taken after the call is what the
    // conversion added at its highest point, its result included.
    g_peak.store(before);
    auto pods = tarnwick::pods_from_list(body);
    worst_extra = std::max(worst_extra, g_peak.load() - before);
    // The test for a failed result comes first, so size() is only reached when there is a list. A
    // wrong count is reported as an error too, so a conversion that drops pods cannot pass as a
    // fast one.
    if (!pods || pods->size() != 5000) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(pods);
  }
  state.counters["json_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["peak_extra_MB"] = static_cast<double>(worst_extra) / 1e6;
  // Extra heap per byte of input: 2.0 would mean the conversion needed twice the size of the body
  // on top of it.
  state.counters["peak_extra_per_json"] =
      static_cast<double>(worst_extra) / static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PodsFromList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Baseline of the same run: one copy of the body, to show the machine's memory speed.
void BM_CopyBody(benchmark::State& state) {
  const std::string& body = pod_list();
  for (auto _ : state) {
    // A new string in each iteration, so the time covers allocating and freeing the block as well
    // as copying the bytes.
    std::string copy = body;
    benchmark::DoNotOptimize(copy.data());
  }
  // Reported in bytes per second over the same body as BM_PodsFromList, so the two rates can be
  // compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CopyBody)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
