#include "patterns/pattern_miner.h"

#include <algorithm>
#include <cmath>

#include "patterns/chars.h"

namespace tarnwick {

namespace {

using pattern_chars::mix;

// A template's placeholder; token hashes are never 0 (see token_hash).
constexpr std::uint64_t kWild = 0;
// The tree child of the tokens that route nowhere: masked ones, and those
// past a node's most children.
constexpr std::uint64_t kWildRoute = 0x9b05688c2b3e6c1fULL;
constexpr std::uint64_t kLengthSalt = 0x1f83d9abfb41bd6bULL;
constexpr std::uint64_t kChildFactor = 0x5be0cd19137e2179ULL;
// A line matched around one varying stretch may differ in length from the
// cluster by this many tokens at most; the tokens around the stretch must
// make 6 tenths of the shorter and 4 tenths of the longer. A varying text
// at the end after "failed:" (an error's text) may be longer.
constexpr std::size_t kMaxStretch = 5;
constexpr std::size_t kMaxTailStretch = 12;
constexpr std::size_t kMaxShortStretch = 3;
// Members a shown template is made from at most.
constexpr std::size_t kShownMembers = 64;

std::uint64_t token_hash(const LineToken& token) {
  return token.hash == kWild ? 1 : token.hash;
}

std::uint64_t child_key(std::uint64_t node, std::uint64_t token) {
  return mix(node ^ (token * kChildFactor));
}

}  // namespace

PatternMiner::PatternMiner(MinerOptions options) : options_(options) {
  options_.prefix_tokens = std::min<std::size_t>(options_.prefix_tokens, 3);
  by_length_.resize(LineTokens::kMaxTokens + 2);
}

PatternMiner::~PatternMiner() = default;

PatternMiner::Route PatternMiner::route() const {
  Route r;
  const std::size_t n = line_.count;
  r.depth = n == 0 ? 0 : std::min(options_.prefix_tokens, n - 1);
  r.keys[0] = mix(kLengthSalt + n);
  const std::uint32_t* node = nodes_.find(r.keys[0]);
  for (std::size_t j = 0; j < r.depth; ++j) {
    const LineToken& token = line_.tokens[j];
    const std::uint64_t routed = token.masked ? kWildRoute : token_hash(token);
    std::uint64_t child = child_key(r.keys[j], routed);
    const std::uint32_t* found = node ? nodes_.find(child) : nullptr;
    if (node && !found && routed != kWildRoute && *node >= options_.max_children) {
      child = child_key(r.keys[j], kWildRoute);
      found = nodes_.find(child);
    }
    r.keys[j + 1] = child;
    node = found;
  }
  r.leaf = node;
  return r;
}

// Numbers and the like agree in many templates: they weigh half a word.
// Two lower-case words that differ side by side ("logged in from" and
// "logged out after") make another phrase, unless they end the line after
// what introduces a value ("failed: broken pipe").
PatternMiner::Score PatternMiner::score(const Cluster& cluster) const {
  Score s;
  const std::size_t n = line_.count;
  const double needed = options_.coverage * 2.0 * static_cast<double>(n) - 1e-9;
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Past hope of covering the line (and a token differs, so it is no
    // perfect match either): no need to look further.
    if (s.matched + s.wild < i && s.agreed + 2.0 * static_cast<double>(n - i) < needed) {
      s.matched = 0;
      return s;
    }
    const std::uint64_t h = cluster.hashes[i];
    const LineToken& token = line_.tokens[i];
    if (h == kWild) {
      ++s.wild;
      run = 0;
      continue;
    }
    const int weight = cluster.pure[i] ? 1 : 2;
    s.constants += weight;
    if (h == token_hash(token)) {
      ++s.matched;
      s.agreed += weight;
      run = 0;
    } else if (token.lower_word && cluster.lower_words[i]) {
      if (++run == 2) {
        const std::size_t start = i - 1;
        bool ends = true;
        for (std::size_t k = i + 1; k < n && ends; ++k)
          ends =
              cluster.hashes[k] == kWild || (line_.tokens[k].lower_word && cluster.lower_words[k] &&
                                             cluster.hashes[k] != token_hash(line_.tokens[k]));
        const LineToken& intro = line_.tokens[start > 0 ? start - 1 : 0];
        const char last = start > 0 ? line_.text[intro.end - 1] : '\0';
        if (!ends || (last != ':' && last != '=' && last != '-')) s.other_phrase = true;
      }
    } else {
      run = 0;
    }
  }
  return s;
}

// Placeholders say nothing either way: the template's other tokens must
// agree by the similarity, and cover a share of the line, so a template worn
// down to a word or two does not take everything of its length.
bool PatternMiner::accepts(const Score& s, std::size_t length) const {
  if (length == 0) return true;
  if (s.matched == 0 || s.other_phrase) return false;
  return s.agreed >= options_.similarity * s.constants - 1e-9 &&
         s.agreed >= options_.coverage * 2.0 * static_cast<double>(length) - 1e-9;
}

// A cluster of another leaf takes the line only where their first tokens
// agree or one looks like a name (chrome.exe, db-1): two first words
// (Starting, Ending) tell templates apart.
bool PatternMiner::routes_apart(const Cluster& cluster, std::size_t routed) const {
  if (routed == 0) return false;
  const std::uint64_t h = cluster.hashes[0];
  if (h == kWild || h == token_hash(line_.tokens[0])) return false;
  return !line_.tokens[0].name_like && !cluster.name_like[0];
}

std::optional<ClusterId> PatternMiner::best_of(const std::vector<ClusterId>& candidates,
                                               std::size_t routed) const {
  const std::size_t n = line_.count;
  std::optional<ClusterId> best;
  Score best_score;
  for (const ClusterId c : candidates) {
    if (routed > 0 && routes_apart(clusters_[c], routed)) continue;
    const Score s = score(clusters_[c]);
    if (s.matched + s.wild == n) return c;
    if (!accepts(s, n)) continue;
    // The most similar; of equals, the one with more placeholders (Drain's
    // tie rule).
    const auto share = [](const Score& x) { return x.agreed / (x.constants + 1e-9); };
    if (!best || share(s) > share(best_score) ||
        (share(s) == share(best_score) && s.wild > best_score.wild)) {
      best = c;
      best_score = s;
    }
  }
  return best;
}

namespace {

// What is matched with a cluster around one varying stretch: a line's tokens,
// or another cluster's template.
struct LineSide {
  const LineTokens& line;
  std::size_t size() const { return line.count; }
  std::uint64_t hash(std::size_t i) const { return token_hash(line.tokens[i]); }
  bool key(std::size_t i) const { return line.tokens[i].kind == TokenKind::Key; }
  bool varies(std::size_t i) const { return line.tokens[i].pure; }
  bool lower_word(std::size_t i) const { return line.tokens[i].lower_word; }
  char last_char(std::size_t i) const {
    const LineToken& t = line.tokens[i];
    return t.end > t.begin ? line.text[t.end - 1] : '\0';
  }
};

}  // namespace

template <typename Side>
std::optional<ClusterId> PatternMiner::find_across_lengths(const Side& side, PatternId skip,
                                                           std::size_t& prefix,
                                                           std::size_t& suffix) const {
  const std::size_t n = side.size();
  if (n < 3) return std::nullopt;
  std::optional<ClusterId> best;
  std::size_t best_aligned = 0;
  const std::size_t low = n > kMaxTailStretch ? n - kMaxTailStretch : 1;
  const std::size_t high = std::min(n + kMaxTailStretch, by_length_.size() - 1);
  for (std::size_t m = low; m <= high; ++m) {
    if (m == n) continue;
    const std::size_t shorter = std::min(n, m);
    const std::size_t longer = std::max(n, m);
    const std::size_t limit = shorter - 1;
    if (limit * 10 < shorter * 6) continue;
    for (const ClusterId c : by_length_[m]) {
      const Cluster& cl = clusters_[c];
      if (cl.json_members || owner_[c] == skip) continue;
      const auto agrees = [&](std::size_t ci, std::size_t li) {
        const std::uint64_t h = side.hash(li);
        return cl.hashes[ci] == kWild || h == kWild || cl.hashes[ci] == h;
      };
      std::size_t p = 0;
      while (p < limit && agrees(p, p)) ++p;
      std::size_t s = 0;
      while (s < limit && agrees(m - 1 - s, n - 1 - s)) ++s;
      // Evidence of each aligned place: a word both have (a number weighs
      // half: numbers are everywhere); placeholders say nothing.
      const auto weight = [&](std::size_t ci, std::size_t li) {
        if (cl.hashes[ci] == kWild || side.hash(li) == kWild) return 0.0;
        return cl.pure[ci] ? 0.5 : 1.0;
      };
      double before[LineTokens::kMaxTokens + 2] = {};
      double after[LineTokens::kMaxTokens + 2] = {};
      for (std::size_t k = 0; k < p; ++k) before[k + 1] = before[k] + weight(k, k);
      for (std::size_t k = 0; k < s; ++k) after[k + 1] = after[k] + weight(m - 1 - k, n - 1 - k);
      // Where the stretch lies when prefix and suffix overlap: where the
      // words around it weigh most.
      const std::size_t aligned = std::min(limit, p + s);
      std::size_t best_p = std::min(p, aligned);
      for (std::size_t q = aligned > s ? aligned - s : 0; q <= std::min(p, aligned); ++q)
        if (before[q] + after[aligned - q] > before[best_p] + after[aligned - best_p]) best_p = q;
      p = best_p;
      s = aligned - p;
      if (aligned <= best_aligned) continue;
      const double lead = before[p];
      const double words = before[p] + after[s];
      if (lead < 1 || words < 2) continue;
      // A stretch varies when it is placeholders or numbers on either side.
      bool varies = true;
      bool key = false;
      for (std::size_t k = p; k < m - s; ++k) {
        varies &= cl.hashes[k] == kWild || cl.pure[k];
        key |= cl.keys[k];
      }
      bool side_varies = true;
      for (std::size_t k = p; k < n - s; ++k) {
        side_varies &= side.varies(k);
        key |= side.key(k);
      }
      varies |= side_varies;
      if (key) continue;
      // A stretch at the end after what introduces a value ("failed:",
      // "user=") and two words of the line's own is a value's text, an
      // error's say, of any length.
      bool after_separator = false;
      if (s == 0) {
        // Placeholders before the stretch may belong to it: the value's text
        // starts after the last token that ends in a separator, its own or
        // the line's ("db-1:" of "failed for db-1: EOF").
        const auto separates = [](char c) { return c == ':' || c == '=' || c == ',' || c == '-'; };
        for (std::size_t intro = p; intro > 1 && !after_separator; --intro) {
          const std::string& text = cl.texts[intro - 1];
          after_separator =
              separates(side.last_char(intro - 1)) || (!text.empty() && separates(text.back()));
          if (cl.hashes[intro - 1] != kWild && side.hash(intro - 1) != kWild) break;
        }
      }
      // Of any length, if one of the two is short: a value's text, not
      // another message.
      const bool value_text =
          after_separator && lead >= 2 && std::min(m - s - p, n - s - p) <= kMaxShortStretch;
      if (!value_text) {
        // Else one of the stretches is one token or known to vary: "Worker
        // 3 started" is no "Worker 3 stopped: EOF"; nor may a stretch inside
        // the line hold two lower-case words side by side: they are words of
        // another phrase ("for invalid user X from" is no user "invalid
        // user X").
        if (!varies && (shorter - aligned > 1 || s == 0)) continue;
        bool phrase = false;
        for (std::size_t k = p + 1; k < m - s && !phrase; ++k)
          phrase = cl.lower_words[k] && cl.lower_words[k - 1] && cl.hashes[k] != kWild &&
                   cl.hashes[k - 1] != kWild;
        for (std::size_t k = p + 1; k < n - s && !phrase; ++k)
          phrase = side.lower_word(k) && side.lower_word(k - 1);
        if (phrase || longer - shorter > kMaxStretch || aligned * 10 < longer * 4 ||
            aligned * 10 < shorter * 6 || words * 2 < static_cast<double>(shorter))
          continue;
      }
      best = c;
      best_aligned = aligned;
      prefix = p;
      suffix = s;
    }
  }
  return best;
}

// After a cluster's template changed: a pattern it now matches around one
// varying stretch becomes one with its own.
void PatternMiner::join_stretches(ClusterId id) {
  const Cluster& c = clusters_[id];
  if (c.json_members) return;
  struct ClusterSide {
    const Cluster& c;
    std::size_t size() const { return c.hashes.size(); }
    std::uint64_t hash(std::size_t i) const { return c.hashes[i]; }
    bool key(std::size_t i) const { return c.keys[i]; }
    bool varies(std::size_t i) const { return c.hashes[i] == kWild || c.pure[i]; }
    bool lower_word(std::size_t i) const { return c.hashes[i] != kWild && c.lower_words[i]; }
    char last_char(std::size_t i) const { return c.texts[i].empty() ? '\0' : c.texts[i].back(); }
  };
  std::size_t prefix = 0;
  std::size_t suffix = 0;
  if (const auto found = find_across_lengths(ClusterSide{c}, owner_[id], prefix, suffix))
    merge(owner_[*found], owner_[id]);
}

std::uint32_t PatternMiner::leaf_for(const Route& route) {
  for (std::size_t j = 0; j <= route.depth; ++j) {
    if (nodes_.find(route.keys[j])) continue;
    const bool leaf = j == route.depth;
    if (leaf) leaves_.emplace_back();
    nodes_.insert(route.keys[j], leaf ? static_cast<std::uint32_t>(leaves_.size() - 1) : 0);
    if (j > 0) ++*nodes_.find(route.keys[j - 1]);
  }
  return *nodes_.find(route.keys[route.depth]);
}

ClusterId PatternMiner::make_cluster(PatternId pattern) {
  const auto id = static_cast<ClusterId>(clusters_.size());
  Cluster& c = clusters_.emplace_back();
  const std::size_t n = line_.count;
  c.hashes.resize(n);
  c.texts.resize(n);
  c.glued.resize(n);
  c.keys.resize(n);
  c.name_like.resize(n);
  c.pure.resize(n);
  c.lower_words.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const LineToken& token = line_.tokens[i];
    c.hashes[i] = token_hash(token);
    append_token_text(line_, token, c.texts[i]);
    c.glued[i] = token.glued;
    c.keys[i] = token.kind == TokenKind::Key;
    c.name_like[i] = token.name_like;
    c.pure[i] = token.pure;
    c.lower_words[i] = token.lower_word;
  }
  c.constants = static_cast<std::uint32_t>(n);
  c.json_members = line_.json_members;
  if (pattern == kOtherPattern) {
    pattern = static_cast<PatternId>(patterns_.size());
    patterns_.emplace_back();
    ++live_patterns_;
  }
  owner_.push_back(pattern);
  patterns_[pattern].members.push_back(id);
  by_length_[n].push_back(id);
  refresh_signature(id);
  return id;
}

