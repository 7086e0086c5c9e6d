#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields/counted_texts.h"
#include "fields/field.h"
#include "fields/field_names.h"
#include "fields/field_reader.h"
#include "fields/number_sample.h"

namespace tarnwick {

// A field and the lines that hold it.
struct FieldShare {
  std::string key;  // whole, or its first CountedTexts::kStoredBytes when `cut`
  bool cut = false;
  std::uint64_t lines = 0;  // at least; up to the list's `undercount` more
  std::uint64_t tag = 0;    // the tag of the first line counted with it
};

struct FieldList {
  std::vector<FieldShare> fields;  // most lines first, equal ones by name
  std::uint64_t more = 0;          // fields the name filter lets through beyond `fields`
  bool more_estimated = false;
  std::uint64_t lines = 0;       // lines counted: a field's share is its lines / these
  std::uint64_t undercount = 0;  // 0: every count is exact
};

// The fields of a set of lines and the share of lines that hold each, kept
// as lines are added (the caller's mark of how far it has counted is
// lines()). Sets counted apart (on several threads) merge into one. Memory is
// bounded: see CountedTexts for what is exact.
class FieldStats {
 public:
  static constexpr std::size_t kExactFields = 4096;
  static constexpr std::size_t kListedFields = 500;

  FieldStats();

  // Counts one line; `tag` (a line's reference, say) names an example line
  // of each new field.
  void add_line(std::string_view content, const RecordFields& record, FieldReader& reader,
                std::uint64_t tag = 0);
  // The same in pieces, for a caller that reads a line's fields once for
  // several uses: begin_line, then add_field for each of its fields.
  void begin_line() { ++lines_; }
  void add_field(std::string_view key, std::uint64_t tag = 0) {
    keys_.add(key, field_text_hash(key), lines_, tag);
  }
  void merge(const FieldStats& other);

  std::uint64_t lines() const { return lines_; }
  // At most `limit` fields whose names hold `name_filter` (case folded).
  FieldList list(std::string_view name_filter = {}, std::size_t limit = kListedFields) const;
  FieldNames names() const;

 private:
  CountedTexts keys_;
  std::uint64_t lines_ = 0;
};

// A value of a field and the lines that hold it.
struct ValueShare {
  std::string value;  // whole, or its first CountedTexts::kStoredBytes when `cut`
  bool cut = false;
  std::uint64_t lines = 0;  // at least; up to the summary's `undercount` more
  std::uint64_t tag = 0;    // the tag of the first line counted with it
};

struct ValueSummary {
  std::uint64_t lines = 0;             // lines counted
  std::uint64_t lines_with_field = 0;  // of them, those that hold the field
  std::vector<ValueShare> top;         // most lines first, equal ones by value
  std::uint64_t undercount = 0;        // 0: every count is exact
  std::uint64_t distinct = 0;          // distinct values
  bool distinct_estimated = false;
  // Of the values that read as numbers (read_number: durations in seconds).
  std::optional<NumberSummary> numbers;
  std::uint64_t durations = 0;  // numbers that were durations
};

// One field's values over a set of lines: the most frequent, and for its
// numbers min, median, p95 and max. Kept as lines are added, mergeable,
// bounded like FieldStats. A value counts once per line; a number each time
// it occurs.
class ValueStats {
 public:
  static constexpr std::size_t kExactValues = 4096;
  static constexpr std::size_t kTopValues = 10;

  explicit ValueStats(std::string key);

  const std::string& key() const { return key_; }
  void add_line(std::string_view content, const RecordFields& record, FieldReader& reader,
                std::uint64_t tag = 0);
  void begin_line() {
    ++lines_;
    held_ = false;
  }
  // Fields of other keys are passed over.
  void add_field(const Field& field, std::uint64_t tag = 0);
  void merge(const ValueStats& other);

  std::uint64_t lines() const { return lines_; }
  ValueSummary summary(std::size_t top = kTopValues) const;

 private:
  std::string key_;
  KeyProbe probe_;
  CountedTexts values_;
  NumberSample numbers_;
  std::uint64_t durations_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t lines_with_field_ = 0;
  bool held_ = false;  // the current line holds the field
};

}  // namespace tarnwick
