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
// cluster by this many tokens at most, and the tokens around the stretch
// must make this share of the longer of the two.
constexpr std::size_t kMaxStretch = 5;
constexpr double kStretchShare = 0.6;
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

PatternMiner::Score PatternMiner::score(const Cluster& cluster) const {
  Score s;
  const std::size_t n = line_.count;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t h = cluster.hashes[i];
    if (h == kWild) {
      ++s.wild;
    } else if (h == token_hash(line_.tokens[i])) {
      ++s.matched;
    }
  }
  return s;
}

bool PatternMiner::accepts(const Score& s, std::size_t length) const {
  if (length == 0) return true;
  const std::size_t constants = length - s.wild;
  if (s.matched == 0 && constants > 0) return false;
  // Half of the template's own words must agree, besides the share of all.
  if (s.matched * 2 < constants) return false;
  return static_cast<double>(s.matched + s.wild) >=
         options_.similarity * static_cast<double>(length) - 1e-9;
}

std::optional<ClusterId> PatternMiner::best_of(const std::vector<ClusterId>& candidates) const {
  const std::size_t n = line_.count;
  std::optional<ClusterId> best;
  Score best_score;
  for (const ClusterId c : candidates) {
    const Score s = score(clusters_[c]);
    if (s.matched + s.wild == n) return c;
    if (!accepts(s, n)) continue;
    if (!best || s.matched + s.wild > best_score.matched + best_score.wild ||
        (s.matched + s.wild == best_score.matched + best_score.wild &&
         s.matched > best_score.matched)) {
      best = c;
      best_score = s;
    }
  }
  return best;
}

std::optional<ClusterId> PatternMiner::find_across_lengths(std::size_t& prefix,
                                                           std::size_t& suffix) const {
  const std::size_t n = line_.count;
  if (n < 3 || line_.json_members) return std::nullopt;
  std::optional<ClusterId> best;
  std::size_t best_aligned = 0;
  const std::size_t low = n > kMaxStretch ? n - kMaxStretch : 1;
  const std::size_t high = std::min(n + kMaxStretch, by_length_.size() - 1);
  for (std::size_t m = low; m <= high; ++m) {
    if (m == n) continue;
    const std::size_t limit = std::min(n, m) - 1;
    const std::size_t longer = std::max(n, m);
    if (static_cast<double>(limit) < kStretchShare * static_cast<double>(longer)) continue;
    for (const ClusterId c : by_length_[m]) {
      const Cluster& cl = clusters_[c];
      if (cl.json_members) continue;
      const auto agrees = [&](std::size_t ci, std::size_t li) {
        return cl.hashes[ci] == kWild || cl.hashes[ci] == token_hash(line_.tokens[li]);
      };
      std::size_t p = 0;
      while (p < limit && agrees(p, p)) ++p;
      std::size_t s = 0;
      while (s < limit && agrees(m - 1 - s, n - 1 - s)) ++s;
      // The stretch takes a placeholder beside it first.
      while (p + s > limit) {
        if (p > 0 && cl.hashes[p - 1] == kWild) {
          --p;
        } else if (s > 0 && cl.hashes[m - s] == kWild) {
          --s;
        } else if (p >= s) {
          --p;
        } else {
          --s;
        }
      }
      if (p + s <= best_aligned ||
          static_cast<double>(p + s) < kStretchShare * static_cast<double>(longer))
        continue;
      std::size_t constants = 0;
      for (std::size_t k = 0; k < p; ++k) constants += cl.hashes[k] != kWild;
      for (std::size_t k = m - s; k < m; ++k) constants += cl.hashes[k] != kWild;
      if (constants < 2) continue;
      best = c;
      best_aligned = p + s;
      prefix = p;
      suffix = s;
    }
  }
  return best;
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
  for (std::size_t i = 0; i < n; ++i) {
    c.hashes[i] = token_hash(line_.tokens[i]);
    append_token_text(line_, line_.tokens[i], c.texts[i]);
    c.glued[i] = line_.tokens[i].glued;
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
  if (changed) refresh_signature(id);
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
  if (changed) refresh_signature(id);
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
    if (const auto found = best_of(leaves_[*r.leaf])) {
      absorb(*found);
      count_line(*found, time_nanos, level);
      return *found;
    }
  }
  const std::size_t n = line_.count;
  // A line whose first words vary: a cluster of its length elsewhere in the
  // tree. The leaf keeps it from now on.
  if (const auto found = best_of(by_length_[n])) {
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
  if (const auto found = find_across_lengths(prefix, suffix)) {
    const std::size_t m = clusters_[*found].hashes.size();
    const ClusterId c = make_cluster(owner_[*found]);
    leaves_[leaf_for(r)].push_back(c);
    generalise(c, prefix, n - suffix);
    generalise(*found, prefix, m - suffix);
    count_line(c, time_nanos, level);
    return c;
  }
  if (full()) {
    ++other_lines_;
    return kOtherCluster;
  }
  const ClusterId c = make_cluster(kOtherPattern);
  leaves_[leaf_for(r)].push_back(c);
  count_line(c, time_nanos, level);
  return c;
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
    // Around one varying stretch, as the clusters were joined.
    const std::size_t n = shown.size();
    const std::size_t m = other.size();
    const std::size_t limit = std::min(n, m) == 0 ? 0 : std::min(n, m) - 1;
    std::size_t pre = 0;
    while (pre < limit && shown[pre].hash == other[pre].hash) ++pre;
    std::size_t suf = 0;
    while (suf < limit - std::min(limit, pre) && shown[n - 1 - suf].hash == other[m - 1 - suf].hash)
      ++suf;
    std::vector<Shown> joined(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(pre));
    joined.push_back({kWild, nullptr, pre < n ? shown[pre].glued : false});
    joined.insert(joined.end(), shown.end() - static_cast<std::ptrdiff_t>(suf), shown.end());
    shown = std::move(joined);
  }
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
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
