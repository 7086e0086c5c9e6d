#include "logs/search_matcher.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <re2/set.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"

namespace tarnwick {

struct SearchMatcher::Set {
  std::vector<Entry> entries;  // in the set's order
  re2::RE2::Set set;
  std::vector<int> hits;
  explicit Set(const re2::RE2::Options& options) : set(options, re2::RE2::UNANCHORED) {}
};

// RE2's prefilter: for each search, the pieces of text (atoms, lowercase) that
// any match must contain, as an and/or tree. A line is looked at for the atoms
// in one pass: a candidate wherever two bytes, folded, are an atom's rarest
// pair, checked byte by byte. Only lines of ASCII are judged this way; in others a
// case-insensitive atom could match a non-ASCII letter (the Kelvin sign for k),
// so they go to the regexes as before.
struct SearchMatcher::Prefilter {
  re2::FilteredRE2 filter{2};
  std::vector<std::string> atoms;
  // Two bytes of each atom with bit 5 set, as a line's bytes are
  // compared: a superset of the ASCII case-insensitive matches. The lanes
  // hold each byte 32 times, for 16- and 32-byte compares.
  struct AtomAt {
    std::uint32_t atom;
    std::uint32_t offset;  // where the pair starts in the atom
  };
  struct Pair {
    unsigned char first, second;
    std::vector<AtomAt> atoms;
    alignas(32) std::array<unsigned char, 32> first_lanes, second_lanes;
  };
  std::vector<Pair> pairs;
  std::vector<int> found;
  std::vector<int> potentials;
  std::vector<unsigned char> seen;  // by atom, for this line
  bool wide = false;                // 32 bytes a step (AVX2)
  std::size_t size = 0;             // of the line being scanned

