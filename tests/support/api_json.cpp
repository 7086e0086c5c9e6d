/*
 * Builds the JSON bodies of a Kubernetes-style API for tests: error statuses, discovery documents,
 * single objects, watch events and lists. Builders fill an ordered_json, whose keys are written in
 * the order they were assigned, and dump_json turns the finished document into the response text.
 * A list request goes through paginate first, then becomes either plain items or table rows that
 * carry the same metadata. No state is kept between calls: times and resource versions come in as
 * arguments, and generated identifiers are hashes of names, so equal input gives equal bytes.
 */
#include "support/api_json.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <charconv>

namespace tarnwick::testing {

using nlohmann::ordered_json;

// The output is compact, on one line. The replace handler substitutes U+FFFD for invalid UTF-8,
// where the default handler would throw, so odd bytes in a name or message can't abort a reply.
std::string dump_json(const ordered_json& value) {
  // Go's encoder ends the body with a line feed.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Shapes the first 16 bytes of the seed's SHA-256 like a version 4 UUID. Of the 32 hex digits,
// those at positions 12 and 16 are skipped and replaced by the fixed 4 and a, which gives groups
// of 8-4-4-4-12. The same seed gives the same uid, which other builders here rely on to refer to
// one object from two places.
std::string make_uid(const std::string& seed) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("{}-{}-4{}-a{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(13, 3),
                     hex.substr(17, 3), hex.substr(20, 12));
}

// --- Status -----------------------------------------------------------------

StatusReply make_status(int code, const std::string& reason, const std::string& message,
                        ordered_json details) {
  ordered_json s;
  s["kind"] = "Status";
  s["apiVersion"] = "v1";
  s["metadata"] = ordered_json::object();
  s["status"] = "Failure";
  s["message"] = message;
  s["reason"] = reason;
  // Null or empty details leave the key out altogether. The code is assigned afterwards to keep it
  // last in the body, and it is returned beside the body as well for use as the HTTP status.
  if (!details.is_null() && !details.empty()) s["details"] = std::move(details);
  s["code"] = code;
  return {code, dump_json(s)};
}

StatusReply unauthorized_status() {
  return make_status(401, "Unauthorized", "Unauthorized");
}

StatusReply method_not_allowed_status() {
  return make_status(405, "MethodNotAllowed",
                     "the server does not allow this method on the requested resource");
}

StatusReply page_not_found_status() {
  ordered_json details;
  // The explicit array() call keeps the outer level an array, while the inner braces, being pairs
  // that start with a string, become one object.
  details["causes"] = ordered_json::array(
      {ordered_json{{"reason", "UnexpectedServerResponse"}, {"message", "404 page not found"}}});
  return make_status(404, "NotFound", "the server could not find the requested resource", details);
}

StatusReply bad_request_status(const std::string& message) {
  return make_status(400, "BadRequest", message);
}

// The kind is printed as given, so kind pods and name web-0 read: pods "web-0" not found.
StatusReply not_found_status(const std::string& kind, const std::string& name) {
  ordered_json details;
  details["name"] = name;
  details["kind"] = kind;
  return make_status(404, "NotFound", fmt::format("{} \"{}\" not found", kind, name), details);
}

StatusReply forbidden_cluster_list_status(const std::string& user, const std::string& resource) {
  ordered_json details;
  details["kind"] = resource;
  // The empty API group in the text is how Kubernetes names its core group, to which namespaces,
  // pods and events belong.
  return make_status(
      403, "Forbidden",
      fmt::format("{} is forbidden: User \"{}\" cannot list resource \"{}\" in API group \"\" at "
                  "the cluster scope",
                  resource, user, resource),
      details);
}

StatusReply forbidden_pod_list_status(const std::string& user, const std::string& ns) {
  ordered_json details;
  details["kind"] = "pods";
  return make_status(
      403, "Forbidden",
      fmt::format("pods is forbidden: User \"{}\" cannot list resource \"pods\" in API group \"\" "
                  "in the namespace \"{}\"",
                  user, ns),
      details);
}

StatusReply forbidden_pod_status(const std::string& user, const std::string& verb,
                                 const std::string& resource, const std::string& pod,
                                 const std::string& ns) {
  ordered_json details;
  details["name"] = pod;
  // The kind stays pods whatever the resource is. With the resource pods/log, only the message
  // mentions the subresource.
  details["kind"] = "pods";
  return make_status(
      403, "Forbidden",
      fmt::format("pods \"{}\" is forbidden: User \"{}\" cannot {} resource \"{}\" in API group "
                  "\"\" in the namespace \"{}\"",
                  pod, user, verb, resource, ns),
      details);
}

// Each error is rendered twice: as text for the joined message and as a cause in the details.
// Field tailLines, type Invalid, value -1 and detail "too small" give the cause message "Invalid
// value: -1: too small" with reason FieldValueInvalid, and the text puts "tailLines: " in front.
// For other types the type name itself stands in place of the value, as in "Forbidden: " plus the
// detail.
StatusReply invalid_log_options_status(const std::string& pod,
                                       const std::vector<FieldError>& errors) {
  std::vector<std::string> texts;
  ordered_json causes = ordered_json::array();
  for (const auto& e : errors) {
    std::string body = e.type == "Invalid" ? fmt::format("Invalid value: {}", e.value) : e.type;
    if (!e.detail.empty()) body += ": " + e.detail;
    texts.push_back(e.field + ": " + body);
    ordered_json cause;
    cause["reason"] = "FieldValue" + e.type;
    cause["message"] = body;
    if (!e.field.empty()) cause["field"] = e.field;
    causes.push_back(std::move(cause));
  }
  std::string joined;
  // A single error stands bare, while several are written as [a, b]. An empty error list takes the
  // second branch and yields [].
  if (texts.size() == 1) {
    joined = texts[0];
  } else {
    joined = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? ", " : "") + texts[i];
    joined += "]";
  }
  ordered_json details;
  details["name"] = pod;
  details["kind"] = "PodLogOptions";
  details["causes"] = std::move(causes);
  return make_status(422, "Invalid",
                     fmt::format("PodLogOptions \"{}\" is invalid: {}", pod, joined), details);
}

