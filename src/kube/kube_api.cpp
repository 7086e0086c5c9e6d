/*
 * Turns Kubernetes API answers into structs: lists of namespaces and pods, single watch lines, an
 * object's controller and error bodies. ListScanner cuts a list into items and ItemParser hands
 * each to a callback as a simdjson On-Demand object. That object is read forward once and its
 * strings point into the parser's buffer, so the readers loop over fields in whatever order they
 * come and copy what they keep. Reading a value as the wrong type throws simdjson_error, which
 * ItemParser::parse turns into an error result; the list functions then return no partial list.
 */
#include "kube/kube_api.h"

#include "kube/json_items.h"
#include "kube/names.h"
#include "kube/pod_info.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

namespace tarnwick {

namespace {

struct Metadata {
  std::string name;
  std::string namespace_;
  std::optional<UtcTime> created;
};

Metadata read_metadata(od::object obj) {
  Metadata m;
  std::string generate_name;
  for (auto field : obj) {
    const std::string_view key = field.unescaped_key();
    if (key == "name") {
      m.name = std::string(std::string_view(field.value()));
    } else if (key == "generateName") {
      generate_name = std::string(std::string_view(field.value()));
    } else if (key == "namespace") {
      m.namespace_ = std::string(std::string_view(field.value()));
    } else if (key == "creationTimestamp") {
      od::value v = field.value();
      // The type is checked first so that a null time leaves `created` empty; converting it to a
      // string_view would throw and fail the whole list.
      if (v.type() == od::json_type::string) m.created = parse_rfc3339(std::string_view(v));
    }
    // Anything else (managedFields, labels ...) is skipped unread.
  }
  // An object without a name goes by its generateName prefix. This waits for the end of the loop
  // because the two fields may come in either order.
  if (m.name.empty()) m.name = std::move(generate_name);
  return m;
}

// Tells the state of the last container in the array; earlier ones are overwritten. For a running
// container followed by one terminated with exit code 1 the answer is terminated, which
// phase_from_state makes Terminating. If the last status has no state field the result is empty,
// even when an earlier one had a state.
std::optional<ContainerStateSeen> read_last_state(od::array statuses) {
  std::optional<ContainerStateSeen> last;
  for (od::object status : statuses) {
    std::optional<ContainerStateSeen> seen;
    for (auto field : status) {
      if (std::string_view(field.unescaped_key()) != "state") continue;
      seen.emplace();
      od::object state = field.value().get_object();
      for (auto sub : state) {
        const std::string_view key = sub.unescaped_key();
        if (key == "waiting") {
          seen->waiting = true;
        } else if (key == "running") {
          seen->running = true;
        } else if (key == "terminated") {
          seen->terminated = true;
          od::object term = sub.value().get_object();
          for (auto t : term) {
            if (std::string_view(t.unescaped_key()) == "exitCode")
              seen->exit_code = t.value().get_int64();
          }
        }
      }
    }
    last = seen;
  }
  return last;
}

// In double quotes with quotes, backslashes and control characters escaped,
// so a body cannot break the line it is shown in.
std::string quote_excerpt(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative, pass
    // the `< 0x20` test and be escaped; this way they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Prefers the message of a Status object in the body and falls back to a text chosen by the HTTP
// status. Each path leaves a non-empty message. A body that is not JSON does not throw: parse
// gives a discarded value and the fallback applies.
ApiError decode_api_error(const HttpResponse& response) {
  ApiError err;
  err.code = response.status;
  nlohmann::json doc = nlohmann::json::parse(response.body, nullptr, false);
  if (!doc.is_discarded() && doc.is_object() && doc.value("kind", "") == "Status") {
    if (auto it = doc.find("message"); it != doc.end() && it->is_string()) {
      err.message = it->get<std::string>();
    }
    if (auto it = doc.find("reason"); it != doc.end() && it->is_string()) {
      err.reason = it->get<std::string>();
    }
    if (auto it = doc.find("code"); it != doc.end() && it->is_number_integer()) {
      // The code in the body replaces the HTTP one in the result, but the switch below still goes
      // by response.status.
      err.code = it->get<long>();
    }
    // A Status without a message gets a fallback text and keeps the reason and code read from it.
    if (!err.message.empty()) return err;
  }
  // Texts client-go uses when the body is not a Status.
  switch (response.status) {
    case 401:
      err.message = "Unauthorized";
      break;
    case 403:
      err.message = "Forbidden";
      break;
    case 404:
      err.message = "the server could not find the requested resource";
      break;
    // At most 200 bytes of the body are taken, and they are cut before quoting, so escapes can
    // make the excerpt longer: 200 newlines become 400 characters between the quotes.
    default: {
      // An HTML error page of a proxy, say: a quoted excerpt, as kubectl
      // shows it, and the status, which often says more than the page.
      const std::string body = quote_excerpt(std::string_view(response.body).substr(0, 200));
      err.message = "an error on the server (" + body +
                    ") has prevented the request from succeeding (HTTP status " +
                    std::to_string(response.status) + ")";
      if (response.body.empty()) {
        err.message = "the server returned HTTP status " + std::to_string(response.status);
      }
    }
  }
  return err;
}

// The order of the tests matters if more than one flag is set: waiting wins over running, and
// running over terminated. A terminated container is Succeeded only with exit code 0; exit code
// 137, say, gives Terminating.
PodPhase phase_from_state(const std::optional<ContainerStateSeen>& s) {
  if (!s) return PodPhase::Undefined;
  if (s->waiting) return PodPhase::Pending;
  if (s->running) return PodPhase::Running;
  if (s->terminated) return s->exit_code == 0 ? PodPhase::Succeeded : PodPhase::Terminating;
  return PodPhase::Undefined;
}

// Keeps the order of the list. One item that cannot be decoded fails the whole call: its error
// stops the scan and what was collected is thrown away. A well-formed object without an items
// array gives an empty vector, not an error.
Result<std::vector<NamespaceData>> namespaces_from_list(std::string_view body) {
  std::vector<NamespaceData> out;
  ItemParser parser;
  auto r = ListScanner(body).for_each_item([&](std::string_view item) {
    return parser.parse(item, [&](od::object obj) {
      NamespaceData ns;
      for (auto field : obj) {
        if (std::string_view(field.unescaped_key()) != "metadata") continue;
        ns.name = read_metadata(field.value().get_object()).name;
      }
      ns.display_name = ns.name;
      out.push_back(std::move(ns));
    });
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Fills the short PodData; pod_infos_from_list reads such a list into the fuller PodInfo. The
// phase set here comes from the last entry of containerStatuses, not from the pod's own
// status.phase.
Result<std::vector<PodData>> pods_from_list(std::string_view body) {
  std::vector<PodData> out;
  ItemParser parser;
  auto r = ListScanner(body).for_each_item([&](std::string_view item) {
    return parser.parse(item, [&](od::object obj) {
      PodData pod;
      for (auto field : obj) {
        const std::string_view key = field.unescaped_key();
        if (key == "metadata") {
          Metadata m = read_metadata(field.value().get_object());
          pod.name = std::move(m.name);
          pod.namespace_ = std::move(m.namespace_);
          pod.created = m.created;
        } else if (key == "spec") {
          for (auto spec_field : field.value().get_object()) {
            if (std::string_view(spec_field.unescaped_key()) != "containers") continue;
            for (od::object container : spec_field.value().get_array()) {
              for (auto cf : container) {
                if (std::string_view(cf.unescaped_key()) == "name") {
                  pod.containers.emplace_back(std::string_view(cf.value()));
                }
              }
            }
          }
        } else if (key == "status") {
          for (auto status_field : field.value().get_object()) {
            if (std::string_view(status_field.unescaped_key()) != "containerStatuses") continue;
            od::value v = status_field.value();
            if (v.type() == od::json_type::array) {
              pod.phase = phase_from_state(read_last_state(v.get_array()));
            }
          }
        }
      }
      out.push_back(std::move(pod));
    });
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte. With the slash
// not in `kept`, a/b gives a%2Fb: the byte 0x2f splits into the digits 2 and 15. A percent sign
// not in `kept` is escaped too, so text that is already encoded would be encoded twice.
std::string percent_encode(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

}  // namespace tarnwick

namespace tarnwick {

namespace {

std::string str(od::value v) {
  return std::string(std::string_view(v));
}

// Empty for a null, another non-string or a time that parse_rfc3339 cannot read, so that such a
// value does not fail the item it stands in.
std::optional<std::int64_t> nanos_of(od::value v) {
  if (v.type() != od::json_type::string) return std::nullopt;
  const auto t = parse_rfc3339(std::string_view(v));
  if (!t) return std::nullopt;
  return t->time_since_epoch().count();
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647. A value that is not an integer throws
// and fails the item.
int int_of(od::value v) {
  const std::int64_t n = v.get_int64();
  return static_cast<int>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

// Serves both the current state and lastState. `finished` and `container_id` may be null, and
// read_container_status passes null for the one it does not want. A field that is absent leaves
// its output as it was.
void read_terminated(od::object term, std::string& reason, int& exit_code,
                     std::optional<std::int64_t>* finished, std::string* container_id) {
  for (auto f : term) {
    const std::string_view key = f.unescaped_key();
    if (key == "exitCode") {
      exit_code = int_of(f.value());
    } else if (key == "reason") {
      reason = bounded_text(std::string_view(f.value()), kMaxReasonBytes);
    } else if (key == "finishedAt" && finished) {
      *finished = nanos_of(f.value());
    } else if (key == "containerID" && container_id) {
      *container_id = bounded_text(std::string_view(f.value()), kMaxReasonBytes);
    }
  }
}

ContainerStatusInfo read_container_status(od::object obj, std::string& name) {
  using State = ContainerStatusInfo::State;
  ContainerStatusInfo s;
  std::string terminated_id;
  for (auto field : obj) {
    const std::string_view key = field.unescaped_key();
    if (key == "name") {
      name = str(field.value());
    } else if (key == "restartCount") {
      s.restart_count = int_of(field.value());
    } else if (key == "containerID") {
      s.container_id = bounded_text(std::string_view(field.value()), kMaxReasonBytes);
    } else if (key == "state") {
      for (auto sub : field.value().get_object()) {
        const std::string_view state = sub.unescaped_key();
        if (state == "waiting") {
          s.state = State::Waiting;
          for (auto w : sub.value().get_object())
            if (std::string_view(w.unescaped_key()) == "reason")
              s.reason = bounded_text(std::string_view(w.value()), kMaxReasonBytes);
        } else if (state == "running") {
          s.state = State::Running;
        } else if (state == "terminated") {
          s.state = State::Terminated;
          read_terminated(sub.value().get_object(), s.reason, s.exit_code, nullptr, &terminated_id);
        }
      }
    } else if (key == "lastState") {
      for (auto sub : field.value().get_object()) {
        if (std::string_view(sub.unescaped_key()) != "terminated") continue;
        s.last_terminated = true;
        read_terminated(sub.value().get_object(), s.last_reason, s.last_exit_code,
                        &s.last_finished_nanos, nullptr);
      }
    }
  }
  // The status's own containerID wins wherever it stands in the object; the one inside
  // state.terminated fills in only when that is missing or empty. So the choice has to wait for
  // the end of the loop.
  if (s.container_id.empty()) s.container_id = std::move(terminated_id);
  return s;
}

void read_container_names(od::array list, bool init, std::vector<ContainerInfo>& out) {
  for (od::object container : list) {
    for (auto f : container) {
      if (std::string_view(f.unescaped_key()) == "name") {
        ContainerInfo c;
        c.name = str(f.value());
        c.init = init;
        out.push_back(std::move(c));
      }
    }
  }
}

// Keeps the first owner whose controller field is true and passes over the rest. When none
// qualifies `controller` is left as it was, so it should come in empty.
void read_owner_references(od::array owners, std::optional<OwnerReference>& controller) {
  for (od::object owner : owners) {
    OwnerReference ref;
    bool is_controller = false;
    for (auto f : owner) {
      const std::string_view key = f.unescaped_key();
      if (key == "apiVersion") {
        ref.api_version = str(f.value());
      } else if (key == "kind") {
        ref.kind = str(f.value());
      } else if (key == "name") {
        ref.name = str(f.value());
      } else if (key == "controller") {
        is_controller = f.value().get_bool();
      }
    }
    // Decided after all fields are read, as the flag may come before the kind and name.
    if (is_controller && !controller) controller = std::move(ref);
  }
}

// Fields of a Status object met where a pod was expected (watch errors).
struct StatusFields {
  std::string kind;
  long code = 0;
  std::string message;
};

// One object: a pod's fields, or a Status's, or only metadata (bookmarks).
void read_object(od::object obj, PodInfo& pod, StatusFields& status) {
  std::vector<std::pair<std::string, ContainerStatusInfo>> statuses;
  for (auto field : obj) {
    const std::string_view key = field.unescaped_key();
    if (key == "kind") {
      status.kind = str(field.value());
    } else if (key == "code") {
      status.code = static_cast<long>(field.value().get_int64());
    } else if (key == "message") {
      status.message = bounded_text(std::string_view(field.value()), kMaxReasonBytes);
    } else if (key == "metadata") {
      for (auto m : field.value().get_object()) {
        const std::string_view mk = m.unescaped_key();
        if (mk == "name") {
          pod.name = str(m.value());
        } else if (mk == "namespace") {
          pod.namespace_ = str(m.value());
        } else if (mk == "uid") {
          pod.uid = str(m.value());
        } else if (mk == "resourceVersion") {
          pod.resource_version = str(m.value());
        } else if (mk == "creationTimestamp") {
          pod.created_nanos = nanos_of(m.value());
        } else if (mk == "deletionTimestamp") {
          od::value v = m.value();
          pod.deleting = v.type() == od::json_type::string;
        } else if (mk == "ownerReferences") {
          read_owner_references(m.value().get_array(), pod.controller);
        }
      }
    } else if (key == "spec") {
      std::vector<ContainerInfo> init, main;
      for (auto f : field.value().get_object()) {
        const std::string_view sk = f.unescaped_key();
        if (sk == "initContainers") {
          read_container_names(f.value().get_array(), true, init);
        } else if (sk == "containers") {
          read_container_names(f.value().get_array(), false, main);
        } else if (sk == "nodeName") {
          pod.node_name = str(f.value());
        } else if (sk == "restartPolicy") {
          pod.restart_policy = str(f.value());
        }
      }
      // Init containers come first, in their own order, whichever of the two lists the spec gives
      // first.
      pod.containers = std::move(init);
      std::move(main.begin(), main.end(), std::back_inserter(pod.containers));
    } else if (key == "status") {
      od::value v = field.value();
      if (v.type() != od::json_type::object) continue;  // a Status's "Failure"
      for (auto f : v.get_object()) {
        const std::string_view sk = f.unescaped_key();
        if (sk == "phase") {
          pod.phase = str(f.value());
        } else if (sk == "containerStatuses" || sk == "initContainerStatuses") {
          od::value list = f.value();
          // A null list is passed over instead of failing the whole item.
          if (list.type() != od::json_type::array) continue;
          for (od::object cs : list.get_array()) {
            std::string name;
            ContainerStatusInfo info = read_container_status(cs, name);
            statuses.emplace_back(std::move(name), std::move(info));
          }
        }
      }
    }
  }
  // Spec and status may come in either order.
  for (auto& [name, info] : statuses) {
    // Each status goes to the first container of its name that has none yet, so a duplicate does
    // not overwrite one already attached. The break is needed because info has been moved from by
    // then. A status that matches no container is dropped.
    for (auto& c : pod.containers) {
      if (c.name == name && !c.status) {
        c.status = std::move(info);
        break;
      }
    }
  }
}

}  // namespace

// Null when no container has that name. The pointer leads into `containers`, so it must not be
// kept across a change to that vector.
const ContainerInfo* PodInfo::container(std::string_view wanted) const {
  for (const auto& c : containers)
    if (c.name == wanted) return &c;
  return nullptr;
}

// The phase decides first: in a finished pod nothing restarts. A container without a status counts
// as exit code 0, so under OnFailure it is not expected to restart, while one with exit code 1 is.
// For a container that is not an init container, an empty or unknown policy falls through to true,
// as Always does.
bool PodInfo::will_restart(const ContainerInfo& c) const {
  if (phase == "Succeeded" || phase == "Failed") return false;
  const int exit_code = c.status ? c.status->exit_code : 0;
  // A finished init container is not run again while the pod lives.
  if (c.init) return exit_code != 0 && restart_policy != "Never";
  if (restart_policy == "Never") return false;
  if (restart_policy == "OnFailure") return exit_code != 0;
  return true;
}

Result<PodInfoList> pod_infos_from_list(std::string_view body) {
  PodInfoList out;
  ItemParser parser;
  ItemParser meta_parser;
  // The callback for the other top-level fields cannot return an error, so a failed metadata parse
  // is stored here and checked after the scan.
  Result<void> meta_result;
  auto r = ListScanner(body).for_each_item(
      [&](std::string_view item) {
        return parser.parse(item, [&](od::object obj) {
          PodInfo pod;
          StatusFields ignored;
          read_object(obj, pod, ignored);
          out.items.push_back(std::move(pod));
        });
      },
      [&](std::string_view key, std::string_view value) {
        if (key != "metadata") return;
        meta_result = meta_parser.parse(value, [&](od::object obj) {
          for (auto f : obj)
            if (std::string_view(f.unescaped_key()) == "resourceVersion")
              out.resource_version = str(f.value());
        });
      });
  if (!r) return std::unexpected(r.error());
  // Without this check a list with unreadable metadata would pass as good but lack the
  // resourceVersion a watch starts from.
  if (!meta_result) return std::unexpected(meta_result.error());
  return out;
}

// Reads the fields first and maps the type afterwards, since `object` may come before `type` in
// the line. read_object takes whatever the object is: a pod, the bare metadata of a bookmark or
// the Status of an error. A missing object or an unknown type is an error result, while an ERROR
// line is a successful result of type Error.
Result<WatchEvent> watch_event_from_line(std::string_view line) {
  // One parser per thread, so the buffer is reused from line to line without a lock. What the
  // event keeps is copied out, because the next line overwrites the buffer.
  static thread_local ItemParser parser;
  WatchEvent event;
  std::string type;
  StatusFields status;
  bool has_object = false;
  auto r = parser.parse(line, [&](od::object obj) {
    for (auto field : obj) {
      const std::string_view key = field.unescaped_key();
      if (key == "type") {
        type = str(field.value());
      } else if (key == "object") {
        has_object = true;
        read_object(field.value().get_object(), event.pod, status);
      }
    }
  });
  if (!r) return std::unexpected(r.error());
  if (!has_object) return make_error("a watch event without an object");
  event.resource_version = event.pod.resource_version;
  using Type = WatchEvent::Type;
  if (type == "ADDED") {
    event.type = Type::Added;
  } else if (type == "MODIFIED") {
    event.type = Type::Modified;
  } else if (type == "DELETED") {
    event.type = Type::Deleted;
  } else if (type == "BOOKMARK") {
    event.type = Type::Bookmark;
  } else if (type == "ERROR") {
    event.type = Type::Error;
    // The Status's own code, for instance 410 when the version to watch from is too old.
    event.error_code = status.code;
    event.error_message = status.message;
  } else {
    return make_error("a watch event of unknown type " + bounded_text(type, 64));
  }
  return event;
}

// Takes a single object, not a list, so the body goes straight to the parser. Success with an
// empty optional means the object names no controller; an error means the body could not be
// decoded. Callers need to keep the two apart.
Result<std::optional<OwnerReference>> controller_of_object(std::string_view body) {
  ItemParser parser;
  std::optional<OwnerReference> controller;
  auto r = parser.parse(body, [&](od::object obj) {
    for (auto field : obj) {
      if (std::string_view(field.unescaped_key()) != "metadata") continue;
      for (auto m : field.value().get_object())
        if (std::string_view(m.unescaped_key()) == "ownerReferences")
          read_owner_references(m.value().get_array(), controller);
    }
  });
  if (!r) return std::unexpected(r.error());
  return controller;
}

}  // namespace tarnwick
