#include "logs/collector.h"

#include <malloc.h>

#include <algorithm>
#include <map>
#include <thread>

#include "logs/terminal_text.h"
#include "platform/diagnostic_log.h"

namespace tarnwick {

namespace {
constexpr const char* kCollectorLog = "tarnwick::kube_svc";
constexpr std::size_t kTrimAfterLines = 50'000;
}  // namespace

Collector::Collector(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<LogStore> store,
                     SharedSearchSvc search_svc, std::function<void()> request_repaint)
    : channel_(std::move(channel)),
      store_(std::move(store)),
      search_svc_(std::move(search_svc)),
      request_repaint_(std::move(request_repaint)),
      matcher_(search_svc_) {
  // Store before search service, as everywhere.
  auto lines = store_->write();
  if (!lines->arena()) lines->attach(std::make_shared<LineArena>());
  arena_ = lines->arena();
  arena_->set_search_slots(search_svc_->read()->slots());
}

Collector::~Collector() = default;

void Collector::refresh_matcher() {
  matcher_generation_ = matcher_.refresh();
}

void Collector::keep(LineRef ref) {
  if (ref != kNoLine) {
    pending_.push_back(ref);
    return;
  }
  if (!refused_logged_) {
    LOG_ERROR(kCollectorLog,
              "The tab's store is full ({} lines refused so far); later lines are dropped",
              arena_->refused());
    refused_logged_ = true;
  }
}

void Collector::take_line(LineMsg& msg) {
  LogData::Fields fields = parse_log_line(msg.line, msg.source, last_key_);
  // Matched as the Content column shows it: no time prefix, no colour codes.
  if (SearchMatcher* matcher = matcher_.get())
    fields.matches = matcher->match(searched_text(fields.content, scratch_));
  keep(arena_->add(fields));
}

void Collector::take_event(EventMsg& msg) {
  LogData::Fields fields;
  fields.time_nanos = msg.time_nanos;
  fields.has_timestamp = true;
  fields.source = msg.source;
  fields.content = msg.text;
  fields.event = true;
  keep(arena_->add(fields));
}

void Collector::take_lines(LinesMsg& msg) {
  pending_.reserve(pending_.size() + msg.lines.size());
  // The arena's entry for a buffer and the source of its lines, made on first
  // use; the last one is looked at first, as runs of lines share both.
  std::map<std::pair<std::uint32_t, const LogSource*>, std::uint32_t> entries;
  std::pair<std::uint32_t, const LogSource*> last_key{PreparedLine::kNoBuffer, nullptr};
  std::uint32_t last_entry = 0;
  // Lines matched by their source against the same searches need no look here.
  const bool matched = msg.matched_generation && msg.matched_generation == matcher_generation_;
  SearchMatcher* matcher = matcher_.get();
  for (const PreparedLine& p : msg.lines) {
    LogData::Fields fields;
    if (matched) {
      fields.matches = p.matches;
    } else if (matcher) {
      fields.matches = matcher->match(searched_text(p.content, scratch_));
    }
    if (p.has_time) fields.time_nanos = p.time_nanos;
    fields.has_timestamp = p.has_timestamp;
    fields.source = p.source;
    fields.level = p.level;
    const ContentBuffer* buffer = p.buffer < msg.buffers.size() ? &msg.buffers[p.buffer] : nullptr;
    const std::string_view handed = buffer ? buffer->bytes : std::string_view();
    if (buffer && p.content.data() >= handed.data() &&
        p.content.data() + p.content.size() <= handed.data() + handed.size()) {
      // The content stays where the source read it: no copy, 4 bytes for where.
      const std::pair key{p.buffer, p.source};
      if (key != last_key) {
        auto [it, fresh] = entries.try_emplace(key, 0);
        if (fresh) it->second = arena_->add_mapped_source(p.source, buffer->owner, buffer->bytes);
        last_key = key;
        last_entry = it->second;
      }
      const auto offset = static_cast<std::uint64_t>(p.content.data() - handed.data());
      fields.mapped =
          MappedContent{last_entry, offset, static_cast<std::uint32_t>(p.content.size())};
    } else {
      fields.content = p.content;
    }
    keep(arena_->add(fields));
  }
  if (msg.give_back) msg.give_back(std::move(msg.lines));
}

void Collector::commit_pending() {
  if (pending_.empty()) return;
  {
    auto svc = search_svc_->write();
    // Bits of a search removed since the lines were matched are dropped here,
    // before anybody can see the lines.
    const MatchMask active = svc->active_slots();
    const std::uint64_t generation = svc->counts_generation + 1;
    bool changed = false;
    std::optional<std::int64_t> last_recorded;
    for (const LineRef ref : pending_) {
      const LogData& line = arena_->line(ref);
      MatchMask mask = line.match_mask();
      if (mask & ~active) {
        clear_match_bits(line, mask & ~active);
        mask &= active;
      }
      const auto minute = line.minute_key();
      if (minute && minute != last_minute_) {
        if (svc->minutes.insert(*minute).second) {
          changed = true;
          svc->count_changes.record(generation, *minute);
          last_recorded = minute;
        }
        last_minute_ = minute;
      }
      for (MatchMask m = mask; m != 0; m &= m - 1) {
        const auto slot = static_cast<unsigned>(__builtin_ctz(m));
        LogLines& found = svc->slot_matches(slot);
        found.attach(arena_);
        found.push_back(ref);
        if (!minute) continue;
        ++svc->slot_histogram(slot)[*minute];
        changed = true;
        if (last_recorded != minute) {
          svc->count_changes.record(generation, *minute);
          last_recorded = minute;
        }
      }
    }
    if (changed) svc->counts_generation = generation;
  }
  merge_log_batch(*store_, pending_);
}

void Collector::process_line(LineMsg& msg) {
  release_slots();
  refresh_matcher();
  take_line(msg);
  commit_pending();
}

void Collector::process_event(EventMsg& msg) {
  take_event(msg);
  commit_pending();
}

void Collector::release_slots() {
  std::vector<std::pair<unsigned, LogLines>> releases;
  releases = search_svc_->write()->take_releases();
  if (releases.empty()) return;
  MatchMask freed = 0;
  for (const auto& [slot, lines] : releases) {
    const MatchMask bit = MatchMask{1} << slot;
    for (const LineRef ref : lines.refs()) clear_match_bits(arena_->line(ref), bit);
    freed |= bit;
  }
  search_svc_->write()->free_slots(freed);
}

void Collector::process_search_added(const std::shared_ptr<Search>& search) {
  commit_pending();
  std::optional<unsigned> slot;
  {
    auto svc = search_svc_->write();
    svc->add_processed();
    // Replacing a search by its id: the old one gives up its slot first.
    if (svc->slot_of(search->id)) svc->remove_search(*search);
  }
  release_slots();
  slot = search_svc_->write()->reserve_slot();
  if (!slot) {
    // add_search refuses searches beyond the slots; nothing else takes them.
    LOG_ERROR(kCollectorLog, "No search slot left for '{}'", search->pattern());
    return;
  }
  const MatchMask bit = MatchMask{1} << *slot;
  LogLines found(arena_);
  std::map<std::int64_t, std::uint32_t> counts;
  {
    // The slot shows nothing until the search is active, so its bits can be set
    // as they are found. A big store is cut into parts scanned side by side.
    auto store = store_->read();
    const std::size_t n = store->size();
    const unsigned parts =
        n < kParallelScanLines ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    struct Part {
      std::vector<LineRef> found;
      std::map<std::int64_t, std::uint32_t> counts;
    };
    std::vector<Part> results(parts);
    auto scan = [&](unsigned p) {
      SearchMatcher matcher({{*slot, search->query}});
      Part& out = results[p];
      std::string scratch;
      for (std::size_t i = n * p / parts, end = n * (p + 1) / parts; i < end; ++i) {
        const LogData& line = *(*store)[i];
        if (line.is_event() || matcher.match(searched_text(line.content(), scratch)) == 0) continue;
        set_match_bits(line, bit);
        out.found.push_back(store->ref(i));
        if (const auto minute = line.minute_key()) ++out.counts[*minute];
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned p = 1; p < parts; ++p) helpers.emplace_back(scan, p);
    scan(0);
    for (auto& h : helpers) h.join();
    // Parts in store order.
    std::size_t total = 0;
    for (const Part& part : results) total += part.found.size();
    found.reserve(total);
    for (Part& part : results) {
      for (LineRef ref : part.found) found.push_back(ref);
      for (const auto& [minute, count] : part.counts) counts[minute] += count;
    }
  }
  search_svc_->write()->activate(*slot, search, std::move(found), std::move(counts));
}

std::size_t Collector::run_batch() {
  batch_.clear();
  const std::size_t taken = channel_->receive_batch(batch_, kMaxBatch);
  if (taken == 0) return 0;
  release_slots();
  refresh_matcher();
  bool stop = false;
  for (auto& msg : batch_) {
    if (auto* line = std::get_if<LineMsg>(&msg)) {
      take_line(*line);
    } else if (auto* event = std::get_if<EventMsg>(&msg)) {
      take_event(*event);
    } else if (auto* lines = std::get_if<LinesMsg>(&msg)) {
      take_lines(*lines);
    } else if (auto* added = std::get_if<SearchAdded>(&msg)) {
      process_search_added(added->search);
      refresh_matcher();
    } else {
      stop = true;
      break;
    }
  }
  // One merge per batch instead of one insert per line.
  commit_pending();
  batch_.clear();
  if (stop) {
    LOG_INFO(kCollectorLog, "Closing stream");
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
        if (ended() || (taken < kMaxBatch && channel_->size() < backlog_threshold_)) break;
        if (Clock::now() - last_repaint >= kDrainRepaintInterval) {
          if (request_repaint_) request_repaint_();
          last_repaint = Clock::now();
          unpainted = false;
        }
      }
      if (unpainted) {
        if (request_repaint_) request_repaint_();
        LOG_DEBUG(kCollectorLog, "Stored lines: {}", store_->read()->size());
      }
      // The raw lines of a big backlog passed through the heap once (on the
      // threads that read them) and are freed now; hand their pages back
      // instead of keeping them resident: every kTrimAfterLines, and once the
      // backlog is gone.
      untrimmed_ += drained;
      if (untrimmed_ >= kTrimAfterLines || (untrimmed_ >= kMaxBatch && channel_->size() == 0)) {
        ::malloc_trim(0);
        untrimmed_ = 0;
      }
      // A history or a file stored: the last huge page of lines is handed back
      // but for what they use (up to 2 MiB a tab). Not after every trickle: the
      // rest of that block then costs a fault every 4 KiB.
      unreleased_ += drained;
      if (unreleased_ >= kTrimAfterLines && channel_->size() == 0) {
        arena_->release_unused();
        unreleased_ = 0;
      }
    }
    // A wake that came while this drain was finishing found it busy: look again.
    if (ended() || channel_->size() < backlog_threshold_) return !ended();
  }
}

void spawn_collector(Runtime& runtime, std::shared_ptr<Collector> collector,
                     std::chrono::steady_clock::duration period, std::size_t backlog) {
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
  collector->backlog_threshold_ = std::max<std::size_t>(backlog, 1);
  collector->channel_->on_backlog(collector->backlog_threshold_, [&runtime, weak, slot, finish] {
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
