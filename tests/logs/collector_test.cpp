#include "logs/collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "logs/search_svc.h"
#include "logs/terminal_text.h"
#include "platform/diagnostic_log.h"
#include "support/eventually.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A stream's collector without its runtime: ticks are driven by the test.
class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() {
    channel = std::make_shared<WorkerChannel>(kChannelCapacity);
    store = std::make_shared<LogStore>();
    auto errors = make_search(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)", "Errors",
                              Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4());
    svc =
        std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{*errors});
    collector = std::make_shared<Collector>(channel, store, svc, [this] { ++repaints; });
  }

  void send(std::string line, const LogSource* from = nullptr) {
    WorkerMsg msg{LineMsg{from ? from : source, std::move(line)}};
    ASSERT_EQ(channel->try_send(msg), WorkerChannel::TrySend::Sent);
  }
  static std::string at(int second, std::string_view text) {
    return fmt::format("2024-03-01T{:02}:{:02}:{:02}.000000000Z {}", second / 3600,
                       second / 60 % 60, second % 60, text);
  }
  std::shared_ptr<Search> searched(std::string_view pattern) {
    auto s = make_search(pattern, "s", Rgba{}, kSearchIcon, random_uuid_v4());
    EXPECT_TRUE(svc->write()->add_search(*s));
    return *s;
  }
  std::vector<std::string> contents(const LogLines& lines) {
    std::vector<std::string> out;
    for (const auto* l : lines) out.emplace_back(l->content());
    return out;
  }

  std::shared_ptr<WorkerChannel> channel;
  std::shared_ptr<LogStore> store;
  SharedSearchSvc svc;
  std::shared_ptr<Collector> collector;
  std::atomic<int> repaints{0};  // the collector may run on the runtime's threads
  const LogSource* source = intern_log_source("p", "c");
};

TEST_F(CollectorTest, NewLinesAreMatchedOnTheirContent) {
  const auto errors = svc->read()->searches[0];
  // Anchored at the start of the content: the time prefix is no part of it.
  auto stamp = searched(R"(^a request)");
  collector->tick();
  send(at(1, "a request failed here"));
  send(at(2, "all fine"));
  send("unparsed line with error inside");
  send(at(61, "a fatal crash"));
  collector->tick();

  // Lock order: the store before the search service.
  auto lines = store->read();
  const std::int64_t minute0 = *(*lines)[0]->minute_key();
  auto s = svc->read();
  ASSERT_EQ(s->searches.size(), 2u);
  EXPECT_EQ(contents(s->matches.at(errors->id)),
            (std::vector<std::string>{"a request failed here", "unparsed line with error inside",
                                      "a fatal crash"}));
  EXPECT_EQ(contents(s->matches.at(stamp->id)),
            (std::vector<std::string>{"a request failed here"}));
  // The unparsed line matches but counts in no minute.
  EXPECT_EQ(s->histograms.at(errors->id),
            (std::map<std::int64_t, std::uint32_t>{{minute0, 1}, {minute0 + 60, 1}}));
  EXPECT_EQ(s->minutes, (std::set<std::int64_t>{minute0, minute0 + 60}));
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_EQ((*lines)[0]->matches().size(), 2u);
  EXPECT_FALSE((*lines)[1]->has_matches());
  EXPECT_EQ((*lines)[2]->matches(), (std::vector<std::shared_ptr<Search>>{errors}));
}

// A view that keeps what it draws from the counts sees every change through
// counts_generation, also a count in a minute it already knows.
TEST_F(CollectorTest, EveryChangeOfTheCountsBumpsTheirGeneration) {
  auto generation = [&] { return svc->read()->counts_generation; };
  send(at(1, "a request failed here"));
  collector->tick();
  const auto first = generation();
  EXPECT_GT(first, 0u);
  send(at(2, "another request failed here"));  // same minute, same search
  collector->tick();
  const auto second = generation();
  EXPECT_GT(second, first);
  send(at(3, "all fine"));  // no match in a known minute: nothing changed
  collector->tick();
  EXPECT_EQ(generation(), second);

  auto fine = searched("fine");  // its counts arrive at once
  collector->tick();
  const auto third = generation();
  EXPECT_GT(third, second);
  svc->write()->remove_search(*fine);
  EXPECT_GT(generation(), third);
}