void PatternMiner::absorb(ClusterId id) {
  Cluster& c = clusters_[id];
  bool changed = false;
  for (std::size_t i = 0; i < line_.count; ++i) {
    if (c.hashes[i] != kWild && c.hashes[i] != token_hash(line_.tokens[i])) {
      c.hashes[i] = kWild;
      c.texts[i].clear();
      --c.constants;
      changed = true;
    }
  }
  if (changed) {
    refresh_signature(id);
    join_stretches(id);
  }
}

void PatternMiner::generalise(ClusterId id, std::size_t from, std::size_t to) {
  Cluster& c = clusters_[id];
  bool changed = false;
  for (std::size_t i = from; i < to; ++i) {
    if (c.hashes[i] == kWild) continue;
    c.hashes[i] = kWild;
    c.texts[i].clear();
    --c.constants;
    changed = true;
  }
  if (changed) {
    refresh_signature(id);
    join_stretches(id);
  }
}

void PatternMiner::refresh_signature(ClusterId id) {
  Cluster& c = clusters_[id];
  std::uint64_t sig = mix(kLengthSalt ^ (c.hashes.size() * 2 + c.json_members));
  for (const std::uint64_t h : c.hashes) sig = mix(sig ^ (h + 0x632be59bd9b4e019ULL));
  sig = sig ? sig : 1;
  if (c.signature != 0) {
    if (std::uint32_t* old = signatures_.find(c.signature); old && *old == id) *old = kOtherCluster;
  }
  c.signature = sig;
  std::uint32_t& holder = signatures_.insert(sig, id);
  if (holder == id) return;
  if (holder == kOtherCluster) {
    holder = id;
    return;
  }
  // Another cluster has this very template: one pattern from now on.
  const ClusterId other = holder;
  merge(owner_[other], owner_[id]);
}