void set_status(httplib::Response& res, const StatusReply& status) {
  res.status = status.code;
  res.set_content(status.body, "application/json");
}

// --- discovery ----------------------------------------------------------------

std::string version_json() {
  ordered_json v;
  v["major"] = "1";
  v["minor"] = "30";
  v["gitVersion"] = "v1.30.2";
  v["gitCommit"] = "39683505b630ff2121012f3c5b16215a1449d5ed";
  v["gitTreeState"] = "clean";
  v["buildDate"] = "2024-06-11T20:21:00Z";
  v["goVersion"] = "go1.22.4";
  v["compiler"] = "gc";
  v["platform"] = "linux/amd64";
  return dump_json(v);
}

std::string api_versions_json(int port) {
  ordered_json v;
  v["kind"] = "APIVersions";
  // The braces make this a one-element array, not a plain string.
  v["versions"] = {"v1"};
  v["serverAddressByClientCIDRs"] = ordered_json::array({ordered_json{
      {"clientCIDR", "0.0.0.0/0"}, {"serverAddress", fmt::format("127.0.0.1:{}", port)}}});
  return dump_json(v);
}

std::string api_group_list_json() {
  ordered_json v;
  v["kind"] = "APIGroupList";
  v["apiVersion"] = "v1";
  v["groups"] = ordered_json::array();
  return dump_json(v);
}

std::string api_resource_list_json() {
  auto resource = [](const char* name, const char* singular, bool namespaced, const char* kind,
                     std::vector<std::string> verbs, std::vector<std::string> short_names) {
    ordered_json r;
    r["name"] = name;
    r["singularName"] = singular;
    r["namespaced"] = namespaced;
    r["kind"] = kind;
    r["verbs"] = verbs;
    // Left out when empty, as for pods/log, which has no short name.
    if (!short_names.empty()) r["shortNames"] = short_names;
    return r;
  };
  ordered_json v;
  v["kind"] = "APIResourceList";
  v["groupVersion"] = "v1";
  v["resources"] = ordered_json::array(
      {resource("namespaces", "namespace", false, "Namespace",
                {"create", "delete", "get", "list", "patch", "update", "watch"}, {"ns"}),
       resource("pods", "pod", true, "Pod",
                {"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"},
                {"po"}),
       resource("pods/log", "", true, "Pod", {"get"}, {}),
       resource("events", "event", true, "Event",
                {"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"},
                {"ev"})});
  // These keys are attached by position in the array above: 0 is namespaces, 1 is pods, 3 is
  // events, and 2, pods/log, gets none. Inserting or reordering resources means adjusting the
  // indexes.
  v["resources"][0]["storageVersionHash"] = "Q3oi5N2YM8M=";
  v["resources"][3]["storageVersionHash"] = "r2yiGXH7wu8=";
  v["resources"][1]["categories"] = {"all"};
  v["resources"][1]["storageVersionHash"] = "xPOwRZ+Yhw8=";
  return dump_json(v);
}

