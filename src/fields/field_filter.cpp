/*
 * Turns a filter's text into compiled terms and tests the fields of lines against them. compile()
 * keeps the usable terms, and the index a term gets in terms_ is also its bit in positive_ or
 * negated_ and in a LineTest's held_. matches() drives one LineTest: begin_line() may settle the
 * line from its raw content, add_field() sets bits as the reader hands over fields, and passed()
 * reads the outcome. Terms do not change after compile(), so what a test learns of a line stays in
 * its LineTest.
 */
#include "fields/field_filter.h"

#include <re2/re2.h>

#include "fields/field_text.h"

namespace tarnwick {

struct FieldFilter::Term {
  std::string key;
  TermOp op = TermOp::Equal;
  std::vector<std::string> values;
  // Parallel to `values`, with an empty entry for a value that is no number. `any_number` spares
  // holds() from parsing the line's value when no entry could match.
  std::vector<std::optional<FieldNumber>> numbers;  // of `values`
  bool any_number = false;
  FieldNumber bound;  // of a comparison
  std::optional<double> key_unit;
  std::unique_ptr<const re2::RE2> regex;
  KeyProbe probe;

  explicit Term(std::string_view k) : key(k), key_unit(key_unit_seconds(k)), probe(k) {}

  // One duration is enough to bring both sides to seconds: for the key latency_ms, 1500 against
  // 1.5s compares 1500 * 0.001 with 1.5.
  bool numbers_equal(FieldNumber a, FieldNumber b) const {
    const bool seconds = a.duration || b.duration;
    return compared_number(a, seconds, key_unit) == compared_number(b, seconds, key_unit);
  }