// Lifecycle rows sit in time order among the lines but are no log text: no
// search matches them, they count in no minute, and the continuation line
// after one still takes the key of the log line before it.
TEST_F(CollectorTest, EventRowsAreStoredInTimeOrderButNeverMatchedNorCounted) {
  const auto errors = svc->read()->searches[0];
  send(at(1, "a request failed here"));
  send(at(130, "a fatal crash"));
  const std::int64_t event_nanos = 1'709'251'260'000'000'000;  // 2024-03-01T00:01:00Z
  WorkerMsg event{EventMsg{source, event_nanos, "p/c restarted: Error failed, exit code 1"}};
  ASSERT_EQ(channel->try_send(event), WorkerChannel::TrySend::Sent);
  send("\tat continuation error");
  collector->tick();
  const std::uint64_t counts = svc->read()->counts_generation;
  auto added = searched("restarted");
  collector->tick();

  auto lines = store->read();
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_TRUE((*lines)[1]->is_event());
  EXPECT_EQ((*lines)[1]->content(), "p/c restarted: Error failed, exit code 1");
  EXPECT_EQ((*lines)[1]->time_nanos(), event_nanos);
  EXPECT_FALSE((*lines)[1]->has_matches());
  EXPECT_EQ((*lines)[1]->level(), LineLevel::None);
  EXPECT_FALSE((*lines)[0]->is_event());
  EXPECT_EQ((*lines)[3]->content(), "\tat continuation error");
  EXPECT_EQ((*lines)[3]->time_nanos(), (*lines)[2]->time_nanos());
  auto s = svc->read();
  // The row's " Error " would match the default search; the two log lines do.
  EXPECT_EQ(contents(s->matches.at(errors->id)),
            (std::vector<std::string>{"a request failed here", "a fatal crash"}));
  EXPECT_TRUE(s->matches.at(added->id).empty());
  EXPECT_TRUE(s->histograms.at(added->id).empty());
  const std::int64_t minute0 = *(*lines)[0]->minute_key();
  EXPECT_EQ(s->minutes, (std::set<std::int64_t>{minute0, minute0 + 120}));
  EXPECT_GT(counts, 0u);
}

// Every search sees a line's text as the Content column shows it, whether it
// existed when the line came or was added afterwards: 48 lines, 7 with error,
// fatal or failed as a word, of which the default "Errors" search (white space
// around the word) finds the three whose shown text has it so, a coloured one
// among them. The coloured line's shown text, searched for as a literal (what
// "Search for this text" asks), finds it too.
TEST_F(CollectorTest, SearchesSeeTheShownTextWhenTheyComeBeforeOrAfterTheLines) {
  const std::vector<std::string> flagged = {
      "ERROR connection refused", "FATAL out of memory", "failed to open /data",
      "job 3 failed twice",       "got an error here",   "disk \x1b[1;31mERROR\x1b[0m full",
      "Error: quota exceeded"};
  const std::vector<std::string> expected = {"job 3 failed twice", "got an error here",
                                             "disk \x1b[1;31mERROR\x1b[0m full"};
  auto coloured = searched(RE2::QuoteMeta(strip_escapes(flagged[5])));
  collector->tick();
  for (int i = 0; i < 48; ++i)
    send(at(i, i % 7 == 3 ? flagged[i / 7] : fmt::format("request {} handled", i)));
  collector->tick();
  const auto errors = svc->read()->searches[0];
  auto errors_later = searched(errors->pattern());
  auto coloured_later = searched(RE2::QuoteMeta(strip_escapes(flagged[5])));
  collector->tick();
  ASSERT_EQ(store->read()->size(), 48u);
  auto s = svc->read();
  EXPECT_EQ(contents(s->matches.at(errors->id)), expected);
  EXPECT_EQ(contents(s->matches.at(errors_later->id)), expected);
  EXPECT_EQ(contents(s->matches.at(coloured->id)), std::vector<std::string>{flagged[5]});
  EXPECT_EQ(contents(s->matches.at(coloured_later->id)), std::vector<std::string>{flagged[5]});
}