// --- objects -------------------------------------------------------------------

namespace {

// Returns no kind or apiVersion, because list items go without them; namespace_json adds both for
// a single object. The Active phase is fixed and matches the Status cell in the namespace table.
ordered_json namespace_item(const NamespaceView& ns) {
  ordered_json m;
  m["name"] = ns.name;
  m["uid"] = ns.uid;
  m["resourceVersion"] = ns.resource_version;
  m["creationTimestamp"] = format_rfc3339(ns.created);
  m["labels"] = ordered_json{{"kubernetes.io/metadata.name", ns.name}};
  ordered_json item;
  item["metadata"] = std::move(m);
  item["spec"] = ordered_json{{"finalizers", {"kubernetes"}}};
  item["status"] = ordered_json{{"phase", "Active"}};
  return item;
}

// The result has at most one key, named after the state, and an unset state gives an empty object.
// An exit code is written even when it is 0, whereas signal, reason, message and container ID
// appear only when set.
ordered_json state_json(const ContainerState& s) {
  ordered_json out = ordered_json::object();
  switch (s.kind) {
    case ContainerState::Kind::None:
      break;
    case ContainerState::Kind::Waiting: {
      ordered_json w = ordered_json::object();
      if (!s.reason.empty()) w["reason"] = s.reason;
      if (!s.message.empty()) w["message"] = s.message;
      out["waiting"] = std::move(w);
      break;
    }
    case ContainerState::Kind::Running:
      out["running"] = ordered_json{{"startedAt", format_rfc3339(s.started_at)}};
      break;
    case ContainerState::Kind::Terminated: {
      ordered_json t;
      t["exitCode"] = s.exit_code;
      if (s.signal != 0) t["signal"] = s.signal;
      if (!s.reason.empty()) t["reason"] = s.reason;
      if (!s.message.empty()) t["message"] = s.message;
      t["startedAt"] = format_rfc3339(s.started_at);
      t["finishedAt"] = format_rfc3339(s.finished_at);
      if (!s.container_id.empty()) t["containerID"] = s.container_id;
      out["terminated"] = std::move(t);
      break;
    }
  }
  return out;
}

ordered_json container_spec_json(const ContainerSpec& c) {
  ordered_json j;
  j["name"] = c.name;
  j["image"] = c.image;
  j["resources"] = ordered_json::object();
  j["terminationMessagePath"] = "/dev/termination-log";
  j["terminationMessagePolicy"] = "File";
  j["imagePullPolicy"] = "IfNotPresent";
  return j;
}

ordered_json container_status_json(const PodSpec& pod, const ContainerSpec& c) {
  ordered_json j;
  j["name"] = c.name;
  j["state"] = state_json(c.state);
  j["lastState"] = c.last_state ? state_json(*c.last_state) : ordered_json::object();
  // The ready flag of the spec counts only while the container runs, so a fixture may leave it set
  // on a waiting or terminated container. The Ready cell in pod_list_json applies the same
  // condition.
  j["ready"] = c.ready && c.state.kind == ContainerState::Kind::Running;
  j["restartCount"] = c.restart_count;
  j["image"] = c.image;
  // A container still waiting on a failed pull has no image yet, so its imageID is an empty
  // string. Any other state, including waiting for another reason, reports one derived from the
  // image name.
  const bool pulled = !(c.state.kind == ContainerState::Kind::Waiting &&
                        (c.state.reason == "ImagePullBackOff" || c.state.reason == "ErrImagePull"));
  j["imageID"] = pulled ? "registry.example/app@sha256:" + make_uid(c.image).substr(0, 8) +
                              "5f1c0e4d2a7b9c3e8d6f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d"
                        : "";
  // A running container's ID is computed from its current restart count. A terminated one reports
  // the ID stored in its state, if there is one, and a waiting one has no containerID key.
  if (c.state.kind == ContainerState::Kind::Running) {
    j["containerID"] = container_id(pod, c, c.restart_count);
  } else if (c.state.kind == ContainerState::Kind::Terminated && !c.state.container_id.empty()) {
    j["containerID"] = c.state.container_id;
  }
  j["started"] = c.state.kind == ContainerState::Kind::Running;
  return j;
}

}  // namespace