  // Whether the value holds the term's test (for != and !~, its opposite).
  bool holds(std::string_view value) const {
    switch (op) {
      // Equal text settles it first; only then are numbers tried, so a term value 500 also holds
      // for 5e2. NotEqual runs the same test, and add_field() turns its success into a failed
      // line.
      case TermOp::Equal:
      case TermOp::NotEqual: {
        for (const std::string& v : values)
          if (v == value) return true;
        if (!any_number) return false;
        const auto n = read_number(value);
        if (!n) return false;
        for (const auto& m : numbers)
          if (m && numbers_equal(*n, *m)) return true;
        return false;
      }
      case TermOp::Less:
      case TermOp::LessEqual:
      case TermOp::Greater:
      case TermOp::GreaterEqual: {
        const auto n = read_number(value);
        // Text that is no number fails all four comparisons, so neither < nor >= holds for it.
        if (!n) return false;
        const bool seconds = n->duration || bound.duration;
        const double a = compared_number(*n, seconds, key_unit);
        const double b = compared_number(bound, seconds, key_unit);
        return op == TermOp::Less        ? a < b
               : op == TermOp::LessEqual ? a <= b
               : op == TermOp::Greater   ? a > b
                                         : a >= b;
      }
      case TermOp::Match:
      case TermOp::NotMatch:
        // Unanchored: the pattern may match any part of the value unless it has its own ^ and $.
        return RE2::PartialMatch(value, *regex);
      case TermOp::Has:
        return true;
    }
    return false;
  }
};

FieldFilter::FieldFilter() = default;
FieldFilter::~FieldFilter() = default;
FieldFilter::FieldFilter(const FieldFilter&) = default;
FieldFilter& FieldFilter::operator=(const FieldFilter&) = default;
FieldFilter::FieldFilter(FieldFilter&&) noexcept = default;
FieldFilter& FieldFilter::operator=(FieldFilter&&) noexcept = default;

FieldFilter FieldFilter::compile(std::string_view text, const FieldNames* known) {
  FieldFilter filter;
  for (FilterTerm& written : parse_filter_terms(text)) {
    auto tell = [&](std::string_view why) {
      const std::string_view term = text.substr(written.begin, written.end - written.begin);
      filter.messages_.push_back(FilterMessage{
          written.begin, written.end, shown_field_text(term, 80) + ": " + std::string(why)});
    };
    if (!written.error.empty()) {
      tell(written.error);
      continue;
    }
    if (known && known->complete && !known->contains(written.key)) {
      std::string why =
          "no field \"" + shown_field_text(written.key, kMaxShownKeyBytes) + "\" in these lines";
      if (const std::string near = known->closest(written.key); !near.empty())
        why += "; did you mean \"" + shown_field_text(near, kMaxShownKeyBytes) + "\"?";
      tell(why);
      continue;
    }
    // Counts kept terms only, so told ones use up no place. The masks have 64 bits, which makes 63
    // the last index that can be shifted into them.
    if (filter.terms_.size() >= kMaxTerms) {
      tell("too many terms (at most " + std::to_string(kMaxTerms) + ")");
      continue;
    }
    auto term = std::make_shared<Term>(written.key);
    term->op = written.op;
    if (written.op == TermOp::Match || written.op == TermOp::NotMatch) {
      RE2::Options options;
      // RE2 would otherwise log a bad pattern itself; its error goes into the filter's messages
      // instead.
      options.set_log_errors(false);
      auto regex = std::make_unique<const re2::RE2>(written.values.front(), options);
      if (!regex->ok()) {
        tell("bad regular expression: " + regex->error());
        continue;
      }
      term->regex = std::move(regex);
    } else if (written.op != TermOp::Has) {
      for (const std::string& v : written.values) {
        term->numbers.push_back(read_number(v));
        term->any_number = term->any_number || term->numbers.back().has_value();
      }
      if (term->any_number && term->numbers.front()) term->bound = *term->numbers.front();
    }
    // Moved only now, since the regex and the numbers above are read from written.values.
    term->values = std::move(written.values);
    // The size before push_back is the new term's index: the third kept term sets 1 << 2 = 4.
    if (term->op == TermOp::NotEqual || term->op == TermOp::NotMatch)
      filter.negated_ |= std::uint64_t{1} << filter.terms_.size();
    else
      filter.positive_ |= std::uint64_t{1} << filter.terms_.size();
    filter.terms_.push_back(std::move(term));
  }
  return filter;
}

bool FieldFilter::matches(std::string_view content, const RecordFields& record,
                          FieldReader& reader) const {
  LineTest test(*this);
  if (!test.begin_line(content)) return false;
  if (terms_.empty()) return true;
  // Fields that still come after add_field() returned false do no harm: failed_ stays set, and
  // bits of held_ are not cleared within a line.
  reader.read(content, record, [&](const Field& field) { return test.add_field(field); });
  return test.passed();
}

bool FieldFilter::LineTest::begin_line(std::string_view content) {
  held_ = 0;
  failed_ = false;
  // Only positive terms are probed, because a line without the key of a != or !~ term satisfies
  // that term.
  const auto& terms = filter_->terms_;
  // A line that cannot hold a key a term needs is no match, without reading it.
  for (std::size_t i = 0; i < terms.size(); ++i)
    if ((filter_->positive_ >> i & 1) && !terms[i]->probe.may_hold(content)) {
      failed_ = true;
      return false;
    }
  return true;
}

// A key may come more than once in a line: a positive term needs one value that holds, while a
// negated one fails the line on the first such value. A later field could still do that, so
// success ends the reading early only when negated_ is 0.
bool FieldFilter::LineTest::add_field(const Field& field) {
  if (failed_) return false;
  const auto& terms = filter_->terms_;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const Term& term = *terms[i];
    if ((held_ >> i & 1) || term.key.size() != field.key.size() || term.key != field.key) continue;
    if (!term.holds(field.value)) continue;
    held_ |= std::uint64_t{1} << i;
    if (filter_->negated_ >> i & 1) {
      failed_ = true;
      return false;
    }
  }
  // Every term held: with no negated term, the rest of the line cannot change that.
  return !(filter_->negated_ == 0 && held_ == filter_->positive_);
}

// Negated terms count only through failed_. With status=500 as term 0 and level!=debug as term 1,
// positive_ is 1 and negated_ is 2: status 500 with level info leaves held_ at 1 and passes, a
// line without status leaves 0 and does not.
bool FieldFilter::LineTest::passed() const {
  return !failed_ && (held_ & filter_->positive_) == filter_->positive_;
}

}  // namespace tarnwick
