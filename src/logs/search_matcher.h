#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "logs/log_data.h"

namespace re2 {
class RE2;
}

namespace tarnwick {

// Tests a text against several searches at once, each answer exactly RE2's
// unanchored search of its query: one RE2::Set pass for the searches that
// share its options (one DFA over the text however many searches there are),
// the others one by one, and all one by one when the set gives up (its DFA out
// of memory). One thread at a time.
//
// Not vectorscan: the one Debian 12 ships (5.4.9) misses matches on this
// kind of machine (s[1a] after 64 bytes of text; with single-match reports even
// a lone literal byte), and a search must find exactly what RE2 finds.
class SearchMatcher {
 public:
  struct Entry {
    unsigned slot;
    std::shared_ptr<const re2::RE2> query;
  };
  // How wide a step the literal-piece filter takes: the widest this processor
  // has, or 16 bytes (tests of that path on any machine).
  enum class Vectors { kBest, kNarrow };
  explicit SearchMatcher(std::vector<Entry> entries, Vectors vectors = Vectors::kBest);
  ~SearchMatcher();
  SearchMatcher(const SearchMatcher&) = delete;
  SearchMatcher& operator=(const SearchMatcher&) = delete;

  // The slots of the searches that match somewhere in `text`.
  MatchMask match(std::string_view text);
  // Slots answered by the set's single pass.
  MatchMask in_set() const { return in_set_; }
  // Whether lines are first looked at for the pieces of text every match
  // needs (a line of ASCII without them is no match, and costs no regex).
  bool prefiltered() const { return prefilter_ != nullptr; }

 private:
  struct Set;
  struct Prefilter;
  std::unique_ptr<Prefilter> prefilter_;
  std::unique_ptr<Set> set_;
  std::vector<Entry> alone_;  // not in the set
  MatchMask in_set_ = 0;
};

}  // namespace tarnwick