ordered_json owner_references_json(const std::vector<OwnerRef>& owners) {
  ordered_json list = ordered_json::array();
  for (const auto& o : owners) {
    ordered_json ref;
    ref["apiVersion"] = o.api_version;
    ref["kind"] = o.kind;
    ref["name"] = o.name;
    // owner_object_json hashes the same kind/name seed, so a client that follows this reference
    // finds an object with the same uid. Both seeds must change together.
    ref["uid"] = make_uid(o.kind + "/" + o.name);
    ref["controller"] = o.controller;
    ref["blockOwnerDeletion"] = true;
    list.push_back(std::move(ref));
  }
  return list;
}

std::string owner_object_json(const OwnerObject& o, const std::string& rv, SysTime created) {
  ordered_json out;
  out["kind"] = o.kind;
  out["apiVersion"] = o.api_version;
  ordered_json m;
  m["name"] = o.name;
  m["namespace"] = o.namespace_;
  m["uid"] = make_uid(o.kind + "/" + o.name);
  m["resourceVersion"] = rv;
  m["creationTimestamp"] = format_rfc3339(created);
  // An owner may have owners itself, which lets a test build a chain such as pod, ReplicaSet,
  // Deployment.
  if (!o.owners.empty()) m["ownerReferences"] = owner_references_json(o.owners);
  out["metadata"] = std::move(m);
  out["spec"] = ordered_json::object();
  out["status"] = ordered_json::object();
  return dump_json(out);
}

std::string watch_event_json(const std::string& type, const ordered_json& object) {
  ordered_json e;
  e["type"] = type;
  e["object"] = object;
  // The line feed from dump_json ends the event. JSON escapes line feeds inside strings, so a
  // watch stream built from these can be split by lines.
  return dump_json(e);
}

// The instance number is part of the seed, so each restart gets a different ID. Without its dashes
// a uid has 32 hex digits, and writing it twice gives the 64 digits of a containerd ID.
std::string container_id(const PodSpec& pod, const ContainerSpec& c, int instance) {
  std::string id = make_uid(fmt::format("{}/{}/{}/{}", pod.namespace_, pod.name, c.name, instance));
  std::erase(id, '-');
  return "containerd://" + id + id;
}

// An explicit phase wins over everything else. Otherwise the phase follows from the app containers
// alone; init containers are not consulted. Exit codes 0 and 1 in two containers give Failed,
// while one exited and one running give Running.
std::string derived_phase(const PodSpec& pod) {
  if (!pod.phase.empty()) return pod.phase;
  if (pod.node_name.empty() || !pod.has_container_statuses) return "Pending";
  // Starting from false for a pod without containers makes it Running rather than Succeeded, since
  // the loop would find nothing to contradict true.
  bool all_terminated = !pod.containers.empty();
  bool all_succeeded = true;
  for (const auto& c : pod.containers) {
    // Only a container that has not run yet holds the pod in Pending. One waiting after a restart,
    // as in a crash loop, falls through and the pod counts as Running.
    if (c.state.kind == ContainerState::Kind::Waiting && c.restart_count == 0) return "Pending";
    if (c.state.kind != ContainerState::Kind::Terminated) all_terminated = false;
    if (c.state.kind == ContainerState::Kind::Terminated && c.state.exit_code != 0) {
      all_succeeded = false;
    }
  }
  if (all_terminated) return all_succeeded ? "Succeeded" : "Failed";
  return "Running";
}

