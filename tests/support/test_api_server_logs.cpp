// The pod log endpoint of the test API server: the API server's and the
// kubelet's checks of a request, then a chunked stream of the container's log
// that a follow request keeps open for new lines.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "support/hostile_answers.h"
#include "support/test_api_server_state.h"

namespace tarnwick::testing {

// The options of a log request whose query is valid.
struct LogQuery {
  bool follow = false;
  bool timestamps = false;
  bool previous = false;
  std::string container;
  ParsedInt tail;
  ParsedInt limit_bytes;
  ParsedInt since_seconds;
  std::optional<SysTime> since_time;
};

struct LogStream {
  std::shared_ptr<PodRecord> pod;  // keeps the log alive after a deletion
  std::shared_ptr<InstanceLog> log;
  std::shared_ptr<LogFile> file;  // being read
  std::size_t next = 0;           // in `file`
  bool follow = false;
  bool timestamps = false;
  bool trimmed_timestamps = false;
  std::optional<SysTime> since;
  std::optional<std::int64_t> limit_bytes;
  std::int64_t bytes_sent = 0;
  std::size_t lines_sent = 0;
  std::optional<std::size_t> close_after;
  std::optional<std::size_t> cut_after;
  std::optional<std::string> body_error;
  std::size_t piece_bytes = 0;
  bool counted = false;                 // among the open follow streams
  bool sending = false;                 // among those that have not sent their end yet
  std::shared_ptr<std::uint64_t> cuts;  // the container's; a change cuts the stream
  std::uint64_t cuts_seen = 0;
};

// What one call of the content provider writes.
struct LogChunk {
  std::string bytes;
  std::size_t lines = 0;  // whole lines in `bytes`
  bool finish = false;    // the body ends after `bytes`
  bool cut = false;       // the connection drops after `bytes`
};

namespace {

constexpr std::size_t kWriteBatch = 256 * 1024;

// The API server's checks of the query: unreadable values answer 400, values
// out of range 422 with every cause.
std::expected<LogQuery, StatusReply> parse_log_query(const httplib::Request& req,
                                                     const std::string& pod_name) {
  LogQuery q;
  q.follow = query_bool(req, "follow");
  q.timestamps = query_bool(req, "timestamps");
  q.previous = query_bool(req, "previous");
  q.container = req.get_param_value("container");
  q.tail = query_int(req, "tailLines");
  q.limit_bytes = query_int(req, "limitBytes");
  q.since_seconds = query_int(req, "sinceSeconds");
  for (const auto* p : {&q.tail, &q.limit_bytes, &q.since_seconds}) {
    if (!p->error.empty()) return std::unexpected(bad_request_status(p->error));
  }
  if (req.has_param("sinceTime")) {
    const std::string text = req.get_param_value("sinceTime");
    q.since_time = parse_rfc3339(text);
    if (!q.since_time) {
      return std::unexpected(bad_request_status(fmt::format(
          "parsing time \"{}\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"{}\" as \"2006\"",
          text, text)));
    }
  }
  std::vector<FieldError> errors;
  if (q.tail.present && q.tail.value < 0) {
    errors.push_back({"tailLines", "Invalid", std::to_string(q.tail.value),
                      "must be greater than or equal to 0"});
  }
  if (q.limit_bytes.present && q.limit_bytes.value < 1) {
    errors.push_back(
        {"limitBytes", "Invalid", std::to_string(q.limit_bytes.value), "must be greater than 0"});
  }
  if (q.since_seconds.present && q.since_time) {
    errors.push_back(
        {"", "Forbidden", "", "at most one of `sinceTime` or `sinceSeconds` may be specified"});
  } else if (q.since_seconds.present && q.since_seconds.value < 1) {
    errors.push_back({"sinceSeconds", "Invalid", std::to_string(q.since_seconds.value),
                      "must be greater than 0"});
  }
  if (!errors.empty()) return std::unexpected(invalid_log_options_status(pod_name, errors));
  return q;
}

// The API server's choice of container: the named one, or the only one.
std::expected<ContainerRecord*, StatusReply> pick_container(PodRecord& pod, const std::string& name,
                                                            const std::string& pod_name) {
  if (!name.empty()) {
    for (auto& c : pod.containers) {
      if (c.spec->name == name) return &c;
    }
    return std::unexpected(
        bad_request_status(fmt::format("container {} is not valid for pod {}", name, pod_name)));
  }
  if (pod.spec.containers.size() == 1) return &pod.containers[pod.spec.init_containers.size()];
  if (pod.spec.containers.empty()) {
    return std::unexpected(
        bad_request_status("a container name must be specified for pod " + pod_name));
  }
  std::string names;
  for (const auto& c : pod.containers) names += (names.empty() ? "" : " ") + c.spec->name;
  return std::unexpected(bad_request_status(fmt::format(
      "a container name must be specified for pod {}, choose one of: [{}]", pod_name, names)));
}

// The kubelet's checks of the container's status: the instance whose log is
// read, or the kubelet's message why there is none.
std::expected<std::shared_ptr<InstanceLog>, std::string> instance_log(
    const PodRecord& pod, const ContainerRecord& container, bool previous) {
  const ContainerSpec& spec = *container.spec;
  const std::string& cname = spec.name;
  const std::string& pod_name = pod.spec.name;
  if (!pod.spec.has_container_statuses || !spec.has_status) {
    return std::unexpected(
        fmt::format("container \"{}\" in pod \"{}\" is not available", cname, pod_name));
  }
  using Kind = ContainerState::Kind;
  const bool last_terminated = spec.last_state && spec.last_state->kind == Kind::Terminated;
  const bool last_has_id = last_terminated && !spec.last_state->container_id.empty();
  const auto terminated = [&] {
    return std::unexpected(
        fmt::format("container \"{}\" in pod \"{}\" is terminated", cname, pod_name));
  };
  if (previous) {
    if (!last_has_id || !container.previous) {
      return std::unexpected(fmt::format(
          "previous terminated container \"{}\" in pod \"{}\" not found", cname, pod_name));
    }
    return container.previous;
  }
  if (spec.state.kind == Kind::Running) return container.current;
  if (spec.state.kind == Kind::Terminated) {
    if (!spec.state.container_id.empty()) return container.current;
    if (last_has_id && container.previous) return container.previous;
    return terminated();
  }
  if (last_terminated) {
    // A crash-looping container shows the log of its last run.
    if (!last_has_id || !container.previous) return terminated();
    return container.previous;
  }
  if (spec.state.kind == Kind::Waiting) {
    std::string reason = spec.state.reason;
    if (reason == "ErrImagePull") reason = "image can't be pulled";
    if (reason == "ImagePullBackOff") reason = "trying and failing to pull image";
    return std::unexpected(fmt::format("container \"{}\" in pod \"{}\" is waiting to start: {}",
                                       cname, pod_name, reason));
  }
  return std::unexpected(fmt::format(
      "container \"{}\" in pod \"{}\" is waiting to start - no logs yet", cname, pod_name));
}

}  // namespace

void TestApiServer::State::serve_log(const ApiCall& call, const std::string& ns,
                                     const std::string& pod_name) {
  {
    std::lock_guard lock(mu);
    if (faults.forbid_pod_log.contains(ns + "/" + pod_name)) {
      set_status(call.res, forbidden_pod_status(call.user, "get", "pods/log", pod_name, ns));
      return;
    }
    if (faults.next_log_body) {
      send_raw_body(call.res, std::move(*faults.next_log_body), [this] { return stopping.load(); });
      faults.next_log_body.reset();
      return;
    }
  }
  auto query = parse_log_query(call.req, pod_name);
  if (!query) {
    set_status(call.res, query.error());
    return;
  }
  auto opened = open_log_stream(*query, ns, pod_name);
  if (!opened) {
    set_status(call.res, opened.error());
    return;
  }
  std::shared_ptr<LogStream> stream = *opened;
  if (!stream) {  // a pod on no node yet
    call.res.status = 204;
    return;
  }
  // Ends the count of open follow streams however the response ends.
  std::shared_ptr<void> count_guard;
  if (stream->counted) {
    count_guard = std::shared_ptr<void>(nullptr, [this](void*) {
      {
        std::lock_guard guard(mu);
        --active_follows;
      }
      changed.notify_all();
    });
  }
  // The peak count ends a stream before its last byte goes out: its client
  // cannot have seen the end before.
  auto sent_end = [this, stream] {
    std::lock_guard guard(mu);
    if (std::exchange(stream->sending, false)) --sending_follows;
  };
  std::shared_ptr<void> sending_guard(nullptr, [sent_end](void*) { sent_end(); });
  call.res.set_chunked_content_provider(
      "text/plain",
      [this, stream, count_guard, sending_guard, sent_end](std::size_t, httplib::DataSink& sink) {
        const auto chunk = next_chunk(*stream);
        if (!chunk || chunk->finish || chunk->cut) sent_end();
        return chunk && send_chunk(*chunk, stream->piece_bytes, sink);
      });
}

// The stream of the log the request names, set up under the faults of the
// moment; null for a pod not yet on a node.
std::expected<std::shared_ptr<LogStream>, StatusReply> TestApiServer::State::open_log_stream(
    const LogQuery& query, const std::string& ns, const std::string& pod_name) {
  std::lock_guard lock(mu);
  auto pod = find_pod(ns, pod_name);
  if (!pod) return std::unexpected(not_found_status("pods", pod_name));
  auto container = pick_container(*pod, query.container, pod_name);
  if (!container) return std::unexpected(container.error());
  if (pod->spec.node_name.empty()) return nullptr;
  auto log = instance_log(*pod, **container, query.previous);
  if (!log) return std::unexpected(bad_request_status(log.error()));

  auto stream = std::make_shared<LogStream>();
  stream->follow = query.follow;
  stream->timestamps = query.timestamps;
  stream->trimmed_timestamps = options.trimmed_timestamps || (*container)->spec->trimmed_timestamps;
  stream->pod = pod;
  stream->log = *log;
  stream->file = stream->log->file;
  const std::size_t size = stream->file->lines.size();
  if (query.tail.present) {
    stream->next = size - std::min<std::size_t>(size, static_cast<std::size_t>(query.tail.value));
  }
  if (query.since_seconds.present) {
    stream->since = now() - std::chrono::seconds(query.since_seconds.value);
  }
  if (query.since_time) stream->since = std::chrono::floor<std::chrono::seconds>(*query.since_time);
  if (query.limit_bytes.present) stream->limit_bytes = query.limit_bytes.value;
  stream->body_error = faults.log_body_error;
  stream->cuts = (*container)->cuts;
  stream->cuts_seen = *stream->cuts;
  stream->piece_bytes = faults.write_piece_bytes;
  if (stream->follow) {
    if ((faults.close_follow_after_lines || faults.cut_follow_after_lines) &&
        faults.follow_fault_streams > 0) {
      stream->close_after = faults.close_follow_after_lines;
      stream->cut_after = faults.cut_follow_after_lines;
      --faults.follow_fault_streams;
    }
    ++active_follows;
    stream->counted = true;
    stream->sending = true;
    peak_follows = std::max(peak_follows, ++sending_follows);
    changed.notify_all();
  }
  return stream;
}

std::optional<LogChunk> TestApiServer::State::next_chunk(LogStream& s) {
  LogChunk chunk;
  std::unique_lock lock(mu);
  for (;;) {
    if (stopping) return std::nullopt;
    if (s.follow && *s.cuts != s.cuts_seen) {
      chunk.cut = true;
      return chunk;
    }
    read_lines(s, chunk);
    if (!chunk.bytes.empty() || chunk.finish || chunk.cut) return chunk;
    if (s.log->ended || !s.follow) {
      if (s.body_error) chunk.bytes = *s.body_error;
      chunk.finish = true;
      return chunk;
    }
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] {
      return stopping || s.next < s.file->lines.size() || s.file->next || s.log->ended ||
             *s.cuts != s.cuts_seen;
    });
  }
}