  // False when a filter cannot tell anything: a search without atoms passes
  // every line.
  bool build(const std::vector<SearchMatcher::Entry>& entries, Vectors vectors);
  // Each atom's pair: its rarest two bytes, or its last two, which variants
  // of one atom share more often; false past kMaxPrefilterPairs pairs.
  enum class PairPlace { kRarest, kEnd };
  bool place_pairs(PairPlace place);
  // True when no search can match `text`.
  bool rules_out(std::string_view text);
  // Each scan looks for the pairs over the whole text and checks the
  // candidates; false when the text is not ASCII.
  bool scan_bytes(const unsigned char* text, std::size_t size);
#if defined(__x86_64__)
  bool scan_16(const unsigned char* text, std::size_t size);
  __attribute__((target("avx2"))) bool scan_32(const unsigned char* text, std::size_t size);
#endif
  // The candidates of one block: bit i set where a pair may end at at + i + 1.
  void check_block(const unsigned char* text, std::size_t at, std::uint32_t bits);
  // The atoms of `pair` whose pair is at `at`.
  void check(const unsigned char* text, std::size_t at, const Pair& pair);
};

namespace {

constexpr std::size_t kMaxPrefilterPairs = 12;

}  // namespace

bool SearchMatcher::Prefilter::build(const std::vector<SearchMatcher::Entry>& entries,
                                     Vectors vectors) {
#if defined(__x86_64__)
  wide = vectors == Vectors::kBest && __builtin_cpu_supports("avx2");
#else
  (void)vectors;
#endif
  for (const Entry& e : entries) {
    // Atoms are UTF-8 text; a Latin-1 search compares other bytes.
    if (e.query->options().encoding() != re2::RE2::Options::EncodingUTF8) return false;
    int id = 0;
    if (filter.Add(e.query->pattern(), e.query->options(), &id) != re2::RE2::NoError) return false;
  }
  filter.Compile(&atoms);
  filter.AllPotentials({}, &potentials);
  if (atoms.empty() || !potentials.empty()) return false;
  for (const auto place : {PairPlace::kRarest, PairPlace::kEnd}) {
    if (place_pairs(place)) {
      seen.assign(atoms.size(), 0);
      return true;
    }
  }
  return false;
}

namespace {

// How often a byte of an atom turns up in log lines, most often first; the
// rest count as rare. White space counts as the most common: \s makes atoms
// that differ only there (" error", "\terror" ...), which then share a pair.
int commonness(char c) {
  static constexpr std::string_view kMostCommonFirst =
      "etaoinsrlhdcu0125=:/.-mpf3498g67ybwvk_\"x,qjz";
  if (c == ' ' || (c >= '\t' && c <= '\r')) return static_cast<int>(kMostCommonFirst.size()) + 1;
  const std::size_t at = kMostCommonFirst.find(to_ascii_lower(c));
  return at == std::string_view::npos ? 0 : static_cast<int>(kMostCommonFirst.size() - at);
}

}  // namespace

bool SearchMatcher::Prefilter::place_pairs(PairPlace place) {
  pairs.clear();
  for (std::uint32_t i = 0; i < atoms.size(); ++i) {
    const std::string& atom = atoms[i];
    if (atom.size() < 2) return false;
    const auto folded = [&](std::size_t k) { return static_cast<unsigned char>(atom[k] | 0x20); };
    // The rarest two bytes give the fewest candidates: "ed" of "failed"
    // ends half the words of a log, "fa" few. Ties go to the end.
    std::size_t offset = atom.size() - 2;
    if (place == PairPlace::kRarest) {
      int best = commonness(atom[offset]) + commonness(atom[offset + 1]);
      for (std::size_t k = offset; k-- > 0;) {
        const int score = commonness(atom[k]) + commonness(atom[k + 1]);
        if (score < best) {
          best = score;
          offset = k;
        }
      }
    }
    const unsigned char first = folded(offset), second = folded(offset + 1);
    auto it = std::find_if(pairs.begin(), pairs.end(),
                           [&](const Pair& p) { return p.first == first && p.second == second; });
    if (it == pairs.end()) {
      if (pairs.size() == kMaxPrefilterPairs) return false;
      Pair pair{first, second, {}, {}, {}};
      pair.first_lanes.fill(first);
      pair.second_lanes.fill(second);
      pairs.push_back(std::move(pair));
      it = pairs.end() - 1;
    }
    it->atoms.push_back({i, static_cast<std::uint32_t>(offset)});
  }
  return true;
}

void SearchMatcher::Prefilter::check(const unsigned char* text, std::size_t at, const Pair& pair) {
  for (const auto [i, offset] : pair.atoms) {
    const std::string& atom = atoms[i];
    if (seen[i] || offset > at || at - offset + atom.size() > size) continue;
    const std::size_t start = at - offset;
    std::size_t k = 0;
    while (k < atom.size() && to_ascii_lower(static_cast<char>(text[start + k])) == atom[k]) ++k;
    if (k == atom.size()) {
      seen[i] = 1;
      found.push_back(static_cast<int>(i));
    }
  }
}

void SearchMatcher::Prefilter::check_block(const unsigned char* text, std::size_t at,
                                           std::uint32_t bits) {
  for (; bits != 0; bits &= bits - 1) {
    const std::size_t p = at + static_cast<std::size_t>(__builtin_ctz(bits));
    const auto x = static_cast<unsigned char>(text[p] | 0x20);
    const auto y = static_cast<unsigned char>(text[p + 1] | 0x20);
    for (const Pair& pair : pairs)
      if (pair.first == x && pair.second == y) check(text, p, pair);
  }
}

bool SearchMatcher::Prefilter::scan_bytes(const unsigned char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] >= 0x80) return false;
    if (i + 1 == size) break;
    const auto a = static_cast<unsigned char>(text[i] | 0x20);
    const auto b = static_cast<unsigned char>(text[i + 1] | 0x20);
    for (const Pair& pair : pairs)
      if (pair.first == a && pair.second == b) check(text, i, pair);
  }
  return true;
}

#if defined(__x86_64__)
// Sixteen starting positions at a time; the second load reads one byte on. The
// last block overlaps the one before and skips what it saw. Needs 17 bytes.
bool SearchMatcher::Prefilter::scan_16(const unsigned char* text, std::size_t size) {
  __m128i high = _mm_setzero_si128();
  const __m128i fold = _mm_set1_epi8(0x20);
  const auto block = [&](std::size_t at, unsigned skip) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1));
    high = _mm_or_si128(high, _mm_or_si128(raw, next));
    const __m128i a = _mm_or_si128(raw, fold);
    const __m128i b = _mm_or_si128(next, fold);
    __m128i any = _mm_setzero_si128();
    for (const Pair& pair : pairs) {
      const __m128i first =
          _mm_load_si128(reinterpret_cast<const __m128i*>(pair.first_lanes.data()));
      const __m128i second =
          _mm_load_si128(reinterpret_cast<const __m128i*>(pair.second_lanes.data()));
      any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second)));
    }
    check_block(text, at, static_cast<std::uint32_t>(_mm_movemask_epi8(any)) >> skip << skip);
  };
  std::size_t at = 0;
  for (; at + 17 <= size; at += 16) block(at, 0);
  if (at + 1 < size) block(size - 17, static_cast<unsigned>(at - (size - 17)));
  return _mm_movemask_epi8(high) == 0;
}