ordered_json pod_json(const PodSpec& pod, const std::string& rv, bool with_kind) {
  ordered_json out;
  // pod_list_json passes false here, because the items of a list carry no kind or apiVersion of
  // their own.
  if (with_kind) {
    out["kind"] = "Pod";
    out["apiVersion"] = "v1";
  }
  ordered_json m;
  m["name"] = pod.name;
  if (!pod.generate_name.empty()) m["generateName"] = pod.generate_name;
  m["namespace"] = pod.namespace_;
  m["uid"] = pod.uid;
  m["resourceVersion"] = rv;
  m["creationTimestamp"] = format_rfc3339(pod.created);
  if (!pod.labels.empty()) {
    ordered_json labels = ordered_json::object();
    for (const auto& [k, v] : pod.labels) labels[k] = v;
    m["labels"] = std::move(labels);
  }
  if (!pod.owners.empty()) m["ownerReferences"] = owner_references_json(pod.owners);
  if (pod.managed_fields) {
    ordered_json f;
    f["manager"] = "kubelet";
    f["operation"] = "Update";
    f["apiVersion"] = "v1";
    f["time"] = format_rfc3339(pod.created);
    f["fieldsType"] = "FieldsV1";
    f["fieldsV1"] = ordered_json{{"f:status", ordered_json{{"f:phase", ordered_json::object()}}}};
    f["subresource"] = "status";
    m["managedFields"] = ordered_json::array({f});
  }
  out["metadata"] = std::move(m);

  ordered_json spec;
  if (!pod.init_containers.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& c : pod.init_containers) list.push_back(container_spec_json(c));
    spec["initContainers"] = std::move(list);
  }
  // Unlike initContainers, this array is written even when it is empty.
  ordered_json containers = ordered_json::array();
  for (const auto& c : pod.containers) containers.push_back(container_spec_json(c));
  spec["containers"] = std::move(containers);
  spec["restartPolicy"] = pod.restart_policy;
  spec["terminationGracePeriodSeconds"] = 30;
  spec["dnsPolicy"] = "ClusterFirst";
  spec["serviceAccountName"] = "default";
  if (!pod.node_name.empty()) spec["nodeName"] = pod.node_name;
  spec["schedulerName"] = "default-scheduler";
  out["spec"] = std::move(spec);

  ordered_json status;
  status["phase"] = derived_phase(pod);
  if (!pod.node_name.empty()) {
    status["hostIP"] = "192.168.49.2";
    // The last octet comes from the first character of the uid: 'a' is 97, giving 97 % 200 + 10 =
    // 107. An empty uid gives 7, below that range. Pods whose uids start with the same character
    // therefore share an address.
    status["podIP"] = fmt::format("10.244.0.{}", pod.uid.empty() ? 7 : (pod.uid[0] % 200) + 10);
    status["startTime"] = format_rfc3339(pod.created);
  } else {
    status["conditions"] = ordered_json::array(
        {ordered_json{{"type", "PodScheduled"},
                      {"status", "False"},
                      {"lastProbeTime", nullptr},
                      {"lastTransitionTime", format_rfc3339(pod.created)},
                      {"reason", "Unschedulable"},
                      {"message", "0/1 nodes are available: 1 Insufficient cpu."}}});
  }
  // Statuses need both the flag and a node, the same pair of conditions that derived_phase tests
  // before it looks at containers.
  if (pod.has_container_statuses && !pod.node_name.empty()) {
    auto statuses = [&](const std::vector<ContainerSpec>& list) {
      ordered_json arr = ordered_json::array();
      for (const auto& c : list) {
        // Containers without a status are skipped, so the status array can be shorter than the
        // list in the spec and its indexes need not match.
        if (c.has_status) arr.push_back(container_status_json(pod, c));
      }
      return arr;
    };
    if (!pod.init_containers.empty())
      status["initContainerStatuses"] = statuses(pod.init_containers);
    status["containerStatuses"] = statuses(pod.containers);
  }
  // Agrees with container_spec_json, which writes empty resources: a pod without requests or
  // limits is BestEffort.
  status["qosClass"] = "BestEffort";
  out["status"] = std::move(status);
  return out;
}

std::string namespace_json(const NamespaceView& ns) {
  ordered_json out;
  out["kind"] = "Namespace";
  out["apiVersion"] = "v1";
  // The parts are moved over one by one so that kind and apiVersion come before them in the
  // output.
  ordered_json item = namespace_item(ns);
  out["metadata"] = std::move(item["metadata"]);
  out["spec"] = std::move(item["spec"]);
  out["status"] = std::move(item["status"]);
  return dump_json(out);
}

// --- lists -----------------------------------------------------------------------

namespace {

// The continue token is opaque to clients; here it is the index of the next item.
std::string encode_continue(std::size_t index) {
  // Doubled braces are fmt's escape for literal ones. Index 2 gives
  // {"v":"meta.k8s.io/v1","start":2}, which is 32 bytes long.
  const std::string raw = fmt::format("{{\"v\":\"meta.k8s.io/v1\",\"start\":{}}}", index);
  // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating
  // NUL, hence the extra byte. For 32 bytes that is 4 * 11 + 1 = 45. The returned length of 44
  // excludes the NUL, and dropping one '=' leaves a token of 43 characters.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()),
                                static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  // URL-safe without padding, as the API server's tokens are.
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& ch : out) ch = ch == '+' ? '-' : (ch == '/' ? '_' : ch);
  return out;
}