// Up to a write batch of the stream's next lines, stopping early at the byte
// limit or where a fault ends the stream.
void TestApiServer::State::read_lines(LogStream& s, LogChunk& chunk) const {
  for (;;) {
    if (s.next == s.file->lines.size() && s.file->next) {
      s.file = s.file->next;
      s.next = 0;
    }
    if (s.next == s.file->lines.size() || chunk.bytes.size() >= kWriteBatch) return;
    const LogLine& line = s.file->lines[s.next++];
    if (s.since && line.time < *s.since) continue;
    const std::string out = log_line_text(line, s.timestamps, s.trimmed_timestamps);
    if (s.limit_bytes) {
      const std::int64_t room = *s.limit_bytes - s.bytes_sent;
      if (static_cast<std::int64_t>(out.size()) >= room) {
        chunk.bytes.append(out, 0, static_cast<std::size_t>(room));
        s.bytes_sent += room;
        chunk.finish = true;
        return;
      }
    }
    chunk.bytes += out;
    s.bytes_sent += static_cast<std::int64_t>(out.size());
    ++s.lines_sent;
    ++chunk.lines;
    if (s.close_after && s.lines_sent >= *s.close_after) {
      chunk.finish = true;
      return;
    }
    if (s.cut_after && s.lines_sent >= *s.cut_after) {
      chunk.cut = true;
      return;
    }
  }
}

std::string TestApiServer::State::log_line_text(const LogLine& line, bool timestamps,
                                                bool trimmed) const {
  std::string out;
  if (timestamps) {
    out = trimmed ? format_trimmed_timestamp(line.time) : format_log_timestamp(line.time);
    out += ' ';
  }
  out += line.text;
  out += '\n';
  return out;
}

// False ends the response without its final chunk.
bool TestApiServer::State::send_chunk(const LogChunk& chunk, std::size_t piece_bytes,
                                      httplib::DataSink& sink) {
  const std::string& buf = chunk.bytes;
  if (!buf.empty()) {
    // Counted first, so a reader that has the lines also sees the count.
    lines_served += chunk.lines;
    const std::size_t piece = piece_bytes > 0 ? piece_bytes : buf.size();
    for (std::size_t at = 0; at < buf.size(); at += piece) {
      if (!sink.write(buf.data() + at, std::min(piece, buf.size() - at))) return false;
    }
  }
  if (chunk.cut) return false;
  if (chunk.finish) sink.done();
  return true;
}

}  // namespace tarnwick::testing
