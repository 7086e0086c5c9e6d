#include "fields/field_names.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fields/field.h"

namespace tarnwick {

namespace {

constexpr std::size_t kMaxSuggestedBytes = 64;

// Edit distance of a and b when it is at most `limit`, else limit + 1.
std::size_t bounded_distance(std::string_view a, std::string_view b, std::size_t limit) {
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
  std::array<std::size_t, kMaxSuggestedBytes + 1> row{};
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
      best = std::min(best, row[j]);
    }
    if (best > limit) return limit + 1;
  }
  return row[b.size()];
}

// Names that come from a header rather than the text (access-log and klog
// lines), and the record's: a line may hold them without spelling them.
constexpr std::array<std::string_view, 14> kUnspelledNames{
    "client", "method",   "path",   "protocol", "status", "bytes", "referrer",
    "agent",  "severity", "thread", "source",   "level",  "pod",   "container"};

}  // namespace

std::uint64_t field_text_hash(std::string_view text) {
  // Eight bytes a step, then a full mix: fast on short keys and values, and
  // well spread for the tables and the distinct-count estimate.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0xD6E8FEB86659FD93ull ^ (text.size() * kMul);
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * kMul;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = (h ^ v) * kMul;
  }
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

void FieldNames::add(std::string_view name) {
  if (!hashes_.insert(field_text_hash(name)).second) return;
  if (name.size() <= kMaxSuggestedBytes) suggestions_.emplace_back(name);
}

bool FieldNames::contains(std::string_view name) const {
  return hashes_.contains(field_text_hash(name));
}

std::string FieldNames::closest(std::string_view name) const {
  if (name.size() > kMaxSuggestedBytes) return {};
  const std::size_t limit = name.size() <= 4 ? 1 : 2;
  std::string best;
  std::size_t best_distance = limit + 1;
  for (const std::string& known : suggestions_) {
    const std::size_t d = bounded_distance(name, known, limit);
    if (d < best_distance || (d == best_distance && d <= limit && known < best)) {
      best_distance = d;
      best = known;
    }
  }
  return best_distance <= limit ? best : std::string();
}

KeyProbe::KeyProbe(std::string_view key) {
  const std::size_t dot = key.rfind('.');
  needle_ = std::string(dot == std::string_view::npos ? key : key.substr(dot + 1));
  always_ = needle_.empty() ||
            std::find(kUnspelledNames.begin(), kUnspelledNames.end(), key) != kUnspelledNames.end();
}

bool KeyProbe::may_hold(std::string_view content) const {
  if (always_) return true;
  if (memmem(content.data(), content.size(), needle_.data(), needle_.size()) != nullptr)
    return true;
  // A JSON or quoted escape, or a colour code inside a key, could spell it.
  return std::memchr(content.data(), '\\', content.size()) != nullptr ||
         std::memchr(content.data(), '\x1b', content.size()) != nullptr;
}

}  // namespace tarnwick
