#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace httplib {
struct Response;
}

// Answers of a broken or hostile API server, for the test API server's fault switches.
namespace tarnwick::testing {

// A 200 NamespaceList whose items never end; stops when the client goes or
// `stopping` turns true.
void send_endless_namespace_list(httplib::Response& res, std::function<bool()> stopping);

// A 200 NamespaceList sent gzip-compressed that expands to about `expanded_bytes`
// (whitespace inside the JSON, so it stays a valid list once read whole).
void send_gzip_bomb_namespace_list(httplib::Response& res, std::size_t expanded_bytes);

// A 200 text body of exactly `body`, in 64 KiB chunks.
void send_raw_body(httplib::Response& res, std::string body, std::function<bool()> stopping);

}  // namespace tarnwick::testing
