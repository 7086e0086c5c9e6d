#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/line_level.h"
#include "patterns/flat_map.h"
#include "patterns/line_tokens.h"

namespace tarnwick {

// The cluster a line was put in when it was added. It never changes, so 4
// bytes a line keep the line's pattern exact: pattern_of() tells the pattern
// the cluster belongs to now, after any merges.
using ClusterId = std::uint32_t;
// A line counted as "other": it came when the miner held its most patterns.
inline constexpr ClusterId kOtherCluster = 0xffff'ffffu;

// A pattern: stable until it is merged into another, after which no cluster
// leads to it. Numbered from 0 in the order patterns were made.
using PatternId = std::uint32_t;
inline constexpr PatternId kOtherPattern = 0xffff'ffffu;

// The one configuration every log is mined with; fields exist for tests.
struct MinerOptions {
  // Share of a template's tokens (not its placeholders) that must agree
  // with a line for the line to join it, and the share of the line's tokens
  // that they must make.
  double similarity = 0.5;
  double coverage = 0.5;
  // Tokens after the length that route a line through the parse tree.
  std::size_t prefix_tokens = 2;
  // Children of a tree node; later tokens go to the node's placeholder child.
  std::size_t max_children = 64;
  // Patterns at most. Once there are this many, a line that its leaf of
  // the tree does not take counts as "other" (merges may make room again).
  std::size_t max_patterns = 5000;
  // Clusters at most (a pattern can hold several: the lengths of a variable
  // of several words).
  std::size_t max_clusters = 20000;
};

// A template for showing: `text` with each placeholder written "<*>", at the
// byte offsets in `placeholders`.
struct PatternTemplate {
  std::string text;
  std::vector<std::uint32_t> placeholders;
};

struct PatternInfo {
  PatternId id = 0;
  std::uint64_t count = 0;  // lines
  // The least and the greatest time of its lines that had one.
  std::optional<std::int64_t> first_seen;
  std::optional<std::int64_t> last_seen;
  std::uint8_t levels = 0;  // bit 1 << LineLevel of each level among its lines
};

// Groups log lines into patterns online, in one pass, as Drain does (He et
// al., ICWS 2017): a line's tokens (line_tokens.h) are routed through a parse
// tree of fixed depth, by their count and then by their first tokens, to a
// leaf whose clusters are compared with the line token by token; the most
// similar one above the threshold takes the line, and its differing tokens
// become placeholders. A line no leaf takes is compared with the clusters of
// its length elsewhere in the tree (a varying first word), then with those
// of nearby lengths that it matches around one varying stretch (a user name
// of two words): such a cluster joins that pattern. Clusters whose templates
// become equal join one pattern. Lines move with their clusters, so counts
// stay exact.
//
// Not thread-safe: one writer (the collector that stores the lines) adds;
// readers take the writer's lock.
class PatternMiner {
 public:
  explicit PatternMiner(MinerOptions options = {});
  PatternMiner(const PatternMiner&) = delete;
  PatternMiner& operator=(const PatternMiner&) = delete;
  ~PatternMiner();

  // Mines one line's content (without its time prefix); lifecycle rows are
  // not mined. `time_nanos` and `level` feed the pattern's first and last
  // seen and its levels.
  ClusterId add(std::string_view content, std::optional<std::int64_t> time_nanos = std::nullopt,
                LineLevel level = LineLevel::None);

  // The pattern the cluster belongs to now; kOtherPattern for kOtherCluster.
  PatternId pattern_of(ClusterId cluster) const {
    return cluster == kOtherCluster ? kOtherPattern : owner_[cluster];
  }
  // The patterns that have lines, in the order they were made.
  std::vector<PatternInfo> patterns() const;
  PatternInfo info(PatternId pattern) const;
  PatternTemplate template_of(PatternId pattern) const;

  std::size_t pattern_count() const { return live_patterns_; }
  // Lines counted as "other", and whether new patterns are refused now.
  std::uint64_t other_lines() const { return other_lines_; }
  bool full() const { return live_patterns_ >= options_.max_patterns; }
  std::uint64_t lines() const { return lines_; }
  // Bumped by every merge: what was kept by pattern id may have moved.
  std::uint64_t merges() const { return merges_; }
  // Heap the miner holds (it keeps nothing per line), roughly.
  std::size_t memory_bytes() const;

 private:
  struct Cluster {
    std::vector<std::uint64_t> hashes;  // kWild where the template has a placeholder
    std::vector<std::string> texts;     // each token's text, placeholders as kPlaceholderMark
    std::vector<bool> glued;
    std::vector<bool> keys;         // Key tokens: never part of a varying stretch
    std::vector<bool> name_like;    // see LineToken::name_like
    std::vector<bool> pure;         // see LineToken::pure
    std::vector<bool> lower_words;  // see LineToken::lower_word
    std::uint32_t constants = 0;    // tokens that are not placeholders
    bool json_members = false;
    std::uint64_t signature = 0;
  };
  struct Pattern {
    std::vector<ClusterId> members;
    std::uint64_t count = 0;
    std::optional<std::int64_t> first_seen;
    std::optional<std::int64_t> last_seen;
    std::uint8_t levels = 0;
  };
  struct Score {
    std::uint32_t matched = 0;  // constants equal to the line's tokens
    std::uint32_t wild = 0;     // placeholders
    double agreed = 0;          // weight of the matched constants, two a word
    double constants = 0;       // weight of all constants
    bool other_phrase = false;  // two words differ side by side
  };
  // The leaf a line routes to: its key, and the keys of the nodes on the way.
  struct Route {
    std::uint64_t keys[4] = {};
    std::size_t depth = 0;
    const std::uint32_t* leaf = nullptr;
  };

  Route route() const;
  Score score(const Cluster& cluster) const;
  bool accepts(const Score& score, std::size_t length) const;
  std::optional<ClusterId> best_of(const std::vector<ClusterId>& candidates,
                                   std::size_t routed = 0) const;
  bool routes_apart(const Cluster& cluster, std::size_t routed) const;
  template <typename Side>
  std::optional<ClusterId> find_across_lengths(const Side& side, PatternId skip,
                                               std::size_t& prefix, std::size_t& suffix) const;
  void join_stretches(ClusterId cluster);
  std::uint32_t leaf_for(const Route& route);
  ClusterId make_cluster(PatternId pattern);
  void absorb(ClusterId cluster);
  void generalise(ClusterId cluster, std::size_t from, std::size_t to);
  void refresh_signature(ClusterId cluster);
  void count_line(ClusterId cluster, std::optional<std::int64_t> time_nanos, LineLevel level);
  void merge(PatternId a, PatternId b);

  MinerOptions options_;
  LineTokens line_;
  std::vector<Cluster> clusters_;
  std::vector<PatternId> owner_;  // of each cluster: quick-find, relabelled on merge
  std::vector<Pattern> patterns_;
  FlatMap64 nodes_;  // tree node key -> its children (inner nodes) or its leaf index + 1
  std::vector<std::vector<ClusterId>> leaves_;
  std::vector<std::vector<ClusterId>> by_length_;  // clusters of each token count
  FlatMap64 signatures_;                           // template signature -> cluster
  std::size_t live_patterns_ = 0;
  std::uint64_t other_lines_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t merges_ = 0;
};

}  // namespace tarnwick
