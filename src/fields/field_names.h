#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnwick {

// Names of the fields a set of lines holds, for telling a filter's unknown
// ones and suggesting what was meant.
class FieldNames {
 public:
  void add(std::string_view name);
  // A name known only by its field_text_hash (one too long to keep).
  void add_hash(std::uint64_t hash) { hashes_.insert(hash); }
  bool contains(std::string_view name) const;
  // The known name a likely typo of `name` meant (one or two edits away,
  // one for short names); empty when there is none.
  std::string closest(std::string_view name) const;

  // False when the lines may hold fields beyond these (the list that made
  // them was bounded): then no name is told as unknown.
  bool complete = true;

 private:
  std::unordered_set<std::uint64_t> hashes_;
  std::vector<std::string> suggestions_;  // names short enough to suggest
};

// A 64-bit hash of a field's text, the one the field tables and names use.
std::uint64_t field_text_hash(std::string_view text);

// Tells cheaply whether a line may hold a field named `key`: false only when
// it certainly does not (its content lacks the key's last name and has no
// escape that could spell it), so most lines without the key cost a byte
// search and no reading.
class KeyProbe {
 public:
  explicit KeyProbe(std::string_view key);
  bool may_hold(std::string_view content) const;

 private:
  std::string needle_;
  bool always_ = false;
};

}  // namespace tarnwick