void PatternMiner::count_line(ClusterId cluster, std::optional<std::int64_t> time_nanos,
                              LineLevel level) {
  Pattern& p = patterns_[owner_[cluster]];
  ++p.count;
  if (time_nanos) {
    if (!p.first_seen || *time_nanos < *p.first_seen) p.first_seen = time_nanos;
    if (!p.last_seen || *time_nanos > *p.last_seen) p.last_seen = time_nanos;
  }
  p.levels |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(level));
}

void PatternMiner::merge(PatternId a, PatternId b) {
  if (a == b) return;
  if (patterns_[a].members.size() < patterns_[b].members.size()) std::swap(a, b);
  Pattern& into = patterns_[a];
  Pattern& from = patterns_[b];
  for (const ClusterId c : from.members) owner_[c] = a;
  into.members.insert(into.members.end(), from.members.begin(), from.members.end());
  into.count += from.count;
  if (from.first_seen && (!into.first_seen || *from.first_seen < *into.first_seen))
    into.first_seen = from.first_seen;
  if (from.last_seen && (!into.last_seen || *from.last_seen > *into.last_seen))
    into.last_seen = from.last_seen;
  into.levels |= from.levels;
  from = Pattern{};
  --live_patterns_;
  ++merges_;
}

ClusterId PatternMiner::add(std::string_view content, std::optional<std::int64_t> time_nanos,
                            LineLevel level) {
  ++lines_;
  tokenize_line(content, line_);
  const Route r = route();
  if (r.leaf) {
    if (const auto found = best_of(leaves_[*r.leaf], r.depth)) {
      absorb(*found);
      count_line(*found, time_nanos, level);
      return *found;
    }
  }
  const std::size_t n = line_.count;
  // Once full, a line its leaf does not take is "other" at once: the wider
  // searches below cost most when most lines are new.
  if (full()) {
    ++other_lines_;
    return kOtherCluster;
  }
  // A line whose first words vary: a cluster of its length elsewhere in the
  // tree. The leaf keeps it from now on.
  if (const auto found = best_of(by_length_[n], r.depth)) {
    const ClusterId c = *found;
    leaves_[leaf_for(r)].push_back(c);
    absorb(c);
    count_line(c, time_nanos, level);
    return c;
  }
  if (clusters_.size() >= options_.max_clusters) {
    ++other_lines_;
    return kOtherCluster;
  }
  std::size_t prefix = 0;
  std::size_t suffix = 0;
  const auto found = line_.json_members
                         ? std::nullopt
                         : find_across_lengths(LineSide{line_}, kOtherPattern, prefix, suffix);
  if (found) {
    const std::size_t m = clusters_[*found].hashes.size();
    const ClusterId c = make_cluster(owner_[*found]);
    leaves_[leaf_for(r)].push_back(c);
    generalise(c, prefix, n - suffix);
    generalise(*found, prefix, m - suffix);
    count_line(c, time_nanos, level);
    return c;
  }
  const ClusterId c = make_cluster(kOtherPattern);
  leaves_[leaf_for(r)].push_back(c);
  count_line(c, time_nanos, level);
  return c;
}

