#pragma once

#include <string>
#include <string_view>

namespace tarnwick::sym {

// Symbols of the Basic Multilingual Plane come from the merged symbol font.
inline constexpr const char* kRecord = "\u23FA";     // ⏺
inline constexpr const char* kGear = "\u2699";       // ⚙
inline constexpr const char* kShowInLog = "\u2934";  // ⤴
inline constexpr const char* kDown = "\u2B07";       // ⬇
inline constexpr const char* kPlus = "\u2795";       // ➕
inline constexpr const char* kCross = "\u274C";      // ❌
inline constexpr const char* kCheck = "\u2714";      // ✔
inline constexpr const char* kGearAlt = "\u26ED";    // ⛭
inline constexpr const char* kMenu = "\u2630";       // ☰
inline constexpr const char* kShowOnly = "\u25C9";   // ◉ a search that shows only its lines
inline constexpr const char* kHide = "\u2298";       // ⊘ a search that hides its lines

// Dear ImGui here stores 16-bit code points, so the five symbols above U+FFFF
// are drawn from private-use glyphs rasterised at start-up. Text that may hold
// them goes through display_text() before it is drawn.
inline constexpr char32_t kCabinetPrivate = 0xE000;  // 🗄 U+1F5C4
inline constexpr char32_t kRefreshPrivate = 0xE001;  // 🔃 U+1F503
inline constexpr char32_t kFloppyPrivate = 0xE002;   // 💾 U+1F4BE
inline constexpr char32_t kChartPrivate = 0xE003;    // 📊 U+1F4CA
inline constexpr char32_t kSearchPrivate = 0xE004;   // 🔎 U+1F50E

inline constexpr const char* kCabinet = "\uE000";
inline constexpr const char* kRefresh = "\uE001";
inline constexpr const char* kFloppy = "\uE002";
inline constexpr const char* kChart = "\uE003";
inline constexpr const char* kSearch = "\uE004";

// Maps each of the five symbols above U+FFFF to its private-use stand-in; other
// text is returned unchanged.
std::string display_text(std::string_view utf8);

}  // namespace tarnwick::sym
