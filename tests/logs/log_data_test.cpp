/*
 * Checks how raw log lines become records and how those records are ordered, stored and kept
 * alive. Parsing splits a line into a nanosecond key and its content, and hands a stream's last
 * key on to lines without a readable time. An arena holds the records and gives out refs; a store
 * lists them by key, absent keys first and equal keys in arrival order. Single insertion and batch
 * merging are held against a stable sort and against each other. Later tests look at the arena's
 * blocks, its unused pages and content left in a mapped buffer.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "logs/log_data.h"

namespace tarnwick {
namespace {

const LogSource* src() {
  static auto s = intern_log_source("pod-a", "main");
  return s;
}

// Parses `raw` into a new line of `lines`.
const LogData& parsed(LogLines& lines, std::string_view raw, std::optional<std::int64_t>& last) {
  // `last` is both read and updated by the parser, so one variable must follow one stream through
  // all its calls. Callers keep the returned reference across later calls, which counts on a line
  // staying in place while `lines` grows.
  lines.push_back(parse_log_line(raw, src(), last));
  return *lines.back();
}

// Builds the expected key from calendar fields through std::chrono, independently of the parser
// under test. `frac` is in nanoseconds, so a fraction of .5 would be passed as 500000000.
std::int64_t nanos_of(int y, unsigned m, unsigned d, int hh, int mm, int ss, std::int64_t frac) {
  using namespace std::chrono;
  const auto date = sys_days(year(y) / month(m) / std::chrono::day(d));
  return (duration_cast<nanoseconds>(date.time_since_epoch()) + hours(hh) + minutes(mm) +
          seconds(ss) + nanoseconds(frac))
      .count();
}

TEST(LogDataParse, TimestampAndContent) {
  LogLines lines;
  std::optional<std::int64_t> last;
  const LogData& line = parsed(lines, "2023-05-01T10:00:00.123456789Z hello world", last);
  ASSERT_TRUE(line.timestamp());
  EXPECT_EQ(*line.time_nanos(), nanos_of(2023, 5, 1, 10, 0, 0, 123456789));
  EXPECT_EQ(line.timestamp()->time_since_epoch().count(), *line.time_nanos());
  EXPECT_EQ(line.content(), "hello world");
  EXPECT_EQ(line.pod(), "pod-a");
  EXPECT_EQ(line.container(), "main");
  // The parsed key is left in `last`, ready for a following line that has no time of its own.
  EXPECT_EQ(last, line.time_nanos());
  EXPECT_FALSE(line.has_matches());
  EXPECT_FALSE(line.is_event());
  // The high four bits of byte 6 hold a UUID's version; 4 means a random one.
  EXPECT_EQ(line.id().bytes[6] >> 4, 4);
  // The minute key is in seconds since the epoch. The line's time is within the first second of
  // its minute, so dropping the fraction already gives the start of the minute.
  EXPECT_EQ(*line.minute_key(), nanos_of(2023, 5, 1, 10, 0, 0, 0) / 1'000'000'000);

  // Nothing follows the separating space, yet the line still counts as parsed: it has a timestamp
  // and empty content.
  const LogData& empty = parsed(lines, "2023-05-01T10:00:01.000000000Z ", last);
  ASSERT_TRUE(empty.timestamp());
  EXPECT_EQ(empty.content(), "");
}

TEST(LogDataParse, UnparsedLinesBorrowTheStreamsLastKey) {
  LogLines lines;
  std::optional<std::int64_t> last;
  // With no earlier key in the stream there is nothing to borrow, so the key stays absent and the
  // whole raw line becomes the content.
  const LogData& first = parsed(lines, "no timestamp at all", last);
  EXPECT_FALSE(first.time_nanos());
  EXPECT_FALSE(first.timestamp());
  EXPECT_FALSE(first.minute_key());
  EXPECT_EQ(first.content(), "no timestamp at all");

  const LogData& stamped = parsed(lines, "2023-05-01T10:00:00.123456789Z a", last);
  // One digit too many makes the time unreadable. The line then takes the key of `stamped`, which
  // sorts it right behind that line, while timestamp() stays empty to show that the key is not its
  // own.
  const std::string ten = "2023-05-01T10:00:00.1234567890Z ten fraction digits";
  const LogData& unparsed = parsed(lines, ten, last);
  EXPECT_FALSE(unparsed.timestamp());
  EXPECT_EQ(unparsed.time_nanos(), stamped.time_nanos());
  EXPECT_EQ(unparsed.content(), ten);
  // Sharing a key must not mean sharing an identity.
  EXPECT_NE(unparsed.id(), stamped.id());
}

// The hand-written recogniser must give exactly what the pattern gives.
TEST(LogDataParse, HandRecogniserAgreesWithThePattern) {
  // Several cases put other bytes where the dot before the fraction stands, among them multi-byte
  // characters and malformed UTF-8. Their literals are split in two because a \x escape takes in
  // every hex digit that follows, so the digits of the fraction would otherwise become part of the
  // escape.
  const std::vector<std::string> lines = {
      "2023-05-01T10:00:00.123456789Z hello",
      "2023-05-01T10:00:00.123456789Z\thello",
      "2023-05-01T10:00:00.123456789Z\rhello",
      "2023-05-01T10:00:00.123456789Z\x0bhello",  // \v is not \s in RE2
      "2023-05-01T10:00:00.123456789Zhello",
      "2023-05-01T10:00:00.123456789Z ",
      "2023-05-01T10:00:00.123456789Z",
      "2023-05-01T10:00:00,123456789Z comma",
      "2023-05-01T10:00:00\xc3\xa9"
      "123456789Z two-byte separator",
      "2023-05-01T10:00:00\xe2\x82\xac"
      "123456789Z three-byte separator",
      "2023-05-01T10:00:00\xc3"
      "123456789Z invalid byte",
      "2023-05-01T10:00:00\xff"
      "123456789Z invalid byte",
      "2023-05-01T10:00:00\x80"
      "123456789Z lone continuation byte",
      "2023-05-01T10:00:00\xed\xa0\x80"
      "123456789Z surrogate",
      "2023-05-01T10:00:00\xe0\x80\x80"
      "123456789Z overlong",
      "2023-05-01T10:00:00\xc0\x80"
      "123456789Z overlong two",
      "2023-05-01T10:00:00\xf0\x80\x80\x80"
      "123456789Z overlong four",
      "2023-05-01T10:00:00\xf4\x90\x80\x80"
      "123456789Z above max",
      "2023-05-01T10:00:00\xf0\x9f\x98\x80"
      "123456789Z four-byte separator",
      "2023-05-01T10:00:00.1234567890Z ten digits",
      "2023-05-01T10:00:00.12345678Z eight digits",
      "2023-05-01T10:00:00.5Z trailing zeros dropped",
      "2023-05-01T10:00:00Z whole second",
      "2023-05-01T10:00:00.Z dot without digits",
      "2023-05-01T12:00:00.5+02:00 offset",
      "2023-05-01T12:00:00-24:00 offset out of range",
      "2023-05-01T12:00:00+0200 offset without colon",
      "prefix 2023-05-01T10:00:00.123456789Z unanchored",
      "x2023-05-01T10:00:00.123456789Z 2024-01-01T00:00:00.000000000Z first wins",
      "12023-05-01T10:00:00.123456789Z five-digit year",
      "2023-13-01T10:00:00.123456789Z bad month",
      "2023-02-29T10:00:00.123456789Z not a leap year",
      "2024-02-29T10:00:00.123456789Z leap year",
      "2023-05-01T24:00:00.123456789Z bad hour",
      "2023-05-01T23:59:60.123456789Z leap second",
      "2023-05-01T10:00:00.123456789z lower z",
      "2023-05-01t10:00:00.123456789Z lower t",
      "1600-01-01T00:00:00.000000000Z out of range",
      "2300-01-01T00:00:00.000000000Z out of range",
      "1970-01-01T00:00:00.000000000Z epoch",
      "1969-12-31T23:59:59.999999999Z before epoch",
      "2023-05-01T10:00:00.123456789Z \xe2\x9c\x94 unicode data \xef\xbf\xbd",
      "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"code\":404}",
      "",
      "2023-05-01T10:00:00\n123456789Z newline separator",
      "2023-05-01T10:00:00.123456789Z \nafter newline",
  };
  for (const auto& raw : lines) {
    SCOPED_TRACE(raw);
    const auto by_hand = split_log_line(raw);
    const auto by_re2 = split_log_line_with_pattern(raw);
    ASSERT_EQ(by_hand.has_value(), by_re2.has_value());
    if (by_hand) {
      EXPECT_EQ(by_hand->time_nanos, by_re2->time_nanos);
      // Comparing addresses as well as sizes shows that both results are views of the same stretch
      // of `raw`, which equal text alone would not prove.
      EXPECT_EQ(by_hand->content.data(), by_re2->content.data());
      EXPECT_EQ(by_hand->content.size(), by_re2->content.size());
    } else {
      EXPECT_EQ(by_hand.error(), by_re2.error());
    }
  }
  // Agreement would also hold if both recognisers were wrong in the same way, so a few results are
  // fixed outright. One nanosecond before the epoch must give -1.
  EXPECT_TRUE(split_log_line("2024-02-29T10:00:00.123456789Z x"));
  EXPECT_FALSE(split_log_line("2023-02-29T10:00:00.123456789Z x"));
  EXPECT_EQ(split_log_line("1969-12-31T23:59:59.999999999Z x")->time_nanos, -1);
}

TEST(LogDataCompare, AbsentKeysFirstAndNothingButTheKeyCounts) {
  LogLines lines;
  auto make = [&](std::optional<std::int64_t> key, std::string_view text) {
    lines.push_back(LogData::Fields{.time_nanos = key, .source = src(), .content = text});
    return lines.back();
  };
  // The texts run against the order of creation, so a comparison that fell back on content would
  // not report these two as equal.
  auto none1 = make(std::nullopt, "b"), none2 = make(std::nullopt, "a");
  auto five = make(5, "a"), five_b = make(5, "z"), six = make(6, "a");
  EXPECT_EQ(compare_log_data(*none1, *none2), std::strong_ordering::equal);
  EXPECT_EQ(compare_log_data(*none1, *five), std::strong_ordering::less);
  EXPECT_EQ(compare_log_data(*six, *none1), std::strong_ordering::greater);
  EXPECT_EQ(compare_log_data(*five, *five_b), std::strong_ordering::equal);
  EXPECT_EQ(compare_log_data(*five, *six), std::strong_ordering::less);
  auto negative = make(-5, "a");
  EXPECT_EQ(compare_log_data(*negative, *five), std::strong_ordering::less);
  // An absent key comes before negative ones too, so it cannot be treated as a key of zero.
  EXPECT_EQ(compare_log_data(*none1, *negative), std::strong_ordering::less);
}

TEST(LogDataMinuteKey, FloorsToTheMinuteAlsoBeforeTheEpoch) {
  EXPECT_EQ(minute_key_of(0), 0);
  EXPECT_EQ(minute_key_of(59'999'999'999), 0);
  EXPECT_EQ(minute_key_of(60'000'000'000), 60);
  // Plain integer division would round -1 towards zero and give minute 0; flooring puts it in the
  // minute that starts at -60 seconds.
  EXPECT_EQ(minute_key_of(-1), -60);
}

class LogStoreInsert : public ::testing::Test {
 protected:
  // Returns the position the line was given in the store. Appending to a deque leaves the earlier
  // strings where they are, so views of them stay valid while `texts_` grows.
  std::size_t insert(std::optional<std::int64_t> key, std::string text) {
    texts_.push_back(std::move(text));
    return insert_log_data(store_, {.time_nanos = key, .source = src(), .content = texts_.back()});
  }
  // Joins the contents in store order, so one string comparison checks the whole arrangement.
  std::string order() {
    std::string out;
    auto lines = store_.read();
    for (const auto& l : *lines) {
      if (!out.empty()) out += ",";
      out += l->content();
    }
    return out;
  }
  LogStore store_;
  std::deque<std::string> texts_;
};

TEST_F(LogStoreInsert, UpperBoundPositionKeepsArrivalOrderOfEqualKeys) {
  EXPECT_EQ(insert(10, "a10"), 0u);
  EXPECT_EQ(insert(20, "a20"), 1u);  // append
  EXPECT_EQ(insert(10, "b10"), 1u);  // equal to the first: after all tens
  EXPECT_EQ(insert(5, "a5"), 0u);    // older than everything
  // A line without a key goes ahead of a5, although it arrived after it.
  EXPECT_EQ(insert(std::nullopt, "n1"), 0u);
  EXPECT_EQ(insert(std::nullopt, "n2"), 1u);  // absent keys in arrival order too
  // The store holds n1,n2,a5,a10,b10,a20 at this point, so b20 is appended at 6. The next line,
  // c10, goes behind b10 at index 4 and so gets 5.
  EXPECT_EQ(insert(20, "b20"), 6u);
  EXPECT_EQ(insert(10, "c10"), 5u);
  EXPECT_EQ(order(), "n1,n2,a5,a10,b10,c10,a20,b20");
}

TEST_F(LogStoreInsert, MiddleInsertionsFromEveryPositionMatchAStableSort) {
  // Many lines with keys drawn from a small range force the binary search to
  // land inside runs of equal keys.
  std::vector<std::pair<std::int64_t, std::string>> expect;
  // A fixed seed and wrapping unsigned arithmetic give the same keys on every run. The key comes
  // from the upper bits because the low bits of such a generator repeat after short periods.
  std::uint32_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 1103515245u + 12345u;
    const std::int64_t key = (x >> 16) % 50;
    const std::string text = std::to_string(i);
    insert(key, text);
    expect.emplace_back(key, text);
  }
  // Comparing keys alone leaves equal keys in arrival order, which is the order the store has to
  // reproduce. The number in each text tells such lines apart.
  std::stable_sort(expect.begin(), expect.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto lines = store_.read();
  ASSERT_EQ(lines->size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) {
    ASSERT_EQ(*(*lines)[i]->time_nanos(), expect[i].first) << i;
    ASSERT_EQ((*lines)[i]->content(), expect[i].second) << i;
  }
}

TEST_F(LogStoreInsert, BatchMergesPlaceEveryLineWhereLineByLineInsertionWould) {
  // Batches of mixed sizes with keys from a small range (absent ones too), as
  // containers running apart and continuation lines produce them.
  // Both stores share one arena, so the same line is the same ref in both.
  LogStore merged(store_.read()->arena());
  std::uint32_t x = 777;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  for (int round = 0; round < 200; ++round) {
    std::vector<LineRef> batch;
    // Every third round makes a batch of 1 to 300 lines, the others 1 to 5, so both long merges
    // and near-single insertions into a growing store occur.
    const std::size_t size = 1 + (next() >> 16) % (round % 3 == 0 ? 300 : 5);
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint32_t k = (next() >> 16) % 60;
      // Three of the 60 possible values stand for an absent key, so about one line in twenty has
      // none.
      const std::optional<std::int64_t> key = k < 3 ? std::nullopt : std::optional<std::int64_t>(k);
      texts_.push_back(std::to_string(texts_.size()));
      // Adding to the arena creates the line without listing it in any store. The same ref can
      // then go into `store_` at once and into `merged` with its batch.
      const LineRef line = store_.read()->arena()->add(
          {.time_nanos = key, .source = src(), .content = texts_.back()});
      insert_log_data(store_, line);
      batch.push_back(line);
    }
    // The batch is passed in arrival order, unsorted, and must come back empty so that it can be
    // filled again.
    merge_log_batch(merged, batch);
    EXPECT_TRUE(batch.empty());
  }
  auto a = store_.read();
  auto b = merged.read();
  ASSERT_EQ(a->size(), b->size());
  // Refs identify single lines, so two lines with equal keys in swapped places would be noticed,
  // which comparing keys would miss.
  for (std::size_t i = 0; i < a->size(); ++i) ASSERT_EQ(a->ref(i), b->ref(i)) << i;
}

TEST(LineArena, LinesLiveAsLongAsAListOfThemAndKeepDistinctStableIds) {
  // Starts without an arena and gets its lines by assignment below. The store and the local arena
  // pointer go out of scope before `kept` is read.
  LogLines kept(nullptr);
  std::shared_ptr<const LogData> kept_line;
  std::set<Uuid> ids;
  std::vector<Uuid> first_ids;
  {
    auto store = std::make_shared<LogStore>();
    auto arena = store->read()->arena();
    std::vector<LineRef> batch;
    std::optional<std::int64_t> last;
    const std::string big(300'000, 'b');  // larger than a block's share: a block of its own
    for (int i = 0; i < 20'000; ++i) {
      const std::string raw =
          i == 500 ? "2024-01-01T00:00:00.000000000Z " + big
                   : fmt::format("2024-01-01T00:00:{:02}.000000000Z line {}", i % 60, i);
      batch.push_back(arena->add(parse_log_line(raw, src(), last)));
      // Inserting before earlier lines moves them in the store, not in the arena.
      if (i < 10) first_ids.push_back(arena->line(batch.back()).id());
    }
    merge_log_batch(*store, batch);
    auto lines = store->read();
    for (const auto* l : *lines) ids.insert(l->id());
    kept = *lines;
    kept_line = keep_line(store, (*lines)[lines->size() - 1]);
  }
  // A set drops duplicates, so a full count means that no two lines share an id.
  EXPECT_EQ(ids.size(), 20'000u);
  for (const Uuid& id : first_ids) EXPECT_TRUE(ids.contains(id));
  ASSERT_EQ(kept.size(), 20'000u);
  std::size_t huge = 0;
  for (const auto* l : kept) {
    // Going from a line to its ref and back through the arena must end at the same address, also
    // for the oversized line.
    EXPECT_EQ(l->arena().get(l->ref()), l);
    if (l->content().size() == 300'000u) ++huge;
  }
  EXPECT_EQ(huge, 1u);
  // Seconds repeat every 60 lines, so the highest key is second 59. The last index with that
  // second is 332 * 60 + 59 = 19979, not 19999, which falls on second 19.
  EXPECT_EQ(kept_line->content(), "line 19979");  // the last second's last line
  EXPECT_TRUE(ids.contains(kept_line->id()));
}

// A lifecycle row sorts by its time like a line, but counts as no line.
TEST(LineArena, EventsAreNoLogLines) {
  LogLines lines;
  // The fields ask for a match and the text begins with a level word; the checks below expect an
  // event to ignore both.
  lines.push_back(LogData::Fields{.time_nanos = 60'000'000'000,
                                  .has_timestamp = true,
                                  .source = src(),
                                  .content = "ERROR web-1 joined (deployment/web)",
                                  .event = true,
                                  .matches = 1});
  const LogData& event = *lines[0];
  EXPECT_TRUE(event.is_event());
  EXPECT_EQ(event.time_nanos(), 60'000'000'000);
  EXPECT_TRUE(event.timestamp());
  EXPECT_FALSE(event.minute_key());   // no count in the timeline's minutes
  EXPECT_EQ(event.match_mask(), 0u);  // never matched
  EXPECT_EQ(event.level(), LineLevel::None);
  EXPECT_EQ(event.content(), "ERROR web-1 joined (deployment/web)");
}

// Once a backlog is stored, the block being filled keeps only the pages its
// lines use; lines made there afterwards read back whole.
TEST(LineArena, UnusedPagesOfTheLastBlockGoBackAndFillAgain) {
  constexpr std::uintptr_t kPage = 4096;
  LogLines lines;
  auto add = [&](int i) {
    return lines.push_back(
        LogData::Fields{.time_nanos = std::int64_t{i} * 1'000'000'000,
                        .has_timestamp = true,
                        .source = src(),
                        .content = fmt::format("line {} {}", i, std::string(100, 'x'))});
  };
  for (int i = 0; i < 1000; ++i) add(i);
  const auto end_of = [](const LogData* line) {
    return reinterpret_cast<std::uintptr_t>(line->content().data() + line->content().size());
  };
  // Rounds the end of the newest line's text up to a page boundary: an end at 0x5001 gives 0x6000,
  // while 0x5000 stays. The page holding the last used byte is thus left out of the check.
  const std::uintptr_t used_end = (end_of(lines.back()) + kPage - 1) & ~(kPage - 1);
  // Setting all low bits of an address gives the last byte of its block, and one more gives the
  // end. This works because blocks start at multiples of kBlockBytes, a power of two.
  const std::uintptr_t block_end =
      (reinterpret_cast<std::uintptr_t>(lines.back()) | (LineArena::kBlockBytes - 1)) + 1;
  // Without a free page behind the text there would be nothing to examine.
  ASSERT_LT(used_end, block_end);
  lines.arena()->release_unused();

  std::vector<unsigned char> resident((block_end - used_end) / kPage);
  // mincore needs a page-aligned start and writes one byte per page, whose lowest bit tells
  // whether the page is in memory.
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(used_end), block_end - used_end, resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }),
            0);
  // New lines go on into the released pages. Reading all 3000 back shows that neither the older
  // text nor the new was lost.
  for (int i = 1000; i < 3000; ++i) add(i);
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(lines[static_cast<std::size_t>(i)]->content(),
              fmt::format("line {} {}", i, std::string(100, 'x')));
}

// Blocks made ready by another thread are filled before any new one, only
// as many as asked are kept ready, and those left over go.
TEST(LineArena, PreparedBlocksAreFilledFirst) {
  LogLines lines;
  const auto arena = lines.arena();
  // The argument is the number of blocks to keep ready: a call succeeds while fewer are waiting
  // and returns false once that many are.
  ASSERT_TRUE(arena->prepare_block(2));
  ASSERT_TRUE(arena->prepare_block(2));
  EXPECT_FALSE(arena->prepare_block(2));
  const std::string content(1000, 'x');
  std::size_t blocks = 0;
  // Adds lines until two blocks are in use. This relies on reserved_bytes() leaving out blocks
  // that are merely prepared; otherwise the loop would stop after the first line.
  for (int i = 0; blocks < 2; ++i) {
    lines.push_back(LogData::Fields{
        .time_nanos = std::int64_t{i}, .has_timestamp = true, .source = src(), .content = content});
    blocks = arena->reserved_bytes() / LineArena::kBlockBytes;
  }
  // The two blocks in use are the prepared ones: room for two again.
  EXPECT_TRUE(arena->prepare_block(2));
  EXPECT_TRUE(arena->prepare_block(2));
  EXPECT_FALSE(arena->prepare_block(2));
  arena->drop_prepared();
  // Asking for one ready block succeeds only if none is left, so this shows that both prepared
  // blocks were dropped.
  EXPECT_TRUE(arena->prepare_block(1));
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i]->content(), content);
}

// Content that stays in a buffer of its source (a mapped file): the line holds
// an offset, the arena keeps the buffer's owner alive.
TEST(LineArena, MappedContentIsReadFromTheSourcesBuffer) {
  auto buffer = std::make_shared<std::string>("first line\nWARN second line\nthird");
  // Watches the buffer without owning it, which lets the test see when the last owner lets go.
  std::weak_ptr<std::string> watch = buffer;
  const LogSource* file = intern_log_source("app.log", "", "/var/log/app.log");
  {
    LogStore store;
    auto arena = store.read()->arena();
    const std::uint32_t mapped = arena->add_mapped_source(file, buffer, *buffer);
    // From here on the arena's share is what keeps the buffer alive.
    buffer.reset();
    EXPECT_FALSE(watch.expired());
    struct Case {
      std::uint64_t offset;
      std::uint32_t length;
      std::string_view content;  // empty with `refused`
      bool refused;
    };
    // The buffer has 33 bytes. Offset 33 with length 0 is an empty line at the very end and is
    // accepted; 28 + 6 = 34 runs past it, and offset 34 is refused even with length 0. The offset
    // of 2^40 would turn into a valid 0 if it were cut to 32 bits.
    for (const Case& c :
         {Case{0, 10, "first line", false}, Case{11, 16, "WARN second line", false},
          Case{28, 5, "third", false}, Case{33, 0, "", false}, Case{28, 6, "", true},
          Case{34, 0, "", true}, Case{std::uint64_t{1} << 40, 0, "", true}}) {
      SCOPED_TRACE(c.offset);
      // No source is set here: the line gets it from the registered buffer, as the check of
      // source() below shows.
      LogData::Fields f{.time_nanos = 1, .has_timestamp = true};
      f.mapped = MappedContent{mapped, c.offset, c.length};
      const LineRef ref = arena->add(f);
      if (c.refused) {
        EXPECT_EQ(ref, kNoLine);
        continue;
      }
      ASSERT_NE(ref, kNoLine);
      insert_log_data(store, ref);
      const LogData& line = arena->line(ref);
      EXPECT_EQ(line.content(), c.content);
      EXPECT_EQ(line.content().data(), watch.lock()->data() + c.offset);  // not copied
      EXPECT_EQ(&line.source(), file);
      EXPECT_EQ(line.source().origin, "/var/log/app.log");
    }
    // All accepted lines have key 1, so they stand in arrival order and index 1 is the WARN line.
    // Its level is found in the mapped text.
    EXPECT_EQ((*store.read())[1]->level(), LineLevel::Warn);
    // A buffer that moved is registered anew; earlier lines keep the old one.
    auto moved = std::make_shared<std::string>("xfirst line");
    // Registering the same source again gives a number bound to the new buffer. Offset 1 skips the
    // leading x there, while the first line still points into the old buffer.
    const std::uint32_t again = arena->add_mapped_source(file, moved, *moved);
    LogData::Fields f{.time_nanos = 2};
    f.mapped = MappedContent{again, 1, 10};
    EXPECT_EQ(arena->line(arena->add(f)).content(), "first line");
    EXPECT_EQ((*store.read())[0]->content().data(), watch.lock()->data());
  }
  // Lines, store and arena are gone with the scope, so nothing may hold on to the buffer any
  // longer.
  EXPECT_TRUE(watch.expired());
}

TEST(LogStoreConcurrency, ReadersSeeAnOrderedStoreWhileTheCollectorInserts) {
  LogStore store;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      auto lines = store.read();
      // Checks each neighbouring pair on every pass. A failed ASSERT returns from the lambda,
      // which ends the reader's loop.
      for (std::size_t i = 1; i < lines->size(); ++i)
        ASSERT_TRUE(compare_log_data(*(*lines)[i - 1], *(*lines)[i]) <= 0);
    }
  });
  const std::string text = "x";
  for (int i = 0; i < 3000; ++i) {
    // Every seventh key is halved and lands among earlier lines, as 700 becomes 350; the others
    // are appended. The reader therefore meets insertions in the middle as well as at the end.
    const std::int64_t key = (i % 7 == 0) ? i / 2 : i;
    insert_log_data(store, {.time_nanos = key, .source = src(), .content = text});
  }
  // Must come before the join, since the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_EQ(store.read()->size(), 3000u);
}

}  // namespace
}  // namespace tarnwick
