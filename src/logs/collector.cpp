#include "logs/collector.h"

#include <malloc.h>

#include <algorithm>

#include <re2/re2.h>
#include <re2/set.h>

#include "platform/diagnostic_log.h"

namespace tarnwick {

namespace {
constexpr const char* kTarget = "tarnwick::kube_svc";
constexpr std::size_t kTrimAfterLines = 50'000;
}  // namespace

struct Collector::Matcher {
  std::uint64_t generation = 0;
  // Valid while `generation` equals the service's; indexes its `searches`. Holds
  // no reference, so a removed search can fade even when no line arrives.
  std::size_t count = 0;
  // One pass for every search; absent when it cannot be built (then one by one).
  std::unique_ptr<re2::RE2::Set> set;
  std::vector<int> hits;
};

Collector::Collector(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<LogStore> store,
                     SharedSearchSvc search_svc, std::function<void()> request_repaint)
    : channel_(std::move(channel)),
      store_(std::move(store)),
      search_svc_(std::move(search_svc)),
      request_repaint_(std::move(request_repaint)) {}

Collector::~Collector() = default;

void Collector::match_line(const SearchSvc& svc, std::string_view raw,
                           std::vector<std::shared_ptr<Search>>& out) {
  if (svc.searches.empty()) return;
  if (!matcher_ || matcher_->generation != svc.generation ||
      matcher_->count != svc.searches.size()) {
    auto m = std::make_unique<Matcher>();
    m->generation = svc.generation;
    m->count = svc.searches.size();
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto set = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
    bool ok = true;
    for (const auto& s : svc.searches) {
      // A Set only stands in for the searches' own regexes when they share its options.
      if (s->query->options().encoding() != options.encoding() ||
          s->query->options().case_sensitive() != options.case_sensitive() ||
          set->Add(s->pattern(), nullptr) < 0) {
        ok = false;
        break;
      }
    }
    if (ok && set->Compile()) m->set = std::move(set);
    matcher_ = std::move(m);
  }
  const re2::StringPiece text(raw.data(), raw.size());
  if (matcher_->set) {
    matcher_->hits.clear();
    re2::RE2::Set::ErrorInfo info{};
    if (matcher_->set->Match(text, &matcher_->hits, &info)) {
      std::sort(matcher_->hits.begin(), matcher_->hits.end());
      for (int i : matcher_->hits) out.push_back(svc.searches[static_cast<std::size_t>(i)]);
      return;
    }
    if (info.kind == re2::RE2::Set::kNoError) return;  // no match
  }
  for (const auto& s : svc.searches)
    if (re2::RE2::PartialMatch(text, *s->query)) out.push_back(s);
}

std::shared_ptr<LogData> Collector::take_line(LineMsg& msg) {
  matching_.clear();
  {
    auto svc = search_svc_->read();
    match_line(*svc, msg.line, matching_);
  }
  LogData::MatchList weak;
  weak.reserve(matching_.size());
  for (const auto& s : matching_) weak.emplace_back(s);
  auto line = parse_log_line(msg.line, msg.source, last_key_, std::move(weak), arena_);

  if (const auto minute = line->minute_key()) {
    if (minute != last_minute_) {
      auto svc = search_svc_->write();
      svc->minutes.insert(*minute);
      ++svc->counts_generation;
      last_minute_ = minute;
    }
    for (const auto& s : matching_) {
      auto svc = search_svc_->write();
      // No entry in `matches` means the GUI removed the search meanwhile: do
      // not bring its tables back.
      if (svc->matches.contains(s->id)) {
        ++svc->histograms[s->id][*minute];
        ++svc->counts_generation;
      }
    }
  }
  for (const auto& s : matching_) {
    auto svc = search_svc_->write();
    if (auto it = svc->matches.find(s->id); it != svc->matches.end()) it->second.push_back(line);
  }
  return line;
}

std::shared_ptr<LogData> Collector::take_event(EventMsg& msg) {
  LogData::Fields fields;
  fields.time_nanos = msg.time_nanos;
  fields.has_timestamp = true;
  fields.event = true;
  fields.source = msg.source;
  fields.content = msg.text;
  // The stream's last key stays with the log lines: continuation lines belong
  // to the line before them, not to a row about the pod.
  return LogData::create(std::move(fields), arena_);
}

void Collector::process_event(EventMsg& msg) {
  flush_pending();
  insert_log_data(*store_, take_event(msg));
}

void Collector::process_line(LineMsg& msg) {
  flush_pending();
  insert_log_data(*store_, take_line(msg));
}

void Collector::flush_pending() {
  merge_log_batch(*store_, pending_);
}

void Collector::process_search_added(const std::shared_ptr<Search>& search) {
  flush_pending();
  std::vector<std::size_t> positions;
  std::vector<std::shared_ptr<LogData>> lines;
  std::map<std::int64_t, std::uint32_t> counts;
  {
    auto store = store_->read();
    for (std::size_t i = 0; i < store->size(); ++i) {
      const auto& line = (*store)[i];
      if (line->is_event()) continue;
      const auto content = line->content();
      if (!re2::RE2::PartialMatch(re2::StringPiece(content.data(), content.size()), *search->query))
        continue;
      positions.push_back(i);
      lines.push_back(line);
      if (const auto minute = line->minute_key()) ++counts[*minute];
    }
  }
  {
    auto svc = search_svc_->write();
    svc->histograms.insert_or_assign(search->id, std::move(counts));
    ++svc->counts_generation;
  }
  auto store = store_->write();
  for (const std::size_t pos : positions) {
    if (pos < store->size()) (*store)[pos]->add_match(search);
  }
  auto svc = search_svc_->write();
  svc->searches.push_back(search);
  ++svc->generation;
  svc->matches.insert_or_assign(search->id, std::move(lines));
}

std::size_t Collector::run_batch() {
  batch_.clear();
  const std::size_t taken = channel_->receive_batch(batch_, kMaxBatch);
  if (taken == 0) return 0;
  bool stop = false;
  for (auto& msg : batch_) {
    if (auto* line = std::get_if<LineMsg>(&msg)) {
      pending_.push_back(take_line(*line));
    } else if (auto* event = std::get_if<EventMsg>(&msg)) {
      pending_.push_back(take_event(*event));
    } else if (auto* added = std::get_if<SearchAdded>(&msg)) {
      process_search_added(added->search);
    } else {
      stop = true;
      break;
    }
  }
  // One merge per batch instead of one insert per line.
  flush_pending();
  batch_.clear();
  if (stop) {
    LOG_INFO(kTarget, "Closing stream");
    ended_.store(true, std::memory_order_release);
    // Later sends (add_search, stop) fail instead of waiting for nobody.
    channel_->close();
  }
  return taken;
}

bool Collector::tick() {
  if (ended()) return false;
  std::lock_guard lock(drain_mu_);
  if (run_batch() > 0 && request_repaint_) request_repaint_();
  return !ended();
}

bool Collector::drain() {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (ended()) return false;
    {
      std::unique_lock lock(drain_mu_, std::try_to_lock);
      if (!lock.owns_lock()) return true;  // the running drain goes on
      auto last_repaint = Clock::now();
      bool unpainted = false;
      std::size_t drained = 0;
      for (;;) {
        const std::size_t taken = run_batch();
        drained += taken;
        if (taken > 0) unpainted = true;
        if (ended() || taken < kMaxBatch) break;
        if (Clock::now() - last_repaint >= kDrainRepaintInterval) {
          if (request_repaint_) request_repaint_();
          last_repaint = Clock::now();
          unpainted = false;
        }
      }
      if (unpainted) {
        if (request_repaint_) request_repaint_();
        LOG_DEBUG(kTarget, "Stored lines: {}", store_->read()->size());
      }
      // The raw lines of a big backlog passed through the heap once and are
      // freed now; hand their pages back instead of keeping them resident.
      if (drained >= kTrimAfterLines) ::malloc_trim(0);
    }
    // A wake that came while this drain was finishing found it busy: look again.
    if (ended() || channel_->size() < kMaxBatch) return !ended();
  }
}

