/*
 * Makes, checks and prints UUIDs, as text or as 16 bytes. The text form comes from libuuid, while
 * the byte form is filled by a generator that each thread owns, so drawing one needs no lock.
 */
#include "platform/uuid.h"

#include <uuid/uuid.h>

#include <random>

#include "base/ascii.h"

namespace tarnwick {

std::string new_uuid_v4() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // Room for 36 characters and the terminating zero, which the returned string leaves out.
  char text[37];
  uuid_unparse_lower(bytes, text);
  return std::string(text, 36);
}

std::optional<std::string> normalize_uuid(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Rejects both a hyphen in the wrong place and another character where a hyphen belongs;
      // what passes leaves 32 digits.
      if (hyphen_place != (text[i] == '-')) return std::nullopt;
      if (!hyphen_place) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (!is_ascii_hex_digit(c)) return std::nullopt;
    // The index counts digits, not output characters: hyphens before digits 8, 12, 16 and 20 land
    // at text positions 8, 13, 18 and 23.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(to_ascii_lower(c));
  }
  return out;
}

namespace {

// xoshiro256** : fast and good enough for identities; seeded per thread.
struct Xoshiro256 {
  std::uint64_t s[4];

  Xoshiro256() {
    std::random_device rd;
    for (auto& w : s) w = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    // From an all-zero state the generator would return zero forever.
    if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;
  }

  // k must be 1 to 63, since a shift by 64 is undefined.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
};

}  // namespace

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xf]);
  }
  return out;
}

Uuid random_uuid_v4() {
  thread_local Xoshiro256 rng;
  const std::uint64_t a = rng.next();
  const std::uint64_t b = rng.next();
  Uuid u;
  std::memcpy(u.bytes.data(), &a, 8);
  std::memcpy(u.bytes.data() + 8, &b, 8);
  // Only the high bits change: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40);  // version 4
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return u;
}

}  // namespace tarnwick
