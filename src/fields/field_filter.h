#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field.h"
#include "fields/field_names.h"
#include "fields/field_reader.h"
#include "fields/field_terms.h"

namespace re2 {
class RE2;
}

namespace tarnwick {

// What a filter's text could not apply, told under its box.
struct FilterMessage {
  std::size_t begin = 0;  // the term's bytes in the text
  std::size_t end = 0;
  std::string text;  // "stauts=500: no field "stauts" in these lines; did you mean "status"?"
  bool operator==(const FilterMessage&) const = default;
};

// A field filter ready to test lines (field_terms.h describes its text).
// Bad terms and terms of unknown fields are told and left out; the others
// apply. Copies share their compiled parts; matches() may run on several
// threads at once, each with its own reader.
class FieldFilter {
 public:
  // At most this many terms apply; the rest are told.
  static constexpr std::size_t kMaxTerms = 64;

  FieldFilter();  // passes every line
  ~FieldFilter();
  FieldFilter(const FieldFilter&);
  FieldFilter& operator=(const FieldFilter&);
  FieldFilter(FieldFilter&&) noexcept;
  FieldFilter& operator=(FieldFilter&&) noexcept;

  // `known`: the fields of the lines to filter; a term of another field is
  // told (unless `known` is incomplete). Null: every field is known.
  static FieldFilter compile(std::string_view text, const FieldNames* known = nullptr);

  // No term applies: every line passes.
  bool empty() const { return terms_.empty(); }
  const std::vector<FilterMessage>& messages() const { return messages_; }

  // Whether the line holds every term that applies.
  bool matches(std::string_view content, const RecordFields& record, FieldReader& reader) const;

  // The same test for a caller that reads a line's fields itself, once for
  // several uses (statistics too): begin_line, add_field for each field, then
  // passed().
  class LineTest {
   public:
    explicit LineTest(const FieldFilter& filter) : filter_(&filter) {}
    // False when the line cannot pass: its content lacks a key a term needs
    // (its fields need not be read for this filter then).
    bool begin_line(std::string_view content);
    // False once the answer is known: the rest of the line cannot change it.
    bool add_field(const Field& field);
    bool passed() const;

   private:
    const FieldFilter* filter_;
    std::uint64_t held_ = 0;
    bool failed_ = false;
  };

 private:
  struct Term;
  std::vector<std::shared_ptr<const Term>> terms_;
  std::vector<FilterMessage> messages_;
  // Terms whose holding fails the line (!=, !~), one bit each; the others.
  std::uint64_t negated_ = 0;
  std::uint64_t positive_ = 0;
};

}  // namespace tarnwick
