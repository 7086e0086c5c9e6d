#pragma once

// JSON bodies of the test API server, field for field in the order the real
// API server writes them.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "support/kube_scenario.h"

namespace tarnwick::testing {

// A default-constructed reply reads as a server error, unlike ListReply, which starts at 200.
struct StatusReply {
  int code = 500;
  std::string body;
};

// ordered_json keeps keys in insertion order, where plain nlohmann::json would sort them, so
// `details` must be filled in the order wanted on the wire.
StatusReply make_status(int code, const std::string& reason, const std::string& message,
                        nlohmann::ordered_json details = nullptr);
StatusReply unauthorized_status();
StatusReply method_not_allowed_status();
StatusReply page_not_found_status();
StatusReply bad_request_status(const std::string& message);
StatusReply not_found_status(const std::string& kind, const std::string& name);
StatusReply forbidden_cluster_list_status(const std::string& user, const std::string& resource);
StatusReply forbidden_pod_list_status(const std::string& user, const std::string& ns);
StatusReply forbidden_pod_status(const std::string& user, const std::string& verb,
                                 const std::string& resource, const std::string& pod,
                                 const std::string& ns);
// 422 for PodLogOptions; each cause is {field, type, value text, detail}.
struct FieldError {
  std::string field;
  std::string type;   // "Invalid" or "Forbidden"
  std::string value;  // printed bad value, for Invalid
  std::string detail;
};
StatusReply invalid_log_options_status(const std::string& pod,
                                       const std::vector<FieldError>& errors);
void set_status(httplib::Response& res, const StatusReply& status);

std::string dump_json(const nlohmann::ordered_json& value);
std::string make_uid(const std::string& seed);

std::string version_json();
std::string api_versions_json(int port);
std::string api_group_list_json();
std::string api_resource_list_json();

struct NamespaceView {
  std::string name;
  std::string uid;
  std::string resource_version;
  SysTime created;
};
std::string namespace_json(const NamespaceView& ns);

// The defaults ask for the whole list in one unpaged answer, as plain JSON.
struct ListParams {
  std::size_t limit = 0;  // 0: everything
  std::string continue_token;
  bool table = false;  // kubectl asks for server-side printed tables
};
// Carrying a code lets a list builder answer with an error in place of a page.
struct ListReply {
  int code = 200;
  std::string body;
};
ListReply namespace_list_json(const std::vector<NamespaceView>& items, const std::string& rv,
                              const ListParams& params, SysTime now);
// The pods are borrowed through raw pointers and must stay alive for the call; the reply owns its
// text.
ListReply pod_list_json(const std::vector<const PodSpec*>& pods,
                        const std::vector<std::string>& resource_versions, const std::string& rv,
                        const ListParams& params, SysTime now);
void send_list(httplib::Response& res, const ListReply& reply);

// The part of a list that one answer holds (limit and continue).
struct Page {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string next;
  std::size_t remaining = 0;
  std::optional<StatusReply> error;
};
Page paginate(std::size_t total, const ListParams& params);
nlohmann::ordered_json list_metadata(const std::string& rv, const Page& page);
// Go's duration.HumanDuration of `now - created`, as tables print ages.
std::string age(SysTime created, SysTime now);
nlohmann::ordered_json column(const char* name, const char* format, const char* description,
                              int priority);
nlohmann::ordered_json table_row(nlohmann::ordered_json cells, nlohmann::ordered_json metadata);

// Returned as a value, not text, so it fits directly as the `object` of watch_event_json.
nlohmann::ordered_json pod_json(const PodSpec& pod, const std::string& rv, bool with_kind);
nlohmann::ordered_json owner_references_json(const std::vector<OwnerRef>& owners);
std::string owner_object_json(const OwnerObject& owner, const std::string& rv, SysTime created);
// One line of a watch answer: {"type":...,"object":...} and a line feed.
std::string watch_event_json(const std::string& type, const nlohmann::ordered_json& object);
std::string derived_phase(const PodSpec& pod);
std::string container_id(const PodSpec& pod, const ContainerSpec& c, int instance);

}  // namespace tarnwick::testing
