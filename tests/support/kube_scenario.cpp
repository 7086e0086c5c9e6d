/*
 * Builds pods, container states and log texts for simulated clusters, and converts times to and
 * from timestamp text. fill_history drives the log side: it picks a kind per entry, generate_entry
 * keeps the texts of what generate_labelled_entry made, and split_runtime_line cuts long ones
 * before they join the container's log. No function keeps state between calls, so the same kind,
 * number, source and time give the same text. replica_set and replica_set_pod need the same
 * deployment and hash, or the pod's owner reference names a different ReplicaSet.
 */
#include "support/kube_scenario.h"

#include <fmt/format.h>

#include <array>
#include <ctime>

#include "base/ascii.h"

namespace tarnwick::testing {

ContainerState ContainerState::running(SysTime started_at) {
  ContainerState s;
  s.kind = Kind::Running;
  s.started_at = started_at;
  return s;
}

ContainerState ContainerState::waiting(std::string reason, std::string message) {
  ContainerState s;
  s.kind = Kind::Waiting;
  s.reason = std::move(reason);
  s.message = std::move(message);
  return s;
}

// The two times have the same type, so swapping them still compiles: start comes first. `signal`
// stays 0; a caller that wants an instance killed by a signal sets it afterwards.
ContainerState ContainerState::terminated(int exit_code, std::string reason, SysTime started_at,
                                          SysTime finished_at, std::string container_id) {
  ContainerState s;
  s.kind = Kind::Terminated;
  s.exit_code = exit_code;
  s.reason = std::move(reason);
  s.started_at = started_at;
  s.finished_at = finished_at;
  s.container_id = std::move(container_id);
  return s;
}

namespace {

// splitmix64: cheap, deterministic variety for generated texts.
std::uint64_t mix(std::uint64_t x) {
  // The addition comes first because the shifts and multiplications below would leave 0 at 0.
  // Unsigned overflow wraps, which is part of the mixing.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

template <typename T, std::size_t N>
const T& pick(const std::array<T, N>& items, std::uint64_t r) {
  // An entry repeated in the array is drawn more often: GET fills three of the five slots of
  // kMethods, so about 60% of requests use it. N must not be 0.
  return items[r % N];
}

constexpr std::array<const char*, 8> kPaths{
    "/",        "/api/cart",     "/api/products?page=2", "/static/app.js",
    "/healthz", "/api/checkout", "/api/users/me",        "/images/logo.png"};
constexpr std::array<const char*, 5> kMethods{"GET", "GET", "GET", "POST", "PUT"};
constexpr std::array<int, 7> kStatuses{200, 200, 200, 201, 304, 404, 500};
constexpr std::array<const char*, 4> kAgents{
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "curl/8.5.0",
    "kube-probe/1.30",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 Safari/605.1.15"};
constexpr std::array<const char*, 6> kInfo{"request handled",         "cache refreshed",
                                           "connection pool resized", "order accepted",
                                           "payment authorised",      "user session created"};
// These and the kError texts serve both as run-time format strings and as the end of the label.
// Callers pass one argument, so a text may hold at most one {}; a second would make fmt throw. A
// text without any is fine, as fmt ignores the spare argument.
constexpr std::array<const char*, 4> kWarn{
    "slow query took {}ms", "retrying upstream call ({} of 3)", "queue depth {} above soft limit",
    "certificate expires in {} days"};
constexpr std::array<const char*, 3> kError{"upstream timed out after {}ms",
                                            "failed to reach database: connection refused",
                                            "payment provider answered 503 ({} retries left)"};

// Uses r from bit 8 upwards. The last octet runs from 1 to 254, so no address ends in 0 or 255.
std::string ip(std::uint64_t r) {
  return fmt::format("10.{}.{}.{}", (r >> 8) % 256, (r >> 16) % 256, (r >> 24) % 254 + 1);
}

}  // namespace

std::vector<LabelledLine> generate_labelled_entry(LineKind kind, std::uint64_t n,
                                                  const std::string& source, SysTime at) {
  // Mixing in the source makes two sources differ at the same n. std::hash is not the same in
  // every standard library, so tests should not expect exact generated values.
  const std::uint64_t r = mix(n ^ std::hash<std::string>{}(source));
  // The epoch stands for "no time given". Entries then lie one second apart by number: n = 5 gives
  // second 1765000005.
  if (at == SysTime{}) at = SysTime(std::chrono::seconds(1'765'000'000 + n));
  const auto at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  switch (kind) {
    case LineKind::Plain:
      // Both numbers come from the same r, and 250 divides 100000, so the duration follows from
      // the request id: id 12345 goes with 95ms.
      return {
          {fmt::format("{} line {}: request {} handled in {}ms", source, n, r % 100000, r % 250),
           "plain: {source} line {n}: request {id} handled in {ms}ms"}};
    case LineKind::Json: {
      constexpr std::array<const char*, 3> levels{"info", "warn", "error"};
      // Numbers ending in 9 are errors and those ending in 4 warnings. The test for 9 has to come
      // first, since 9 % 5 is 4 as well.
      const char* level = n % 10 == 9 ? levels[2] : (n % 5 == 4 ? levels[1] : levels[0]);
      // Mined by its message.
      return {
          {fmt::format(
               R"({{"level":"{}","ts":{}.{:03},"logger":"{}","msg":"{}","request_id":"{:016x}","duration_ms":{},"n":{}}})",
               level, at_ms / 1000, at_ms % 1000, source, pick(kInfo, r), r, r % 900, n),
           std::string("json: ") + pick(kInfo, r)}};
    }
    case LineKind::StackTrace:
      // One entry makes eight lines. Just the header's source and number and the order id vary;
      // the frames are fixed text, and their labels treat them as one template.
      return {
          {fmt::format("ERROR [{}] Unhandled exception while processing request {}", source, n),
           "stack: ERROR [{source}] Unhandled exception while processing request {n}"},
          {"java.lang.IllegalStateException: order " + std::to_string(r % 100000) +
               " is already closed",
           "stack: java.lang.IllegalStateException: order {id} is already closed"},
          // A stack's frames are one kind of line, the frame varies.
          {"\tat com.example.shop.orders.OrderService.close(OrderService.java:212)",
           "stack: at {frame}"},
          {"\tat com.example.shop.orders.OrderController.checkout(OrderController.java:87)",
           "stack: at {frame}"},
          {"\tat "
           "java.base/"
           "jdk.internal.reflect.DirectMethodHandleAccessor.invoke(DirectMethodHandleAccessor."
           "java:103)",
           "stack: at {frame}"},
          {"\tat "
           "org.springframework.web.servlet.FrameworkServlet.service(FrameworkServlet.java:885)",
           "stack: at {frame}"},
          {"Caused by: java.sql.SQLTransientConnectionException: HikariPool-1 - Connection is "
           "not available",
           "stack: Caused by: java.sql.SQLTransientConnectionException: ..."},
          {"\t... 42 more", "stack: ... {n} more"}};
    case LineKind::PythonTrace:
      return {{fmt::format("ERROR:{}:task {} failed", source, n),
               "python: ERROR:{source}:task {n} failed"},
              {"Traceback (most recent call last):", "python: Traceback (most recent call last):"},
              {"  File \"/app/worker/tasks.py\", line 118, in run",
               "python: File {path}, line {n}, in {function}"},
              {"    result = self.handler(payload)", "python: result = self.handler(payload)"},
              {"  File \"/app/worker/handlers.py\", line 54, in handle_invoice",
               "python: File {path}, line {n}, in {function}"},
              {"    total = sum(item[\"amount\"] for item in payload[\"items\"])",
               "python: total = sum(...)"},
              {"KeyError: 'items'", "python: KeyError: 'items'"}};
    case LineKind::Long: {
      // The loop overshoots by up to 35 bytes and the resize trims to exactly 40000. Only the
      // start of the line differs between entries.
      std::string text = fmt::format("{} long line {} ", source, n);
      while (text.size() < 40000) text += "0123456789abcdefghijklmnopqrstuvwxyz";
      text.resize(40000);
      return {{text, "long: {source} long line {n} {digits}"}};
    }
    case LineKind::InvalidUtf8:
      // \xff and \xfe occur nowhere in UTF-8, \xc3 opens a two-byte sequence that the space breaks
      // off, and \x80 is a continuation byte with no start. The space after each escape also ends
      // it: a hex digit there would be read as part of the escape.
      return {{fmt::format("{} line {} bytes \xff\xfe then a cut sequence \xc3 and a lone \x80 end",
                           source, n),
               "invalid utf-8: {source} line {n} bytes ..."}};
    case LineKind::Nginx: {
      // Each field takes r shifted by a different amount, so that status, method, path, size and
      // agent do not move in step.
      const int status = pick(kStatuses, r >> 3);
      constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      const std::time_t tt = static_cast<std::time_t>(at_ms / 1000);
      std::tm tm{};
      // UTC, to match the +0000 written below. The month name comes from the table and not from
      // strftime, so the process locale has no influence.
      gmtime_r(&tt, &tm);
      return {
          {fmt::format(
               R"({} - - [{:02}/{}/{}:{:02}:{:02}:{:02} +0000] "{} {} HTTP/1.1" {} {} "-" "{}")",
               ip(r), tm.tm_mday, months[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900,
               tm.tm_hour, tm.tm_min, tm.tm_sec, pick(kMethods, r >> 5), pick(kPaths, r >> 7),
               status, status == 304 ? 0 : (r >> 11) % 50000 + 120, pick(kAgents, r >> 13)),
           "nginx: {ip} - - [{time}] \"{request}\" {status} {bytes} \"-\" \"{agent}\""}};
    }
    case LineKind::App: {
      // 0 is an error, 1 to 3 a warning and the rest information, so roughly 5%, 15% and 80% of
      // the lines.
      const auto level = r % 20;
      if (level == 0) {
        // With r = 40 the level is 0, 40 >> 4 picks entry 2, and the line ends in "payment
        // provider answered 503 (40 retries left)". The label keeps the unfilled {}.
        const char* text = pick(kError, r >> 4);
        return {{fmt::format("ERROR {} - {}", source, fmt::format(fmt::runtime(text), r % 5000)),
                 std::string("app: ERROR {source} - ") + text}};
      }
      if (level < 4) {
        const char* text = pick(kWarn, r >> 4);
        return {{fmt::format("WARN  {} - {}", source, fmt::format(fmt::runtime(text), r % 3000)),
                 std::string("app: WARN {source} - ") + text}};
      }
      const char* text = pick(kInfo, r >> 4);
      return {{fmt::format("INFO  {} - {} id={}", source, text, r % 1000000),
               std::string("app: INFO {source} - ") + text + " id={id}"}};
    }
    case LineKind::Klog: {
      const std::time_t tt = static_cast<std::time_t>(at_ms / 1000);
      std::tm tm{};
      gmtime_r(&tt, &tm);
      // 0 gives E, 1 and 2 give W, and the other 17 remainders give I.
      const char letter = r % 20 == 0 ? 'E' : (r % 20 < 3 ? 'W' : 'I');
      const char* text = letter == 'E'   ? "Failed to watch *v1.Endpoints: connection refused"
                         : letter == 'W' ? "Slow sync of service rules, took 1.2s"
                                         : "Syncing iptables rules";
      // The microseconds join the entry's milliseconds and three digits of r: 123 ms and 456 give
      // .123456. The sum stays below 1000000, so it fits the six digits.
      return {{fmt::format("{}{:02}{:02} {:02}:{:02}:{:02}.{:06}       1 proxier.go:{}] {}", letter,
                           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                           (at_ms % 1000) * 1000 + static_cast<std::int64_t>(r % 1000),
                           800 + r % 200, text),
               std::string("klog: {header} proxier.go:{n}] ") + text}};
    }
    case LineKind::Colored: {
      // One in ten is an error, two in ten are warnings. The labels leave out the escape
      // sequences, so they describe the line as a reader sees it once the colours are stripped.
      const auto level = r % 10;
      if (level == 0) {
        return {{fmt::format("\x1b[1;31mERROR\x1b[0m \x1b[36m{}\x1b[0m job {} failed: "
                             "\x1b[33mretrying\x1b[0m",
                             source, n),
                 "colored: ERROR {source} job {n} failed: retrying"}};
      }
      if (level < 3) {
        return {
            {fmt::format("\x1b[33mWARN\x1b[0m  \x1b[36m{}\x1b[0m queue depth {}", source, r % 500),
             "colored: WARN {source} queue depth {n}"}};
      }
      return {{fmt::format("\x1b[32mINFO\x1b[0m  \x1b[36m{}\x1b[0m processed batch {} in "
                           "\x1b[1m{}ms\x1b[22m",
                           source, n, r % 900),
               "colored: INFO {source} processed batch {n} in {ms}ms"}};
    }
  }
  // Reached only with a value outside the enumerators, since every LineKind has a case that
  // returns.
  return {};
}

std::vector<std::string> generate_entry(LineKind kind, std::uint64_t n, const std::string& source,
                                        SysTime at) {
  std::vector<std::string> texts;
  for (LabelledLine& line : generate_labelled_entry(kind, n, source, at))
    texts.push_back(std::move(line.text));
  return texts;
}

std::vector<std::string> split_runtime_line(const std::string& text) {
  // This also keeps an empty line: the loop below would return no parts for it, and the line would
  // vanish from the log.
  if (text.size() <= kRuntimeLineLimit) return {text};
  std::vector<std::string> parts;
  // Cuts by bytes, so a multi-byte character can end up in two parts. 40000 bytes become 16384,
  // 16384 and 7232.
  for (std::size_t at = 0; at < text.size(); at += kRuntimeLineLimit) {
    parts.push_back(text.substr(at, kRuntimeLineLimit));
  }
  return parts;
}

void fill_history(ContainerSpec& container, const std::string& source, std::size_t count,
                  SysTime from, SysTime to) {
  // Guards the division by count below.
  if (count == 0) return;
  const auto& kinds = container.generator.kinds;
  // Ten seconds and count 4 give steps of 2.5 s, so entries at 0, 2.5, 5 and 7.5 s: `to` itself is
  // not reached while it lies after `from`.
  const auto step = (to - from) / static_cast<std::int64_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const LineKind kind = kinds.empty() ? LineKind::Plain : kinds[i % kinds.size()];
    const SysTime t = from + step * static_cast<std::int64_t>(i);
    // The factor keeps the entry numbers of different seeds apart as long as count does not exceed
    // 1000003. Lines are appended, so calling again adds to the existing log.
    for (auto& line : generate_entry(kind, container.generator.seed * 1000003 + i, source, t)) {
      // All lines of an entry, and all parts of a split line, carry the same time.
      for (auto& part : split_runtime_line(line)) container.log.push_back({t, std::move(part)});
    }
  }
}

std::string format_log_timestamp(SysTime t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // Division rounds towards zero, so times before 1970 leave a negative fraction. -1 ns becomes
  // second -1 with fraction 999999999, printed as 1969-12-31T23:59:59.999999999Z.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::string format_trimmed_timestamp(SysTime t) {
  std::string text = format_log_timestamp(t);
  // The Z has to go first to expose the zeros. The loop stops at the point at the latest, so zeros
  // of the seconds survive: 05.120000000Z becomes 05.12Z, and 05.000000000Z becomes 05Z.
  text.pop_back();  // Z
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + "Z";
}

std::string format_rfc3339(SysTime t) {
  // Floor rounds down before 1970 too, where a plain cast would round towards zero.
  const std::time_t tt =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<SysTime> parse_rfc3339(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  // %n stores how many characters were read and is not counted in the result, hence 6. The fields
  // are not checked for range: timegm carries the excess, so 30 February 2026 becomes 2 March.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::size_t at = static_cast<std::size_t>(consumed);
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int digits = 0;
    while (at < text.size() && is_ascii_digit(text[at])) {
      // Digits after the ninth are read but dropped, which keeps nanos from overflowing.
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales short fractions to nanoseconds: ".5" is read as 5 and multiplied by ten eight times,
    // giving 500000000.
    for (int d = digits; d < 9; ++d) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-')) {
    int hh = 0;
    int mm = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d", &hh, &mm) != 2) return std::nullopt;
    // An offset says how far local time is ahead of UTC, so it is subtracted below: 12:00:00+02:00
    // gives 7200 and the result 10:00:00Z.
    offset = (hh * 3600 + mm * 60) * (text[at] == '+' ? 1 : -1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Rejects text after the Z.
  if (at != text.size()) return std::nullopt;
  const std::time_t secs = timegm(&tm) - offset;
  // The clock's own unit may be coarser than a nanosecond, so the cast is needed and may drop
  // digits.
  return SysTime(std::chrono::seconds(secs)) +
         std::chrono::duration_cast<SysTime::duration>(std::chrono::nanoseconds(nanos));
}

}  // namespace tarnwick::testing

namespace tarnwick::testing {

// Kind and API version stay at the OwnerObject defaults. With "web" and "5d4f" the name is
// web-5d4f, the one replica_set_pod writes into its owner reference.
OwnerObject replica_set(const std::string& ns, const std::string& deployment,
                        const std::string& hash) {
  OwnerObject rs;
  rs.namespace_ = ns;
  rs.name = deployment + "-" + hash;
  rs.owners.push_back(OwnerRef{"apps/v1", "Deployment", deployment, true});
  return rs;
}

PodSpec replica_set_pod(const std::string& ns, const std::string& deployment,
                        const std::string& hash, const std::string& suffix,
                        const std::vector<std::string>& containers, SysTime started) {
  PodSpec p;
  p.namespace_ = ns;
  p.name = deployment + "-" + hash + "-" + suffix;
  // Keeps the trailing dash, so the pod's name is this text plus the suffix, as with names the API
  // server generates.
  p.generate_name = deployment + "-" + hash + "-";
  p.created = started;
  p.labels["app"] = deployment;
  p.owners.push_back(OwnerRef{"apps/v1", "ReplicaSet", deployment + "-" + hash, true});
  for (const auto& name : containers) {
    ContainerSpec c;
    c.name = name;
    c.state = ContainerState::running(started);
    p.containers.push_back(std::move(c));
  }
  return p;
}

}  // namespace tarnwick::testing
