#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// A random (version 4) UUID as 36 lower-case hyphenated characters.
std::string new_uuid_v4();

// The lower-case hyphenated form of a UUID written hyphenated or as 32 bare hex
// digits, in either case; nothing when the text is no UUID.
std::optional<std::string> normalize_uuid(std::string_view text);

// A 128-bit identity, kept as 16 bytes (never as text) so that millions of log
// lines can carry one cheaply.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;

  bool is_nil() const;
  // Lower-case hyphenated form, 36 characters.
  std::string to_string() const;
};

// A random version-4 UUID from a fast per-thread generator seeded from the
// system's random source. Not for secrets.
Uuid random_uuid_v4();

struct UuidHash {
  std::size_t operator()(const Uuid& u) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, u.bytes.data(), 8);
    std::memcpy(&b, u.bytes.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Uuid> : tarnwick::UuidHash {};