// Undoes encode_continue: restores the standard alphabet, then pads back to a multiple of four, so
// 43 characters become 44. The token comes from the client, so each step that can fail returns
// nullopt, which paginate turns into a 400 reply.
std::optional<std::size_t> decode_continue(std::string token) {
  for (char& ch : token) ch = ch == '-' ? '+' : (ch == '_' ? '/' : ch);
  while (token.size() % 4 != 0) token.push_back('=');
  std::string raw(3 * token.size() / 4 + 3, '\0');
  // EVP_DecodeBlock counts padding as decoded zero bytes, so n can exceed the real length: 33 for
  // the 32-byte example. That does no harm, as n serves only as a failure check and the number is
  // parsed up to its first non-digit.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                reinterpret_cast<const unsigned char*>(token.data()),
                                static_cast<int>(token.size()));
  if (n <= 0) return std::nullopt;
  const auto at = raw.find("\"start\":");
  if (at == std::string::npos) return std::nullopt;
  std::size_t index = 0;
  // 8 is the length of "start": with its quotes and colon, so parsing begins at the first digit.
  const char* begin = raw.data() + at + 8;
  const auto [ptr, ec] = std::from_chars(begin, raw.data() + raw.size(), index);
  // Covers a missing number, a minus sign, which an unsigned parse rejects, and a value too large
  // for size_t.
  if (ec != std::errc()) return std::nullopt;
  return index;
}

}  // namespace

// Returns a half-open range with begin <= end <= total, or an error and no usable range. With 5
// items and a limit of 2 the pages are 0-2 with 3 remaining, 2-4 with 1 remaining, and 4-5 without
// a token.
Page paginate(std::size_t total, const ListParams& params) {
  Page page;
  if (!params.continue_token.empty()) {
    auto start = decode_continue(params.continue_token);
    // A start equal to total is accepted and gives an empty page. A larger one is refused, because
    // begin would lie past the end of the items, for instance after the list has shrunk.
    if (!start || *start > total) {
      page.error = make_status(400, "BadRequest",
                               "continue key is not valid: incorrect encoded start resourceVersion "
                               "(version meta.k8s.io/v1)");
      return page;
    }
    page.begin = *start;
  }
  page.end = total;
  // Without a positive limit the page runs to the end. The strict comparison means a page that
  // ends exactly at the last item gets no token.
  if (params.limit > 0 && page.begin + params.limit < total) {
    page.end = page.begin + params.limit;
    page.next = encode_continue(page.end);
    page.remaining = total - page.end;
  }
  return page;
}

ordered_json list_metadata(const std::string& rv, const Page& page) {
  ordered_json meta;
  meta["resourceVersion"] = rv;
  // Both keys appear only when items remain; a client stops paging when continue is absent.
  if (!page.next.empty()) {
    meta["continue"] = page.next;
    meta["remainingItemCount"] = page.remaining;
  }
  return meta;
}

// Go's duration.HumanDuration, as the server prints ages in tables.
static std::string human_duration(std::chrono::seconds d) {
  const long long seconds = d.count();
  // Exactly -1 counts as clock skew and prints 0s; anything earlier is invalid. Precision then
  // falls with age: 119 seconds print as 119s, 125 as 2m5s, 200 minutes as 3h20m, 50 hours as 2d2h
  // and 8 days as 8d. A smaller unit that comes out as zero is dropped.
  if (seconds < -1) return "<invalid>";
  if (seconds < 0) return "0s";
  if (seconds < 120) return fmt::format("{}s", seconds);
  const long long minutes = seconds / 60;
  if (minutes < 10) {
    return seconds % 60 == 0 ? fmt::format("{}m", minutes)
                             : fmt::format("{}m{}s", minutes, seconds % 60);
  }
  if (minutes < 180) return fmt::format("{}m", minutes);
  const long long hours = seconds / 3600;
  if (hours < 8) {
    return minutes % 60 == 0 ? fmt::format("{}h", hours)
                             : fmt::format("{}h{}m", hours, minutes % 60);
  }
  if (hours < 48) return fmt::format("{}h", hours);
  if (hours < 24 * 8) {
    return hours % 24 == 0 ? fmt::format("{}d", hours / 24)
                           : fmt::format("{}d{}h", hours / 24, hours % 24);
  }
  if (hours < 24 * 365 * 2) return fmt::format("{}d", hours / 24);
  return fmt::format("{}y", hours / 24 / 365);
}