TEST_F(CollectorTest, AddedSearchScansContentInStoreOrderThenAppendsArrivals) {
  // Out-of-order arrival: the store sorts them, the match list follows store order.
  for (int i = 0; i < 10000; ++i) send(at((i * 7919) % 10000, fmt::format("line {} tick", i)));
  while (channel->size() > 0) collector->tick();
  ASSERT_EQ(store->read()->size(), 10000u);

  auto anchored = searched("^line [0-9]*7 tick$");
  collector->tick();
  send(at(0, "line 18 tick"));  // older than most, arrives last, no match
  collector->tick();

  {
    auto s = svc->read();
    const auto& found = s->matches.at(anchored->id);
    ASSERT_EQ(found.size(), 1000u);
    for (std::size_t i = 1; i < found.size(); ++i)
      ASSERT_LT(*found[i - 1]->time_nanos(), *found[i]->time_nanos());
    std::uint32_t counted = 0;
    for (const auto& [minute, n] : s->histograms.at(anchored->id)) counted += n;
    EXPECT_EQ(counted, 1000u);
    EXPECT_EQ(found.front()->matches().back(), anchored);
  }

  auto plain = searched("tick");
  collector->tick();
  send(at(0, "late tick"));
  collector->tick();
  const auto& all = svc->read()->matches.at(plain->id);
  ASSERT_EQ(all.size(), 10002u);
  EXPECT_EQ(all.back()->content(), "late tick");  // appended, not re-sorted
}

// A store big enough to be scanned in parts: the list still comes out in store
// order, with every matching line once.
TEST_F(CollectorTest, AddedSearchOverALargeStoreFindsEveryLineInStoreOrder) {
  const int count = static_cast<int>(Collector::kParallelScanLines) + 3000;
  for (int i = 0; i < count; ++i) {
    send(at((i * 7919) % 86'400, fmt::format("line {} tick", i)));
    if (channel->size() >= kMaxBatch) collector->tick();
  }
  while (channel->size() > 0) collector->tick();
  auto search = searched("[0-9]*3 tick");
  collector->tick();
  auto lines = store->read();
  ASSERT_EQ(lines->size(), static_cast<std::size_t>(count));
  auto s = svc->read();
  const LogLines& found = s->matches.at(search->id);
  const MatchMask bit = MatchMask{1} << *s->slot_of(search->id);
  std::vector<LineRef> expected;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const bool matches = (*lines)[i]->content().ends_with("3 tick");
    EXPECT_EQ(((*lines)[i]->match_mask() & bit) != 0, matches);
    if (matches) expected.push_back(lines->ref(i));
  }
  EXPECT_EQ(found.refs(), expected);
  std::uint32_t counted = 0;
  for (const auto& [minute, n] : s->histograms.at(search->id)) counted += n;
  EXPECT_EQ(counted, expected.size());
}

TEST_F(CollectorTest, EditKeepsIdentityAndTheOldHighlightFades) {
  send(at(1, "alpha"));
  send(at(2, "beta"));
  collector->tick();
  auto old_search = searched("alpha");
  collector->tick();
  const Uuid id = old_search->id;
  ASSERT_TRUE((*store->read())[0]->has_matches());
  const auto minutes_before = svc->read()->minutes;

  {  // the findings window's edit
    auto style = old_search->style.read();
    auto s = svc->write();
    ASSERT_TRUE(s->search(id, style->name, "beta", style->color));
    s->remove_search(*old_search);
    EXPECT_TRUE(s->searches.size() == 1 && !s->histograms.contains(id) && !s->matches.contains(id));
    EXPECT_EQ(s->minutes, minutes_before);
  }
  collector->tick();
  {
    auto s = svc->read();
    ASSERT_EQ(s->searches.size(), 2u);
    EXPECT_EQ(s->searches[1]->id, id);
    EXPECT_EQ(s->searches[1]->pattern(), "beta");
    EXPECT_EQ(contents(s->matches.at(id)), (std::vector<std::string>{"beta"}));
  }
  // The old search's marks faded at its removal, while it is still held.
  EXPECT_FALSE((*store->read())[0]->has_matches());
  EXPECT_EQ((*store->read())[0]->match_mask(), 0u);
  EXPECT_TRUE((*store->read())[1]->has_matches());

  // A removed search is not brought back by lines that matched it in flight.
  auto doomed = svc->read()->searches[1];
  send(at(3, "beta again"));
  svc->write()->remove_search(*doomed);
  collector->tick();
  EXPECT_FALSE(svc->read()->matches.contains(id));
  EXPECT_FALSE(svc->read()->histograms.contains(id));
  auto lines = store->read();
  for (const auto* l : *lines) EXPECT_FALSE(l->has_matches()) << l->content();
}

// A removed search's slot goes to a new search only with its bits cleared.
TEST_F(CollectorTest, AFreedSlotIsClearedBeforeItIsGivenOutAgain) {
  send(at(1, "alpha"));
  send(at(2, "beta"));
  collector->tick();
  auto alpha = searched("alpha");
  collector->tick();
  const auto alpha_slot = svc->read()->slot_of(alpha->id);
  ASSERT_TRUE(alpha_slot);
  EXPECT_EQ((*store->read())[0]->match_mask(), MatchMask{1} << *alpha_slot);
  svc->write()->remove_search(*alpha);
  auto gamma = searched("gamma");  // matches nothing stored
  collector->tick();
  EXPECT_EQ(svc->read()->slot_of(gamma->id), alpha_slot);
  EXPECT_EQ((*store->read())[0]->match_mask(), 0u);
  EXPECT_TRUE((*store->read())[0]->matches().empty());
  EXPECT_TRUE(svc->read()->matches.at(gamma->id).empty());
  EXPECT_EQ(svc->read()->search_in_slot(*alpha_slot), gamma);
}

// At most kSearchSlots searches at once, the refusal told to the caller; an
// edit (same id) at the limit still works.
TEST_F(CollectorTest, AtMostAllSlotsOfSearchesAndAnEditAtTheLimitStillWorks) {
  send(at(1, "s7x s30x"));
  collector->tick();
  std::vector<std::shared_ptr<Search>> added;
  for (unsigned i = 1; i < kSearchSlots; ++i) added.push_back(searched(fmt::format("s{}x", i)));
  // Queued, not yet taken: they count already.
  auto extra = *make_search("one too many", "s", Rgba{}, kSearchIcon, random_uuid_v4());
  auto refused = svc->write()->add_search(extra);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("at most 32 searches"), std::string::npos);
  collector->tick();
  ASSERT_EQ(svc->read()->searches.size(), kSearchSlots);
  EXPECT_EQ(contents(svc->read()->matches.at(added[6]->id)), std::vector<std::string>{"s7x s30x"});
  EXPECT_EQ((*store->read())[0]->matches().size(), 2u);

  {  // the findings window's edit of "s7x" into "s30x"
    auto s = svc->write();
    ASSERT_TRUE(s->search(added[6]->id, "s", "s30x", std::nullopt));
    s->remove_search(*added[6]);
  }
  collector->tick();
  EXPECT_EQ(svc->read()->searches.size(), kSearchSlots);
  EXPECT_EQ(svc->read()->searches.back()->pattern(), "s30x");
  EXPECT_EQ((*store->read())[0]->matches().size(), 2u);  // s30x twice

  svc->write()->remove_search(*added[0]);
  EXPECT_TRUE(svc->write()->add_search(extra));
  collector->tick();
  EXPECT_TRUE(svc->read()->slot_of(extra->id));
}

