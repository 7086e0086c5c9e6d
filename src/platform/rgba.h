#pragma once

#include <cstdint>

namespace tarnwick {

// A colour as 4 bytes: red, green, blue, alpha.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  bool operator==(const Rgba&) const = default;
};

}  // namespace tarnwick