std::string age(SysTime created, SysTime now) {
  // Floor rounds towards the past for negative values too: an object created half a second ahead
  // of now gives -1 and prints 0s, and one 1.5 seconds ahead gives -2 and prints <invalid>.
  return human_duration(std::chrono::floor<std::chrono::seconds>(now - created));
}

// The type is string for every column, so counts such as Restarts go out as text. kubectl shows
// priority 0 by default and higher values only in wide output.
ordered_json column(const char* name, const char* format, const char* description, int priority) {
  ordered_json c;
  c["name"] = name;
  c["type"] = "string";
  c["format"] = format;
  c["description"] = description;
  c["priority"] = priority;
  return c;
}

ordered_json table_row(ordered_json cells, ordered_json metadata) {
  ordered_json object;
  object["kind"] = "PartialObjectMetadata";
  object["apiVersion"] = "meta.k8s.io/v1";
  object["metadata"] = std::move(metadata);
  ordered_json row;
  row["cells"] = std::move(cells);
  row["object"] = std::move(object);
  return row;
}

namespace {

// The STATUS column of `kubectl get pods`.
std::string pod_status_text(const PodSpec& pod) {
  if (pod.node_name.empty() || !pod.has_container_statuses) return "Pending";
  // The first init container that has not exited with 0 decides the text. With two of them, the
  // first done and the second running, this gives Init:1/2; a waiting reason such as
  // CrashLoopBackOff gives Init:CrashLoopBackOff instead.
  for (std::size_t i = 0; i < pod.init_containers.size(); ++i) {
    const auto& s = pod.init_containers[i].state;
    if (s.kind == ContainerState::Kind::Terminated && s.exit_code == 0) continue;
    if (s.kind == ContainerState::Kind::Waiting && !s.reason.empty() &&
        s.reason != "PodInitializing") {
      return "Init:" + s.reason;
    }
    return fmt::format("Init:{}/{}", i, pod.init_containers.size());
  }
  std::string reason = derived_phase(pod);
  // Walks backwards and overwrites, so the first container in spec order with something to report
  // wins. Running containers leave the text alone, and if none has a reason the derived phase
  // stands.
  for (auto it = pod.containers.rbegin(); it != pod.containers.rend(); ++it) {
    const auto& s = it->state;
    if (s.kind == ContainerState::Kind::Waiting && !s.reason.empty()) {
      reason = s.reason;
    } else if (s.kind == ContainerState::Kind::Terminated) {
      reason = !s.reason.empty() ? s.reason : fmt::format("ExitCode:{}", s.exit_code);
    }
  }
  return reason;
}

}  // namespace

ListReply namespace_list_json(const std::vector<NamespaceView>& items, const std::string& rv,
                              const ListParams& params, SysTime now) {
  const Page page = paginate(items.size(), params);
  // A bad continue token is answered with the status body and its own code through the same reply
  // type, so send_list handles both outcomes.
  if (page.error) return {page.error->code, page.error->body};
  ordered_json out;
  if (params.table) {
    out["kind"] = "Table";
    out["apiVersion"] = "meta.k8s.io/v1";
    out["metadata"] = list_metadata(rv, page);
    out["columnDefinitions"] = ordered_json::array(
        {column("Name", "name", "Name must be unique within a namespace.", 0),
         column("Status", "", "The status of the namespace", 0),
         column("Age", "",
                "CreationTimestamp is a timestamp representing the server time when "
                "this object was created.",
                0)});
    ordered_json rows = ordered_json::array();
    for (std::size_t i = page.begin; i < page.end; ++i) {
      const auto& ns = items[i];
      // The cells must follow the order of the column definitions above, since a table matches
      // them by position only.
      rows.push_back(
          table_row({ns.name, "Active", age(ns.created, now)}, namespace_item(ns)["metadata"]));
    }
    out["rows"] = std::move(rows);
    return {200, dump_json(out)};
  }
  out["kind"] = "NamespaceList";
  out["apiVersion"] = "v1";
  out["metadata"] = list_metadata(rv, page);
  ordered_json arr = ordered_json::array();
  for (std::size_t i = page.begin; i < page.end; ++i) arr.push_back(namespace_item(items[i]));
  out["items"] = std::move(arr);
  return {200, dump_json(out)};
}

