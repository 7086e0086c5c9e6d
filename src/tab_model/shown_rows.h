#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "logs/log_data.h"
#include "tab_model/row_filter.h"

namespace tarnwick {

// The rows a filtered table shows over a line store: shown lines in store
// order and, with show-only searches, a separator row wherever lines are
// hidden between two shown runs (and after the last). Kept up to date as
// lines are merged in: an update goes over the lines from the first one that
// moved (a checkpoint every kBlock lines tells where that is) and judges only
// the new ones: lines are only ever inserted, so the lines it saw there keep
// their order, and the verdicts of the last kRecentLines lines are kept to
// recognise them by.
//
// Memory: two bits per stored line, a few bytes per kBlock lines, four bytes
// per separator (at most one per two lines) and nine bytes per recent line
// (at most a sixteenth of the store): under 4 bytes a line.
class ShownRows {
 public:
  struct Row {
    // Store position of the line; for a separator, of the first line after it
    // (the store's size for the one at the end).
    std::size_t line = 0;
    // Lines the separator stands for; 0 for a line row.
    std::size_t hidden = 0;
    bool separator() const { return hidden != 0; }
    bool operator==(const Row&) const = default;
  };

  // Brings the index up to date with `lines` (read-locked by the caller) and
  // `filter`. A different filter, or another store, starts over and drops the
  // lines revealed by hand; opened separators stay open through a change to
  // another filter with show-only searches over the same store. At most
  // `budget` lines are judged; returns true when every line is.
  bool update(const LogLines& lines, const RowFilter& filter,
              std::size_t budget = std::numeric_limits<std::size_t>::max());
  // Forgets everything (no filter).
  void reset();

  const RowFilter& filter() const { return filter_; }
  // Changes when the rows are made anew: another filter or store, a separator
  // opened, a line revealed. Not when lines merge in.
  std::uint64_t generation() const { return generation_; }
  // Every line of the store has been judged.
  bool complete() const { return store_size_ == scanned_; }
  // Share of the store judged, 0 to 1.
  double progress() const;
  // Lines the last update went over, against the caller's budget.
  std::size_t last_judged() const { return last_judged_; }

  // Rows to draw, separators included.
  std::size_t row_count() const;
  // Lines among them.
  std::size_t shown_lines() const { return rows_ - gap_sizes_.size(); }
  Row row(std::size_t index) const;
  // `count` rows from `first` (fewer at the end) into `out`, replacing its contents.
  void rows(std::size_t first, std::size_t count, std::vector<Row>& out) const;
  // The row of the line at store position `line`, when it is shown.
  std::optional<std::size_t> row_of_line(std::size_t line) const;
  // The first row that is, or stands before, a line at `line` or later.
  std::size_t row_at_or_after(std::size_t line) const;
  // Store position of the first shown line at `line` or later.
  std::optional<std::size_t> next_shown(std::size_t line) const;
  // Store position of the last shown line before `line`.
  std::optional<std::size_t> previous_shown(std::size_t line) const;

  // A click on a separator row: its lines are shown (those the filters let
  // through, without context of their own). Nothing for a line row.
  void expand(std::size_t row, const LogLines& lines);
  // Shows the line at `line` with the context lines of a match, whatever
  // the filters say about it.
  void reveal(std::size_t line, const LogLines& lines);

  // Bytes held, for the memory figure.
  std::size_t memory_bytes() const;

  static constexpr std::size_t kBlock = 512;
  static constexpr std::size_t kRecentLines = 65536;

 private:
  enum class Verdict : std::uint8_t { Out, Member, Match };
  // A verdict, and for a member whether an opened separator shows it.
  static constexpr std::uint8_t kForcedCode = 4;
  std::uint8_t code_of(const LogData& line);
  struct KeyRange {
    std::int64_t first;
    std::int64_t last;
  };
  struct Anchor {
    std::int64_t key;
    const LogData* line;
  };
  // Rows before each block of kBlock positions (for blocks up to the frontier).
  struct Block {
    std::uint32_t rows_before;
    std::uint32_t seps_before;
  };
  // The scan's state when it reached a block's first position.
  struct Checkpoint {
    const LogData* line;  // the line at that position then
    std::uint32_t frontier;
    std::uint32_t rows;
    std::uint32_t seps;
    std::uint32_t hidden;
    std::uint32_t after;
  };

