/*
 * Turns pairs of start and end symbols into read-only byte spans over the fonts and the icon
 * linked into the program; no bytes are copied, so a span stays valid as long as the program runs.
 */
#include "platform/gui/embedded_assets.h"

extern "C" {
extern const unsigned char tw_asset_font_regular[], tw_asset_font_regular_end[];
extern const unsigned char tw_asset_font_mono[], tw_asset_font_mono_end[];
extern const unsigned char tw_asset_font_symbols[], tw_asset_font_symbols_end[];
extern const unsigned char tw_asset_icon_png[], tw_asset_icon_png_end[];
}

namespace tarnwick::assets {

namespace {
// The size is the distance between the two symbols, so both must bound the same block of bytes,
// with `end` one past its last byte.
std::span<const unsigned char> span_of(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

std::span<const unsigned char> font_regular() {
  return span_of(tw_asset_font_regular, tw_asset_font_regular_end);
}
std::span<const unsigned char> font_mono() {
  return span_of(tw_asset_font_mono, tw_asset_font_mono_end);
}
std::span<const unsigned char> font_symbols() {
  return span_of(tw_asset_font_symbols, tw_asset_font_symbols_end);
}
std::span<const unsigned char> icon_png() {
  return span_of(tw_asset_icon_png, tw_asset_icon_png_end);
}

}  // namespace tarnwick::assets