void spawn_collector(Runtime& runtime, std::shared_ptr<Collector> collector,
                     std::chrono::steady_clock::duration period) {
  struct TimerSlot {
    std::mutex mu;
    std::optional<TimerId> id;  // guarded by mu
    bool done = false;          // guarded by mu
    std::atomic<bool> wake_queued{false};
  };
  auto slot = std::make_shared<TimerSlot>();
  auto finish = [&runtime, slot] {
    std::lock_guard lock(slot->mu);
    slot->done = true;
    if (slot->id) runtime.cancel(*slot->id);
  };
  // A backlog is taken at once; the period stays the pace of a trickle. The
  // hook holds the collector weakly: the channel belongs to it.
  std::weak_ptr<Collector> weak = collector;
  collector->channel_->on_backlog(kMaxBatch, [&runtime, weak, slot, finish] {
    if (slot->wake_queued.exchange(true)) return;
    runtime.spawn([weak, slot, finish] {
      slot->wake_queued = false;
      if (auto c = weak.lock(); c && !c->drain()) finish();
    });
  });
  const TimerId id = runtime.schedule_every(
      period,
      [collector, finish] {
        if (!collector->drain()) finish();
      },
      /*immediate=*/true);
  std::lock_guard lock(slot->mu);
  slot->id = id;
  if (slot->done) runtime.cancel(id);
}

}  // namespace tarnwick
