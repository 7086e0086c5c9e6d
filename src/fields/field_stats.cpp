/*
 * Counts, over many lines, which keys occur and which values one key takes. A line opens with
 * begin_line, which raises lines_, and its fields follow through add_field; add_line does both
 * with a reader. The raised lines_ also goes to the tables as the number of the current line, so
 * begin_line must come first. Sets counted apart are joined by merge and read out by list, names
 * and summary.
 */
#include "fields/field_stats.h"

#include <algorithm>

#include "platform/text_limits.h"

namespace tarnwick {

FieldStats::FieldStats() : keys_(kExactFields) {}

void FieldStats::add_line(std::string_view content, const RecordFields& record, FieldReader& reader,
                          std::uint64_t tag) {
  begin_line();
  reader.read(content, record, [&](const Field& field) {
    add_field(field.key, tag);
    return true;
  });
}

void FieldStats::merge(const FieldStats& other) {
  keys_.merge(other.keys_);
  lines_ += other.lines_;
}

FieldList FieldStats::list(std::string_view name_filter, std::size_t limit) const {
  FieldList out;
  out.lines = lines_;
  out.undercount = keys_.undercount();
  const std::string folded_filter = fold_case(name_filter);
  std::vector<CountedTexts::Counted> chosen;
  keys_.for_each([&](const CountedTexts::Counted& c) {
    if (folded_filter.empty() || filter_matches(fold_case(c.text), folded_filter))
      chosen.push_back(c);
  });
  const auto by_lines = [](const CountedTexts::Counted& a, const CountedTexts::Counted& b) {
    // Equal counts fall back to the text, so the order does not depend on how the table is walked.
    return a.count != b.count ? a.count > b.count : a.text < b.text;
  };
  const std::size_t n = std::min(limit, chosen.size());
  std::partial_sort(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(n), chosen.end(),
                    by_lines);
  for (std::size_t i = 0; i < n; ++i)
    out.fields.push_back(
        FieldShare{std::string(chosen[i].text), chosen[i].cut, chosen[i].count, chosen[i].tag});
  out.more = chosen.size() - n;
  // The estimate covers all names, so it cannot stand in when a filter is set; more then counts
  // the matches in the table.
  if (!keys_.distinct_exact() && folded_filter.empty()) {
    // Fields were dropped from the table: how many there are is estimated.
    const std::uint64_t distinct = keys_.distinct();
    // An estimate may fall below n: 498 against 500 listed gives 0 instead of wrapping round.
    out.more = distinct > n ? distinct - n : 0;
    out.more_estimated = true;
  }
  return out;
}

FieldNames FieldStats::names() const {
  FieldNames names;
  names.complete = keys_.distinct_exact();
  keys_.for_each([&](const CountedTexts::Counted& c) {
    // A cut name is known by the hash of its whole text.
    if (c.cut)
      names.add_hash(c.hash);
    else
      names.add(c.text);
  });
  return names;
}

// probe_ is built from the member, since the parameter has been moved from by then; key_ is
// declared first and so is ready.
ValueStats::ValueStats(std::string key)
    : key_(std::move(key)), probe_(key_), values_(kExactValues) {}

void ValueStats::add_line(std::string_view content, const RecordFields& record, FieldReader& reader,
                          std::uint64_t tag) {
  // Counted before the probe, so lines without the field still enter lines_.
  begin_line();
  // The record's names always pass the probe: a line it turns away cannot hold the field.
  if (!probe_.may_hold(content)) return;
  reader.read(content, record, [&](const Field& field) {
    add_field(field, tag);
    return true;
  });
}

void ValueStats::add_field(const Field& field, std::uint64_t tag) {
  if (field.key.size() != key_.size() || field.key != key_) return;
  // For a=1 a=2 the line is counted once in lines_with_field_, yet both values and both numbers
  // are added.
  if (!held_) {
    held_ = true;
    ++lines_with_field_;
  }
  values_.add(field.value, field_text_hash(field.value), lines_, tag);
  // Text is tried as well, because a duration like 250ms has to be a string in JSON.
  if (field.kind == ValueKind::Text || field.kind == ValueKind::Number) {
    if (const auto n = read_number(field.value)) {
      numbers_.add(n->value);
      durations_ += n->duration;
    }
  }
}

// The keys are not compared, so both sides must be counting the same field.
void ValueStats::merge(const ValueStats& other) {
  values_.merge(other.values_);
  numbers_.merge(other.numbers_);
  durations_ += other.durations_;
  lines_ += other.lines_;
  lines_with_field_ += other.lines_with_field_;
}

ValueSummary ValueStats::summary(std::size_t top) const {
  ValueSummary out;
  out.lines = lines_;
  out.lines_with_field = lines_with_field_;
  for (const CountedTexts::Counted& c : values_.top(top))
    out.top.push_back(ValueShare{std::string(c.text), c.cut, c.count, c.tag});
  out.undercount = values_.undercount();
  out.distinct = values_.distinct();
  out.distinct_estimated = !values_.distinct_exact();
  out.numbers = numbers_.summary();
  out.durations = durations_;
  return out;
}

}  // namespace tarnwick