// Lifecycle rows go into the store in time order and into nothing else.
TEST_F(CollectorTest, EventsAreStoredInTimeOrderButNeitherMatchedNorCounted) {
  send(at(1, "a request failed here"));
  send(at(3, "later"));
  WorkerMsg event{EventMsg{source, split_log_line(at(2, ""))->time_nanos,
                           "web-1 restarted: failed with exit code 1"}};
  ASSERT_EQ(channel->try_send(event), WorkerChannel::TrySend::Sent);
  const auto counts = svc->read()->counts_generation;
  collector->tick();
  auto lines = store->read();
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_TRUE((*lines)[1]->is_event());
  EXPECT_EQ((*lines)[1]->match_mask(), 0u);
  auto s = svc->read();
  EXPECT_GT(s->counts_generation, counts);
  EXPECT_EQ(s->matches.at(s->searches[0]->id).size(), 1u);
  std::uint32_t counted = 0;
  for (const auto& [minute, n] : s->histograms.at(s->searches[0]->id)) counted += n;
  EXPECT_EQ(counted, 1u);
}

// Searches come and go while lines stream in: afterwards every line's bits
// name active searches only, and each search's list holds exactly the lines
// with its bit.
TEST_F(CollectorTest, MatchBitsAndListsAgreeWhileSearchesComeAndGo) {
  Runtime rt(Runtime::Options{.workers = 2});
  spawn_collector(rt, collector, 1ms);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (int i = 0; feeding; ++i) {
      WorkerMsg msg{LineMsg{source, at(i % 3600, fmt::format("tick {} tock {}", i % 7, i))}};
      if (channel->send_blocking(std::move(msg))) std::this_thread::sleep_for(20us);
    }
  });
  for (int round = 0; round < 60; ++round) {
    auto s = searched(fmt::format("tick {}", round % 7));
    std::this_thread::sleep_for(2ms);
    if (round % 3 != 2) {
      eventually([&] { return svc->read()->slot_of(s->id).has_value(); });
      svc->write()->remove_search(*s);
    }
  }
  feeding = false;
  feeder.join();
  eventually([&] { return channel->size() == 0; });
  searched("quiet");  // a last add: the collector has cleared every freed slot after it
  eventually([&] { return svc->read()->searches.size() >= 22; });
  ASSERT_TRUE(svc->read()->stop());
  eventually([&] { return collector->ended(); });
  ASSERT_TRUE(collector->ended());

  auto lines = store->read();
  auto s = svc->read();
  ASSERT_EQ(s->searches.size(), 22u);  // errors, 20 kept, "quiet"
  MatchMask active = 0;
  for (const auto& search : s->searches) active |= MatchMask{1} << *s->slot_of(search->id);
  std::map<unsigned, std::set<const LogData*>> by_bit;
  for (const auto* l : *lines) {
    ASSERT_EQ(l->match_mask() & ~active, 0u) << l->content();
    for (MatchMask m = l->match_mask(); m; m &= m - 1) by_bit[__builtin_ctz(m)].insert(l);
  }
  for (const auto& search : s->searches) {
    const unsigned slot = *s->slot_of(search->id);
    const auto& found = s->matches.at(search->id);
    std::set<const LogData*> listed(found.begin(), found.end());
    EXPECT_EQ(listed.size(), found.size());
    EXPECT_EQ(listed, by_bit[slot]) << search->pattern();
  }
}

