#include "logs/search_matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

namespace tarnwick {

struct SearchMatcher::Set {
  std::vector<Entry> entries;  // in the set's order
  re2::RE2::Set set;
  std::vector<int> hits;
  explicit Set(const re2::RE2::Options& options) : set(options, re2::RE2::UNANCHORED) {}
};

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

SearchMatcher::SearchMatcher(std::vector<Entry> entries) {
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