// The same, 32 positions at a time (no lambda: it would not take the target).
// Needs 33 bytes.
bool SearchMatcher::Prefilter::scan_32(const unsigned char* text, std::size_t size) {
  __m256i high = _mm256_setzero_si256();
  const __m256i fold = _mm256_set1_epi8(0x20);
  std::size_t at = 0;
  unsigned skip = 0;
  const std::size_t last = size - 33;
  for (;;) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 1));
    high = _mm256_or_si256(high, _mm256_or_si256(raw, next));
    const __m256i a = _mm256_or_si256(raw, fold);
    const __m256i b = _mm256_or_si256(next, fold);
    __m256i any = _mm256_setzero_si256();
    for (const Pair& pair : pairs) {
      const __m256i first =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(pair.first_lanes.data()));
      const __m256i second =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(pair.second_lanes.data()));
      any = _mm256_or_si256(
          any, _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second)));
    }
    const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(any));
    if (bits != 0) check_block(text, at, bits >> skip << skip);
    if (at == last) break;
    if (at + 32 <= last) {
      at += 32;
    } else {
      skip = static_cast<unsigned>(at + 32 - last);
      at = last;
    }
  }
  return _mm256_movemask_epi8(high) == 0;
}
#endif

bool SearchMatcher::Prefilter::rules_out(std::string_view line) {
  const auto* text = reinterpret_cast<const unsigned char*>(line.data());
  size = line.size();
  found.clear();
  bool ascii;
#if defined(__x86_64__)
  if (wide && size >= 33)
    ascii = scan_32(text, size);
  else if (size >= 17)
    ascii = scan_16(text, size);
  else
#endif
    ascii = scan_bytes(text, size);
  for (const int f : found) seen[static_cast<std::size_t>(f)] = 0;
  if (!ascii) return false;
  if (found.empty()) return true;
  filter.AllPotentials(found, &potentials);
  return potentials.empty();
}

namespace {

bool same_options(const re2::RE2::Options& a, const re2::RE2::Options& b) {
  return a.encoding() == b.encoding() && a.case_sensitive() == b.case_sensitive() &&
         a.posix_syntax() == b.posix_syntax() && a.literal() == b.literal() &&
         a.never_nl() == b.never_nl() && a.dot_nl() == b.dot_nl() &&
         a.perl_classes() == b.perl_classes() && a.word_boundary() == b.word_boundary() &&
         a.one_line() == b.one_line() && a.longest_match() == b.longest_match();
}

bool partial_match(const re2::RE2& re, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace

SearchMatcher::SearchMatcher(std::vector<Entry> entries, Vectors vectors) {
  if (!entries.empty()) {
    auto prefilter = std::make_unique<Prefilter>();
    if (prefilter->build(entries, vectors)) prefilter_ = std::move(prefilter);
  }
  // A single search runs best on its own regex (RE2 may skip ahead to a
  // literal prefix); several share one pass.
  if (entries.size() > 1) {
    const auto first = entries.front().query;
    auto set = std::make_unique<Set>(first->options());
    std::vector<Entry> rest;
    for (Entry& e : entries) {
      // A set only stands in for the searches' own regexes when they share its options.
      if (same_options(e.query->options(), first->options()) &&
          set->set.Add(e.query->pattern(), nullptr) >= 0) {
        set->entries.push_back(std::move(e));
      } else {
        rest.push_back(std::move(e));
      }
    }
    if (set->entries.size() > 1 && set->set.Compile()) {
      for (const Entry& e : set->entries) in_set_ |= MatchMask{1} << e.slot;
      set_ = std::move(set);
      alone_ = std::move(rest);
      return;
    }
    for (Entry& e : set->entries) rest.push_back(std::move(e));
    entries = std::move(rest);
  }
  alone_ = std::move(entries);
}

SearchMatcher::~SearchMatcher() = default;

MatchMask SearchMatcher::match(std::string_view text) {
  if (prefilter_ && prefilter_->rules_out(text)) return 0;
  MatchMask mask = 0;
  bool set_failed = false;
  if (set_) {
    set_->hits.clear();
    re2::RE2::Set::ErrorInfo info{};
    if (set_->set.Match(re2::StringPiece(text.data(), text.size()), &set_->hits, &info)) {
      for (int i : set_->hits)
        mask |= MatchMask{1} << set_->entries[static_cast<std::size_t>(i)].slot;
    } else {
      set_failed = info.kind != re2::RE2::Set::kNoError;
    }
  }
  if (set_failed) {
    for (const Entry& e : set_->entries)
      if (partial_match(*e.query, text)) mask |= MatchMask{1} << e.slot;
  }
  for (const Entry& e : alone_)
    if (partial_match(*e.query, text)) mask |= MatchMask{1} << e.slot;
  return mask;
}

}  // namespace tarnwick
