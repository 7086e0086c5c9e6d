#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick {

// What the API server accepts as names, so a name from a list answer, a watch
// or the user cannot turn into another path ("..", "a/b", "%2e%2e").
// Namespaces and container names are RFC 1123 labels (at most 63 characters of
// a-z, 0-9 and '-', starting and ending with a letter or digit); pod and other
// object names are RFC 1123 subdomains (at most 253, dots between labels).
bool is_dns1123_label(std::string_view name);
bool is_dns1123_subdomain(std::string_view name);

// The refusals name the kind and a bounded, quoted excerpt of the name.
Result<void> check_namespace_name(std::string_view name);
Result<void> check_pod_name(std::string_view name);
Result<void> check_container_name(std::string_view name);
// Owners (ReplicaSets, Jobs) are named like pods.
Result<void> check_object_name(std::string_view kind, std::string_view name);

// At most `max_bytes` of `text`, cut on a UTF-8 boundary and marked with "…"
// when cut: texts from a server (reasons, messages) are bounded where they
// enter, so nothing drawn or joined later grows with them.
std::string bounded_text(std::string_view text, std::size_t max_bytes);
inline constexpr std::size_t kMaxReasonBytes = 512;

}  // namespace tarnwick
