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

namespace {

std::uint64_t mix_multiply(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
std::uint64_t load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

std::uint64_t field_text_hash(std::string_view text) {
  // wyhash's scheme: short texts in two overlapping loads and one 128-bit
  // multiply, longer ones sixteen bytes a step; well spread for the tables and
  // the distinct-count estimate.
  constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull,
                          k2 = 0x8ebc6af09c88c6e3ull;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t seed = k0;
  std::uint64_t a = 0, b = 0;
  if (n <= 16) {
    if (n >= 4) {
      const std::size_t half = (n >> 3) << 2;
      a = (load4(p) << 32) | load4(p + half);
      b = (load4(p + n - 4) << 32) | load4(p + n - 4 - half);
    } else if (n > 0) {
      a = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
          (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8) |
          static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    std::size_t i = n;
    while (i > 16) {
      seed = mix_multiply(load8(p) ^ k1, load8(p + 8) ^ seed);
      p += 16;
      i -= 16;
    }
    a = load8(p + i - 16);
    b = load8(p + i - 8);
  }
  return mix_multiply(k1 ^ n, mix_multiply(a ^ k1, b ^ seed ^ k2));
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
