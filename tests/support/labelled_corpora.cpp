/*
 * Produces log lines from templates, each labelled with the template it came from, and measures
 * how well a grouping of such lines agrees with the labels. generate_corpus decides which
 * templates to use and how often, and fill expands each one, asking fill_slot for a random value
 * per slot. The values come from a Values object whose generator moves on with every draw, so a
 * line depends on the draws before it. grouping_accuracy and grouping_errors take the lines with a
 * parallel list of group numbers: the first gives a score, the second explains what lowered it.
 */
#include "support/labelled_corpora.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <unordered_map>

namespace tarnwick::testing {

// Named, not anonymous: a unity batch shares anonymous namespaces with
// kube_scenario.cpp.
namespace corpus_values {

// N must equal the number of words listed. One too few does not compile, but one too many leaves a
// null pointer at the end that pick could return.
template <std::size_t N>
using Words = std::array<const char*, N>;

// Each name must begin with a lower-case ASCII letter, because Values::capital shifts the first
// byte. Last names are used as they stand, so they may hold other characters.
constexpr Words<24> kFirstNames{"alice",  "bob",   "carol",  "dave",  "erin",    "frank",
                                "grace",  "heidi", "ivan",   "judy",  "mallory", "niaj",
                                "olivia", "peggy", "rupert", "sybil", "trent",   "victor",
                                "walter", "xena",  "yusuf",  "zoe",   "amir",    "chen"};
constexpr Words<12> kLastNames{"Smith",  "Garcia",  "Okafor", "Müller", "Kowalski", "Tanaka",
                               "Nguyen", "O'Brien", "Silva",  "Haddad", "Larsen",   "Ivanova"};
// The word count differs on purpose of the slot's users: "EOF" is one word, "certificate has
// expired or is not yet valid" is eight, so lines of one template can differ in length.
constexpr Words<14> kErrors{"connection refused",
                            "i/o timeout",
                            "no such file or directory",
                            "permission denied",
                            "context deadline exceeded",
                            "broken pipe",
                            "connection reset by peer",
                            "no route to host",
                            "too many open files",
                            "certificate has expired or is not yet valid",
                            "EOF",
                            "read-only file system",
                            "resource temporarily unavailable",
                            "network is unreachable"};
constexpr Words<16> kDirs{"var",  "log", "data", "srv",    "opt",   "app", "cache", "tmp",
                          "home", "etc", "lib",  "backup", "spool", "run", "mnt",   "uploads"};
constexpr Words<12> kFiles{"app",    "access", "config", "index", "report", "main",
                           "server", "db",     "events", "users", "orders", "notes"};
constexpr Words<8> kExts{"log", "json", "yaml", "txt", "csv", "gz", "conf", "sql"};
constexpr Words<14> kHostWords{"db",    "cache", "api",  "web",   "auth", "queue", "search",
                               "store", "mail",  "edge", "proxy", "node", "build", "metrics"};
constexpr Words<6> kDomains{
    "example.com", "internal", "corp.local", "svc.cluster.local", "eu-west-1.compute.internal",
    "lan"};
constexpr Words<8> kStates{"RUNNING", "PENDING", "FAILED",  "SUCCEEDED",
                           "KILLED",  "NEW",     "LOOKING", "FOLLOWING"};
constexpr Words<10> kApps{"checkout",  "billing", "gateway",  "inventory", "frontend",
                          "scheduler", "indexer", "notifier", "ledger",    "reporting"};
constexpr Words<10> kPrograms{"chrome.exe",  "firefox.exe", "QQ.exe",    "Dropbox.exe",
                              "svchost.exe", "outlook.exe", "Skype.exe", "git-remote-https.exe",
                              "code.exe",    "slack.exe"};
constexpr Words<8> kCommands{"run-parts /etc/cron.hourly",
                             "/usr/lib/sa/sa1 1 1",
                             "/usr/bin/backup --full --target /mnt/backup",
                             "php -q /var/www/cron.php",
                             "test -x /usr/sbin/anacron",
                             "/opt/scripts/rotate.sh",
                             "cd / && run-parts --report /etc/cron.daily",
                             "/usr/local/bin/healthcheck"};
constexpr Words<8> kClasses{
    "com.example.shop.OrderService",           "org.apache.hadoop.mapred.Task",
    "io.netty.channel.DefaultChannel",         "com.example.auth.TokenStore",
    "org.springframework.web.Dispatcher",      "com.example.db.Pool",
    "java.util.concurrent.ThreadPoolExecutor", "com.example.api.Handler"};
constexpr Words<8> kMethods{"run",     "close",  "handle", "invoke",
                            "process", "commit", "flush",  "dispatch"};
constexpr Words<8> kTables{"orders",   "users",  "payments", "items",
                           "sessions", "events", "invoices", "carts"};
constexpr Words<6> kVerbs{"schedule", "evict", "bind", "preempt", "drain", "cordon"};
constexpr Words<6> kConditions{"NodeReady",           "NodeNotReady",    "NodeHasSufficientMemory",
                               "NodeHasDiskPressure", "NodeSchedulable", "NodeNotSchedulable"};
constexpr Words<6> kReasons{"insufficient funds",       "card expired", "suspected fraud",
                            "limit exceeded for today", "invalid CVC",  "declined"};
constexpr Words<6> kTags{"View Lock", "RILJ_ACK_WL", "WindowManager",
                         "AudioMix",  "NlpWakeLock", "*alarm*"};
constexpr Words<6> kJavaPackages{"com.android.systemui", "com.tencent.mm",
                                 "com.android.phone",    "com.google.android.gms",
                                 "com.example.health",   "com.android.settings"};
constexpr Words<6> kActivities{".MainActivity",
                               ".activity.info.NewsDetailXmlActivity",
                               "com.example.PlayerActivity",
                               ".ui.LauncherUI",
                               ".settings.SubSettings",
                               ".activity.SplashActivity"};
constexpr Words<6> kIntents{"SCREEN_ON",       "SCREEN_OFF",   "TIME_TICK",
                            "BATTERY_CHANGED", "USER_PRESENT", "DATE_CHANGED"};
constexpr Words<5> kHresults{"CBS_E_MANIFEST_INVALID_ITEM", "CBS_E_INVALID_PACKAGE",
                             "CBS_E_NOT_APPLICABLE", "E_FAIL", "CBS_E_PENDING"};
constexpr Words<4> kClients{"WindowsUpdateAgent", "TrustedInstaller", "CbsApi", "UpdateAgentLCU"};
constexpr Words<4> kLifecycle{"Started", "Stopped", "Paused", "Resumed"};
constexpr Words<4> kSleepWake{"Sleep", "Wake", "Dark Wake", "Maintenance Wake"};
constexpr Words<6> kIfaces{"alt0", "eth0", "eth1", "ib0", "scn0", "hsn0"};
// GET is listed twice, so two in five draws give it. kLifetimes weights "<1 sec" the same way.
constexpr Words<5> kMethodsHttp{"GET", "GET", "POST", "PUT", "DELETE"};
constexpr Words<4> kAgents{"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
                           "curl/8.5.0", "kube-probe/1.30", "python-requests/2.31.0"};
constexpr Words<6> kImages{"nginx:1.27.0",   "registry.example/shop/cart:2.14.1",
                           "redis:7.2",      "postgres:16.3",
                           "busybox:latest", "quay.io/prometheus/node-exporter:v1.8.1"};
constexpr Words<6> kSql{"SELECT * FROM orders WHERE id = $1",
                        "UPDATE users SET seen = now()",
                        "DELETE FROM sessions WHERE expires < now()",
                        "INSERT INTO events (kind, body) VALUES ($1, $2)",
                        "SELECT count(*) FROM items",
                        "VACUUM ANALYZE payments"};
constexpr Words<5> kLifetimes{"00:01", "<1 sec", "00:12", "01:05:33", "<1 sec"};
constexpr Words<4> kMetrics{"cpu_usage", "mem_rss", "gc_pause", "queue_depth"};
constexpr Words<4> kUnits{"percent", "bytes", "seconds", "items"};
constexpr Words<4> kTopics{"orders.created", "payments.settled", "users.deleted", "audit.events"};
constexpr Words<6> kServices{"Session 42 of user alice",
                             "Daily apt upgrade and clean activities",
                             "nginx.service",
                             "Cleanup of Temporary Directories",
                             "User Manager for UID 1000",
                             "containerd.service"};
constexpr Words<4> kFsTypes{"ext4", "xfs", "tmpfs", "overlay"};
constexpr Words<4> kWakeReasons{"ARPT (Network)", "RTC (Alarm)", "EC.LidOpen (User)", "XHC1"};

// Source of all slot values. Distributions are not specified bit for bit, and the order in which
// function arguments are evaluated is left open, so a seed repeats its texts within one build but
// not necessarily across compilers or standard libraries.
class Values {
 public:
  explicit Values(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1: with 0 the upper bound would wrap to the largest
  // 64-bit number.
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }
  template <std::size_t N>
  const char* pick(const Words<N>& words) {
    return words[below(N)];
  }
  std::string hex(std::size_t digits) {
    std::string out;
    // Leading zeros are possible, so the length is always `digits`, and a result may consist of
    // decimal digits alone.
    for (std::size_t i = 0; i < digits; ++i) out += "0123456789abcdef"[below(16)];
    return out;
  }
  std::string ip() {
    // The first octet runs from 10 to 209 and the last from 1 to 254.
    return fmt::format("{}.{}.{}.{}", 10 + below(200), below(256), below(256), 1 + below(254));
  }
  std::string host() {
    // Three shapes that split differently at punctuation, such as "db-7.internal", "cache.lan" and
    // "api-web3"; the last has no dot.
    switch (below(3)) {
      case 0:
        return fmt::format("{}-{}.{}", pick(kHostWords), below(40), pick(kDomains));
      case 1:
        return fmt::format("{}.{}", pick(kHostWords), pick(kDomains));
      default:
        return fmt::format("{}-{}{}", pick(kHostWords), pick(kHostWords), below(9));
    }
  }
  std::string path() {
    std::string out;
    // One to four directories, then a file name that carries a number one time in three, as in
    // /var/log/app17.json.
    const std::size_t depth = 1 + below(4);
    for (std::size_t i = 0; i < depth; ++i) out += std::string("/") + pick(kDirs);
    return out + "/" + pick(kFiles) + (below(3) == 0 ? std::to_string(below(100)) : "") + "." +
           pick(kExts);
  }
  std::string user() {
    // A quarter of the names have two words, a quarter three, and the remaining half one, so the
    // slot changes the number of words in the line.
    switch (below(4)) {
      case 0:
        return fmt::format("{} {}", capital(pick(kFirstNames)), pick(kLastNames));
      case 1:
        return fmt::format("{} {} {}", capital(pick(kFirstNames)), capital(pick(kFirstNames)),
                           pick(kLastNames));
      default:
        return capital(pick(kFirstNames));
    }
  }
  std::string login() {
    // One login in four ends in a number, like alice17; the others are bare words that look like
    // fixed text of the template.
    return below(4) == 0 ? fmt::format("{}{}", pick(kFirstNames), below(100)) : pick(kFirstNames);
  }
  std::string duration() {
    // Four notations with equal chance, for example 120ms, 5.25s, 3m7s and 640µs. The unit is
    // joined to the number, and µ takes two bytes in UTF-8.
    switch (below(4)) {
      case 0:
        return fmt::format("{}ms", below(2000));
      case 1:
        return fmt::format("{}.{}s", below(60), below(1000));
      case 2:
        return fmt::format("{}m{}s", 1 + below(59), below(60));
      default:
        return fmt::format("{}µs", below(900));
    }
  }
  std::string size() {
    constexpr Words<5> units{"B", "KB", "MB", "GiB", "KiB"};
    return fmt::format("{}.{}{}", below(1000), below(10), pick(units));
  }
  std::string ts() {
    // Days stop at 28, so the date exists in every month.
    return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + below(12), 1 + below(28),
                       below(24), below(60), below(60), below(1000));
  }
  std::string datetime() {
    constexpr Words<7> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    constexpr Words<12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The weekday is drawn on its own and does not follow from the date.
    return fmt::format("{} {} {} {:02}:{:02}:{:02} 2005", pick(days), pick(months), 1 + below(28),
                       below(24), below(60), below(60));
  }
  std::string uuid() {
    // Has the 8-4-4-4-12 layout, with every digit random: no version or variant bits are set.
    return fmt::format("{}-{}-{}-{}-{}", hex(8), hex(4), hex(4), hex(4), hex(12));
  }
  std::string pod() { return fmt::format("{}-{}-{}", pick(kApps), hex(9), hex(5)); }
  std::string blk() {
    // Adding 10^18 to a number below 8 * 10^18 gives exactly 19 digits each time and stays within
    // 64 bits. Half of the ids get a minus sign.
    return fmt::format("blk_{}{}", below(2) ? "-" : "",
                       1'000'000'000'000'000'000ULL + below(8'000'000'000'000'000'000ULL));
  }
  std::string email() { return fmt::format("{}@{}", pick(kFirstNames), pick(kDomains)); }