std::size_t PatternMiner::memory_bytes() const {
  std::size_t bytes =
      sizeof(*this) + nodes_.memory_bytes() + signatures_.memory_bytes() + line_.decoded.capacity();
  for (const Cluster& c : clusters_) {
    bytes += sizeof(Cluster) + c.hashes.capacity() * sizeof(std::uint64_t) +
             c.texts.capacity() * sizeof(std::string) + c.glued.capacity() / 8 * 6;
    for (const std::string& t : c.texts)
      if (t.capacity() > 15) bytes += t.capacity() + 1;
  }
  for (const Pattern& p : patterns_) bytes += sizeof(Pattern) + p.members.capacity() * 4;
  for (const auto& leaf : leaves_) bytes += sizeof(leaf) + leaf.capacity() * 4;
  for (const auto& list : by_length_) bytes += sizeof(list) + list.capacity() * 4;
  bytes += owner_.capacity() * 4;
  return bytes;
}

std::vector<PatternInfo> PatternMiner::patterns() const {
  std::vector<PatternInfo> out;
  out.reserve(live_patterns_);
  for (PatternId id = 0; id < patterns_.size(); ++id)
    if (!patterns_[id].members.empty()) out.push_back(info(id));
  return out;
}

PatternInfo PatternMiner::info(PatternId id) const {
  PatternInfo out;
  out.id = id;
  if (id >= patterns_.size()) return out;
  const Pattern& p = patterns_[id];
  out.count = p.count;
  out.first_seen = p.first_seen;
  out.last_seen = p.last_seen;
  out.levels = p.levels;
  return out;
}