TEST_F(CollectorTest, BatchesOfAtMost5000OneRepaintEachAndStopEndsIt) {
  for (int i = 0; i < 12000; ++i) send(at(i % 3600, "x"));
  EXPECT_TRUE(collector->tick());
  EXPECT_EQ(store->read()->size(), 5000u);
  EXPECT_EQ(repaints, 1);
  EXPECT_TRUE(collector->tick());
  EXPECT_TRUE(collector->tick());
  EXPECT_EQ(store->read()->size(), 12000u);
  EXPECT_EQ(repaints, 3);
  EXPECT_TRUE(collector->tick());  // nothing queued: no repaint
  EXPECT_EQ(repaints, 3);

  ScopedLogCapture capture;
  send(at(0, "before stop"));
  ASSERT_TRUE(svc->read()->stop());
  send(at(0, "after stop"));
  EXPECT_FALSE(collector->tick());
  EXPECT_EQ(store->read()->size(), 12001u);
  EXPECT_EQ(capture.count(LogLevel::Info, "tarnwick::kube_svc", "Closing stream"), 1u);
  auto s = make_search("x", "late", Rgba{}, kSearchIcon, random_uuid_v4());
  EXPECT_FALSE(svc->read()->add_search(*s));
  EXPECT_FALSE(svc->read()->stop());
  EXPECT_FALSE(collector->tick());
}

TEST_F(CollectorTest, ABacklogIsTakenAtOnceATrickleWaitsForTheTick) {
  Runtime rt(Runtime::Options{.workers = 2});
  send(at(0, "first"));
  // After its immediate first tick the timer stays away for the whole test.
  spawn_collector(rt, collector, 1h);
  eventually([&] { return !store->read()->empty(); });
  ASSERT_EQ(store->read()->size(), 1u);
  for (int i = 0; i < 4999; ++i) send(at(1, "trickle"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(store->read()->size(), 1u);
  send(at(2, "the 5000th queued"));
  eventually([&] { return store->read()->size() >= 5001; });
  EXPECT_EQ(store->read()->size(), 5001u);
  // The repaint follows the store's update.
  eventually([&] { return repaints >= 2; });
  EXPECT_GE(repaints, 2);
  ASSERT_TRUE(svc->read()->stop());
  // The stop and 4999 lines make the next backlog, which ends the collector.
  send(at(3, "the next backlog ends it"));
  for (int i = 0; i < 4998; ++i) send(at(3, "x"));
  std::weak_ptr<Collector> weak = collector;
  collector.reset();
  eventually([&] { return weak.expired(); });
  EXPECT_TRUE(weak.expired());
}

TEST_F(CollectorTest, RunsOnTheRuntimeAndLetsGoOfItsTimerOnStop) {
  std::weak_ptr<Collector> weak = collector;
  {
    Runtime rt(Runtime::Options{.workers = 2});
    send(at(0, "one"));
    spawn_collector(rt, std::move(collector));
    // The first tick is immediate; wait for it without depending on the period.
    eventually([&] { return !store->read()->empty(); });
    EXPECT_EQ(store->read()->size(), 1u);
    ASSERT_TRUE(svc->read()->stop());
    eventually([&] { return weak.expired(); });
    EXPECT_TRUE(weak.expired());  // timer cancelled, collector released
  }
}

}  // namespace
}  // namespace tarnwick