  // The one test of a line against the filter.
  Verdict judge(const LogData& line);
  void start_over();
  // Restarts the scan at the last checkpoint at or before `position`. With
  // `reuse`, the verdicts of the lines seen after it are kept for the scan.
  void rescan_from(std::size_t position, const LogLines& lines, bool reuse = false);
  void trim_recent(std::size_t keep);
  // Lines whose verdicts are kept with `judged` lines judged: at most a
  // sixteenth of them.
  static std::size_t recent_window(std::size_t judged) {
    return std::max(kBlock, std::min(kRecentLines, judged / 16));
  }
  void scan(const LogLines& lines, std::size_t end);
  void emit(std::size_t position, std::uint32_t hidden_before);
  void advance_frontier(std::size_t position);
  bool expanded(const LogData& line) const;
  void push_pending(std::uint32_t entry);
  std::uint32_t pending_at(std::uint32_t k) const {
    return pending_[(pending_head_ + k) % pending_.size()];
  }
  void pop_pending();
  // Rows of the members still waiting at the end of the store.
  void build_tail();
  std::size_t rank(std::size_t position) const;  // rows of lines before `position`
  bool shown_at(std::size_t position) const;
  bool sep_at(std::size_t position) const;

  RowFilter filter_;
  const LogLines* store_ = nullptr;
  std::uint64_t generation_ = 0;
  std::vector<KeyRange> expanded_;  // sorted by first
  std::vector<Anchor> anchors_;     // sorted by key
  // Whether a container is switched off, remembered for the containers met:
  // lines of many containers alternate.
  struct SourceSlot {
    const LogSource* source = nullptr;
    bool hidden = false;
  };
  std::array<SourceSlot, 64> source_cache_{};

  std::vector<std::uint64_t> shown_;  // bit per position below frontier_
  std::vector<std::uint64_t> sep_;    // a separator row stands before this line
  // In chunks: a vector's doubling would cost up to twice the separators.
  std::deque<std::uint32_t> gap_sizes_;
  std::vector<Block> blocks_;
  std::vector<Checkpoint> checkpoints_;

  std::size_t store_size_ = 0;
  std::size_t last_judged_ = 0;
  std::size_t scanned_ = 0;   // positions judged
  std::size_t frontier_ = 0;  // positions below are final
  std::size_t rows_ = 0;      // rows below the frontier
  const LogData* last_scanned_ = nullptr;
  // Members hidden for good since the last shown line.
  std::uint32_t hidden_ = 0;
  std::uint32_t after_ = 0;  // members the last match still shows
  // Members not yet decided, oldest first: those a match may still show as its
  // leading context, and lines shown anyway (kForced) that wait for the ones
  // before them. Never more than kMaxContextLines + 1.
  static constexpr std::uint32_t kForced = std::uint32_t{1} << 31;
  std::array<std::uint32_t, 64> pending_{};  // a ring
  std::uint32_t pending_head_ = 0;
  std::uint32_t pending_size_ = 0;
  // The rows of the waiting members as if no line followed.
  std::vector<Row> tail_;

  // Identity and verdict code of the lines at positions recent_begin_ to
  // scanned_; while a scan goes over lines it saw before, the old ones from
  // where it restarted, to be met again in order.
  std::size_t recent_begin_ = 0;
  std::vector<const LogData*> recent_lines_;
  std::vector<std::uint8_t> recent_codes_;
  std::vector<const LogData*> old_lines_;
  std::vector<std::uint8_t> old_codes_;
  std::size_t old_next_ = 0;
};

}  // namespace tarnwick