 private:
  static std::string capital(std::string word) {
    // Plain ASCII arithmetic, so the locale plays no part. The word must not be empty and must
    // start with a to z: 'A' would turn into '!'.
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
  }
  std::mt19937_64 rng_;
};

// Returns a fresh value for the named slot. Names match exactly and by case, so "bool" gives true
// or false and "Bool" gives True or False.
std::string fill_slot(std::string_view slot, Values& v) {
  // Built once, on the first call, and shared afterwards. The keys view string literals, which
  // live as long as the program, and the lambdas capture nothing, so that they convert to plain
  // function pointers. A new slot needs just an entry here.
  static const std::unordered_map<std::string_view, std::string (*)(Values&)> slots{
      {"int", [](Values& v) { return std::to_string(v.below(100000)); }},
      {"n", [](Values& v) { return std::to_string(1 + v.below(64)); }},
      {"big",
       [](Values& v) { return std::to_string(1'000'000'000ULL + v.below(9'000'000'000'000ULL)); }},
      {"float", [](Values& v) { return fmt::format("{}.{}", v.below(1000), v.below(100)); }},
      {"pct", [](Values& v) { return std::to_string(v.below(101)); }},
      {"hex", [](Values& v) { return v.hex(6 + v.below(11)); }},
      {"hex7", [](Values& v) { return v.hex(7); }},
      {"hex8", [](Values& v) { return v.hex(8); }},
      {"hexid", [](Values& v) { return "0x" + v.hex(1 + v.below(12)); }},
      {"uuid", [](Values& v) { return v.uuid(); }},
      {"ip", [](Values& v) { return v.ip(); }},
      {"ip6",
       [](Values& v) { return fmt::format("2001:db8:{}::{}", v.hex(4), v.hex(1 + v.below(4))); }},
      {"port", [](Values& v) { return std::to_string(1024 + v.below(60000)); }},
      {"dur", [](Values& v) { return v.duration(); }},
      {"size", [](Values& v) { return v.size(); }},
      {"ts", [](Values& v) { return v.ts(); }},
      {"datetime", [](Values& v) { return v.datetime(); }},
      {"path", [](Values& v) { return v.path(); }},
      {"winpath",
       [](Values& v) {
         // Varies two file words, a number and 16 hex digits; the remainder of the path is the
         // same each time.
         return fmt::format(
             "C:\\Windows\\winsxs\\amd64_microsoft-windows-{}_31bf3856ad364e35_6.1.7601.{}_none_{}"
             "\\{}.dll",
             v.pick(kFiles), v.below(30000), v.hex(16), v.pick(kFiles));
       }},
      {"host", [](Values& v) { return v.host(); }},
      {"user", [](Values& v) { return v.user(); }},
      {"login", [](Values& v) { return v.login(); }},
      {"err", [](Values& v) { return std::string(v.pick(kErrors)); }},
      {"state", [](Values& v) { return std::string(v.pick(kStates)); }},
      {"pod", [](Values& v) { return v.pod(); }},
      {"node", [](Values& v) { return fmt::format("node-{}", v.hex(5)); }},
      {"email", [](Values& v) { return v.email(); }},
      {"url", [](Values& v) { return fmt::format("https://{}{}", v.host(), v.path()); }},
      {"class", [](Values& v) { return std::string(v.pick(kClasses)); }},
      {"method", [](Values& v) { return std::string(v.pick(kMethods)); }},
      {"thread",
       [](Values& v) { return fmt::format("pool-{}-thread-{}", v.below(9), v.below(40)); }},
      {"pid", [](Values& v) { return std::to_string(100 + v.below(40000)); }},
      {"blk", [](Values& v) { return v.blk(); }},
      {"app", [](Values& v) { return std::string(v.pick(kApps)); }},
      {"prog", [](Values& v) { return std::string(v.pick(kPrograms)); }},
      {"cmd", [](Values& v) { return std::string(v.pick(kCommands)); }},
      {"table", [](Values& v) { return std::string(v.pick(kTables)); }},
      {"verb", [](Values& v) { return std::string(v.pick(kVerbs)); }},
      {"condition", [](Values& v) { return std::string(v.pick(kConditions)); }},
      {"reason", [](Values& v) { return std::string(v.pick(kReasons)); }},
      {"tag", [](Values& v) { return std::string(v.pick(kTags)); }},
      {"jpkg", [](Values& v) { return std::string(v.pick(kJavaPackages)); }},
      {"activity", [](Values& v) { return std::string(v.pick(kActivities)); }},
      {"intent", [](Values& v) { return std::string(v.pick(kIntents)); }},
      {"hresult", [](Values& v) { return std::string(v.pick(kHresults)); }},
      {"client", [](Values& v) { return std::string(v.pick(kClients)); }},
      {"lifecycle", [](Values& v) { return std::string(v.pick(kLifecycle)); }},
      {"sleepwake", [](Values& v) { return std::string(v.pick(kSleepWake)); }},
      {"iface", [](Values& v) { return std::string(v.pick(kIfaces)); }},
      {"http", [](Values& v) { return std::string(v.pick(kMethodsHttp)); }},
      {"agent", [](Values& v) { return std::string(v.pick(kAgents)); }},
      {"image", [](Values& v) { return std::string(v.pick(kImages)); }},
      {"sql", [](Values& v) { return std::string(v.pick(kSql)); }},
      {"lifetime", [](Values& v) { return std::string(v.pick(kLifetimes)); }},
      {"metric", [](Values& v) { return std::string(v.pick(kMetrics)); }},
      {"unit", [](Values& v) { return std::string(v.pick(kUnits)); }},
      {"topic", [](Values& v) { return std::string(v.pick(kTopics)); }},
      {"service", [](Values& v) { return std::string(v.pick(kServices)); }},
      {"fstype", [](Values& v) { return std::string(v.pick(kFsTypes)); }},
      {"wakereason", [](Values& v) { return std::string(v.pick(kWakeReasons)); }},
      {"bool", [](Values& v) { return std::string(v.below(2) ? "true" : "false"); }},
      {"Bool", [](Values& v) { return std::string(v.below(2) ? "True" : "False"); }},
      {"status",
       [](Values& v) {
         // The bound passed to below must match the array's length.
         constexpr std::array<int, 6> s{200, 201, 304, 404, 500, 503};
         return std::to_string(s[v.below(6)]);
       }},
      {"version",
       [](Values& v) { return fmt::format("{}.{}.{}", v.below(5), v.below(20), v.below(100)); }},
      {"attempt",
       [](Values& v) {
         // Padding keeps the width of the last two parts fixed: draws of 0, 7 and 1 give
         // appattempt_1445144423722_0007_000002.
         return fmt::format("appattempt_{}_{:04}_{:06}", 1445144423722ULL + v.below(1000),
                            v.below(100), 1 + v.below(3));
       }},
      {"taskattempt",
       [](Values& v) {
         return fmt::format("attempt_{}_{:04}_{}_{:06}_{}", 1445144423722ULL + v.below(1000),
                            v.below(100), v.below(2) ? "m" : "r", v.below(20), v.below(3));
       }},
      {"container",
       [](Values& v) {
         return fmt::format("container_{}_{:04}_01_{:06}", 1445144423722ULL + v.below(1000),
                            v.below(100), v.below(30));
       }},
      {"rdd", [](Values& v) { return fmt::format("rdd_{}_{}", v.below(40), v.below(40)); }},
      {"broadcast",
       [](Values& v) { return fmt::format("broadcast_{}_piece{}", v.below(40), v.below(3)); }},
      {"storage", [](Values& v) { return fmt::format("storage{}", v.below(1000)); }},
      {"compname", [](Values& v) { return fmt::format("{}{}", v.pick(kIfaces), v.below(10)); }},
      {"hdfspath",
       [](Values& v) {
         // Mixes unpadded and zero-padded numbers: task 3 is written 0003, while the rand number
         // stays a single digit.
         return fmt::format("/user/root/rand{}/_temporary/_task_{}_{:04}_m_{:06}_0/part-{:05}",
                            v.below(9), 200811092030ULL + v.below(100), v.below(20), v.below(900),
                            v.below(900));
       }},
      {"pkg",
       [](Values& v) {
         // below(999999) ends at 999998, so the number after KB runs from 2000000 to 2999998 and
         // always has seven digits.
         return fmt::format("Package_for_KB{}~31bf3856ad364e35~amd64~~6.1.{}.{}",
                            2000000 + v.below(999999), v.below(9), v.below(3));
       }},
      {"inf", [](Values& v) { return fmt::format("{}.inf", v.pick(kFiles)); }},
  };
  const auto it = slots.find(slot);
  // A misspelt slot in a template stops the test here rather than leaving its name in the text as
  // if it were a value.
  if (it == slots.end()) throw std::invalid_argument("no such slot: " + std::string(slot));
  return it->second(v);
}

// The text of one template with its slots filled; "{{" and "}}" are braces.
std::string fill(std::string_view text, Values& v) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Doubled braces are tested before slots, otherwise "{{" would be taken for a slot's start.
    // "{{int}}" comes out as the text {int}, and a single closing brace outside a slot is copied
    // unchanged.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      out += c;
      ++i;
    } else if (c == '{') {
      // Every slot needs its closing brace. In "port {port} up" i is 5 and close is 10, so the
      // name is the four characters from 6.
      const std::size_t close = text.find('}', i);
      // The value goes straight to the output and is not scanned again, so braces in it would have
      // no meaning.
      out += fill_slot(text.substr(i + 1, close - i - 1), v);
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace corpus_values

using corpus_values::fill;
using corpus_values::Values;

std::vector<LabelledLine> generate_corpus(const TemplateSet& set, std::size_t count,
                                          std::uint64_t seed) {
  // Slot values have a generator of their own, apart from `order`. Changing what a slot draws
  // therefore alters the texts but not which templates are picked.
  Values values(seed);
  const std::size_t n = set.templates.size();
  // A few templates are common and most are rare, in an order of their own
  // for each seed.
  std::vector<std::size_t> rank(n);
  for (std::size_t i = 0; i < n; ++i) rank[i] = i;
  std::mt19937_64 order(seed ^ 0x5eedULL);
  // `rank` is now a permutation: rank[0] is the index of the most common template.
  std::shuffle(rank.begin(), rank.end(), order);
  std::vector<double> weights(n);
  // Weights fall with the place in the ranking: 1, about 0.47, about 0.30 and so on. With three
  // templates that means shares of roughly 57%, 26% and 17%.
  for (std::size_t i = 0; i < n; ++i)
    weights[rank[i]] = 1.0 / std::pow(static_cast<double>(i + 1), 1.1);
  // The distribution scales the weights to sum to 1 itself. Over an empty list it still yields
  // index 0, so the set needs at least one template when count is not 0.
  std::discrete_distribution<std::size_t> draw(weights.begin(), weights.end());
  std::vector<std::size_t> picks;
  // Gives templates three lines each before any are drawn by weight, so that rare ones appear too.
  // The size is tested between templates and not within the three: count 10 with five templates
  // yields 12 lines and leaves the fifth out.
  for (std::size_t i = 0; i < n && picks.size() < count; ++i)
    for (int k = 0; k < 3; ++k) picks.push_back(i);
  while (picks.size() < count) picks.push_back(draw(order));
  // Mixes the guaranteed lines, which stand in template order at the front, with the drawn ones.
  std::shuffle(picks.begin(), picks.end(), order);
  std::vector<LabelledLine> lines;
  lines.reserve(count);
  // The label holds the template unfilled, so its lines share one label whatever their values. The
  // set's name keeps equal templates of differently named sets apart.
  for (const std::size_t t : picks)
    lines.push_back({fill(set.templates[t], values), set.name + ": " + set.templates[t]});
  return lines;
}

// Labels A, A, B, B, C in groups 1, 1, 2, 3, 3 score 0.4: A counts with its two lines, B is spread
// over two groups, and C shares group 3 with B. One stray line thus costs its whole label, and the
// label it joined as well.
double grouping_accuracy(const std::vector<LabelledLine>& lines,
                         const std::vector<std::uint32_t>& groups) {
  // No lines means nothing is wrong, and the division at the end would be 0 by 0.
  if (lines.empty()) return 1.0;
  // A line is right when its label went to one group only and that group
  // holds no other label.
  std::map<std::string_view, std::map<std::uint32_t, std::size_t>> by_label;
  // The string_view keys point into the labels of `lines`, which saves copies; the tables must not
  // outlive it.
  std::map<std::uint32_t, std::map<std::string_view, std::size_t>> by_group;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // groups[i] belongs to lines[i], so `groups` must be at least as long as `lines`. The group
    // numbers serve as identities only; their values and order do not matter.
    ++by_label[lines[i].label][groups[i]];
    ++by_group[groups[i]][lines[i].label];
  }
  std::size_t right = 0;
  for (const auto& [label, in_groups] : by_label) {
    // A label split over several groups earns nothing, not even for its largest part.
    if (in_groups.size() != 1) continue;
    const auto& [group, count] = *in_groups.begin();
    if (by_group[group].size() == 1) right += count;
  }
  return static_cast<double>(right) / static_cast<double>(lines.size());
}

// Applies the same test as grouping_accuracy but reports the labels that fail it, at most `most`
// of them, one per text line. The result is empty when the grouping is perfect, and also when
// `most` is 0.
std::string grouping_errors(const std::vector<LabelledLine>& lines,
                            const std::vector<std::uint32_t>& groups, std::size_t most) {
  std::map<std::string_view, std::map<std::uint32_t, std::size_t>> by_label;
  std::map<std::uint32_t, std::map<std::string_view, std::size_t>> by_group;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ++by_label[lines[i].label][groups[i]];
    ++by_group[groups[i]][lines[i].label];
  }
  std::vector<std::pair<std::size_t, std::string>> wrong;
  for (const auto& [label, in_groups] : by_label) {
    std::size_t total = 0;
    bool mixed = false;
    for (const auto& [group, count] : in_groups) {
      total += count;
      // Set as soon as one of the label's groups also holds another label.
      mixed |= by_group[group].size() > 1;
    }
    // Passes over labels that have one group to themselves, the ones grouping_accuracy counts as
    // right.
    if (in_groups.size() == 1 && !mixed) continue;
    std::string why = fmt::format("{} lines of [{}]: {} groups", total, label, in_groups.size());
    // Names the other labels of the first shared group and then stops, which keeps the message
    // short. For labels A, A, B, B, C in groups 1, 1, 2, 3, 3, the text for B is "2 lines of [B]:
    // 2 groups; with 1 of [C]".
    for (const auto& [group, count] : in_groups) {
      if (by_group[group].size() <= 1) continue;
      for (const auto& [other, n] : by_group[group])
        if (other != label) why += fmt::format("; with {} of [{}]", n, other);
      break;
    }
    wrong.emplace_back(total, why);
  }
  // Sorting through reverse iterators puts the largest totals first, so the cut below drops the
  // labels with the fewest lines. Equal totals are ordered by their text, descending, which makes
  // the output repeatable.
  std::sort(wrong.rbegin(), wrong.rend());
  std::string out;
  for (std::size_t i = 0; i < wrong.size() && i < most; ++i) out += wrong[i].second + "\n";
  return out;
}

}  // namespace tarnwick::testing