PatternTemplate PatternMiner::template_of(PatternId id) const {
  PatternTemplate out;
  if (id >= patterns_.size() || patterns_[id].members.empty()) return out;
  struct Shown {
    std::uint64_t hash;
    const std::string* text;
    bool glued;
  };
  const auto tokens_of = [&](const Cluster& c) {
    std::vector<Shown> t;
    for (std::size_t i = 0; i < c.hashes.size(); ++i)
      t.push_back({c.hashes[i], &c.texts[i], static_cast<bool>(c.glued[i])});
    return t;
  };
  const Pattern& p = patterns_[id];
  const Cluster& first = clusters_[p.members.front()];
  std::vector<Shown> shown = tokens_of(first);
  for (std::size_t k = 1; k < p.members.size() && k < kShownMembers; ++k) {
    const std::vector<Shown> other = tokens_of(clusters_[p.members[k]]);
    if (other.size() == shown.size()) {
      for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].hash != other[i].hash) shown[i].hash = kWild;
      continue;
    }
    // Around one varying stretch, as the clusters were joined: places
    // where either has a placeholder agree as a placeholder.
    const std::size_t n = shown.size();
    const std::size_t m = other.size();
    const std::size_t limit = std::min(n, m) == 0 ? 0 : std::min(n, m) - 1;
    const auto agrees = [](const Shown& a, const Shown& b) {
      return a.hash == b.hash || a.hash == kWild || b.hash == kWild;
    };
    const auto words = [](const Shown& a, const Shown& b) {
      return a.hash == b.hash && a.hash != kWild ? 1 : 0;
    };
    std::vector<int> before{0};
    while (before.size() - 1 < limit && agrees(shown[before.size() - 1], other[before.size() - 1]))
      before.push_back(before.back() + words(shown[before.size() - 1], other[before.size() - 1]));
    std::vector<int> after{0};
    while (after.size() - 1 < limit && agrees(shown[n - after.size()], other[m - after.size()]))
      after.push_back(after.back() + words(shown[n - after.size()], other[m - after.size()]));
    const std::size_t p_most = before.size() - 1;
    const std::size_t s_most = after.size() - 1;
    const std::size_t aligned = std::min(limit, p_most + s_most);
    std::size_t pre = std::min(p_most, aligned);
    for (std::size_t q = aligned > s_most ? aligned - s_most : 0; q <= std::min(p_most, aligned);
         ++q)
      if (before[q] + after[aligned - q] > before[pre] + after[aligned - pre]) pre = q;
    const std::size_t suf = aligned - pre;
    std::vector<Shown> joined;
    for (std::size_t i = 0; i < pre; ++i) {
      joined.push_back(shown[i]);
      if (shown[i].hash != other[i].hash) joined.back().hash = kWild;
    }
    joined.push_back({kWild, nullptr, pre < n ? shown[pre].glued : false});
    for (std::size_t i = suf; i > 0; --i) {
      joined.push_back(shown[n - i]);
      if (shown[n - i].hash != other[m - i].hash) joined.back().hash = kWild;
    }
    shown = std::move(joined);
  }
  // Placeholders side by side read as one: the varying part of the line.
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0 && shown[i].hash == kWild && shown[i - 1].hash == kWild) continue;
    if (i > 0 && !shown[i].glued) text += first.json_members ? ", " : " ";
    if (shown[i].hash == kWild) {
      text += kPlaceholderMark;
    } else {
      text += *shown[i].text;
    }
  }
  if (first.json_members) text = "{" + text + "}";
  for (const char ch : text) {
    if (ch == kPlaceholderMark) {
      out.placeholders.push_back(static_cast<std::uint32_t>(out.text.size()));
      out.text += "<*>";
    } else {
      out.text += ch;
    }
  }
  return out;
}

}  // namespace tarnwick