// The two vectors run in parallel: resource_versions[i] belongs to pods[i], so it needs at least
// as many entries as there are pods. The separate rv is the version of the list itself.
ListReply pod_list_json(const std::vector<const PodSpec*>& pods,
                        const std::vector<std::string>& resource_versions, const std::string& rv,
                        const ListParams& params, SysTime now) {
  const Page page = paginate(pods.size(), params);
  if (page.error) return {page.error->code, page.error->body};
  ordered_json out;
  if (params.table) {
    out["kind"] = "Table";
    out["apiVersion"] = "meta.k8s.io/v1";
    out["metadata"] = list_metadata(rv, page);
    out["columnDefinitions"] = ordered_json::array(
        {column("Name", "name", "Name must be unique within a namespace.", 0),
         column("Ready", "", "The aggregate readiness state of this pod for accepting traffic.", 0),
         column("Status", "", "The aggregate status of the containers in this pod.", 0),
         column("Restarts", "",
                "The number of times the containers in this pod have been "
                "restarted and when the last container in this pod has restarted.",
                0),
         column("Age", "",
                "CreationTimestamp is a timestamp representing the server time when "
                "this object was created.",
                0),
         column("IP", "",
                "IP address allocated to the pod. Routable at least within the cluster. "
                "Empty if not yet allocated.",
                1),
         column("Node", "", "NodeName is a request to schedule this pod onto a specific node.", 1),
         column("Nominated Node", "",
                "nominatedNodeName is set only when this pod preempts other "
                "pods on the node.",
                1),
         column("Readiness Gates", "",
                "If specified, all readiness gates will be evaluated for "
                "pod readiness.",
                1)});
    ordered_json rows = ordered_json::array();
    for (std::size_t i = page.begin; i < page.end; ++i) {
      const PodSpec& pod = *pods[i];
      // Building the whole pod lets the row take its metadata and IP from the same code as the
      // plain list, so the two views agree.
      const ordered_json full = pod_json(pod, resource_versions[i], false);
      int ready = 0;
      int restarts = 0;
      for (const auto& c : pod.containers) {
        if (pod.has_container_statuses && !pod.node_name.empty() && c.has_status && c.ready &&
            c.state.kind == ContainerState::Kind::Running) {
          ++ready;
        }
        // Restarts are summed over all app containers, even those that fail the readiness
        // conditions.
        restarts += c.restart_count;
      }
      // kubectl's form: the count, and how long ago the latest restart was.
      std::string restarts_text = std::to_string(restarts);
      std::optional<SysTime> last_restart;
      for (const auto& c : pod.containers) {
        if (c.last_state && c.last_state->kind == ContainerState::Kind::Terminated &&
            (!last_restart || c.last_state->finished_at > *last_restart)) {
          last_restart = c.last_state->finished_at;
        }
      }
      // Three restarts with the latest one finished 300 seconds ago read "3 (5m ago)". Without a
      // terminated last state there is no time to show, and the count stands alone.
      if (restarts > 0 && last_restart) restarts_text += " (" + age(*last_restart, now) + " ago)";
      const std::string ip = full["status"].value("podIP", "<none>");
      rows.push_back(
          table_row({pod.name, fmt::format("{}/{}", ready, pod.containers.size()),
                     pod_status_text(pod), restarts_text, age(pod.created, now), ip,
                     pod.node_name.empty() ? "<none>" : pod.node_name, "<none>", "<none>"},
                    full["metadata"]));
    }
    out["rows"] = std::move(rows);
    return {200, dump_json(out)};
  }
  out["kind"] = "PodList";
  out["apiVersion"] = "v1";
  out["metadata"] = list_metadata(rv, page);
  ordered_json arr = ordered_json::array();
  for (std::size_t i = page.begin; i < page.end; ++i) {
    arr.push_back(pod_json(*pods[i], resource_versions[i], false));
  }
  out["items"] = std::move(arr);
  return {200, dump_json(out)};
}

void send_list(httplib::Response& res, const ListReply& reply) {
  res.status = reply.code;
  res.set_content(reply.body, "application/json");
}

}  // namespace tarnwick::testing
