#include "platform/gui/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "imgui.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/embedded_assets.h"
#include "platform/gui/symbols.h"

namespace tarnwick {

namespace {

FontSet g_fonts;

struct AstralSymbol {
  char32_t code_point;
  char32_t stand_in;
};

constexpr std::array<AstralSymbol, 5> kAstralSymbols = {{
    {0x1F5C4, sym::kCabinetPrivate},
    {0x1F503, sym::kRefreshPrivate},
    {0x1F4BE, sym::kFloppyPrivate},
    {0x1F4CA, sym::kChartPrivate},
    {0x1F50E, sym::kSearchPrivate},
}};

// Glyphs for ordinary text: Latin, Greek, Cyrillic, general punctuation and the
// replacement character that stands for invalid UTF-8 in log lines.
const ImWchar kTextRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000,
    0x206F, 0x2190, 0x21FF, 0x2500, 0x257F, 0xFFFD, 0xFFFD, 0,
};

// The heading font shows fixed English texts only.
const ImWchar kHeadingRanges[] = {0x0020, 0x007E, 0};

// Text glyphs are rasterised at twice their width for placing them between
// pixels; three times (the toolkit's default) looks the same and costs more
// at start-up.
constexpr int kOversampleH = 2;

// Symbols of the Basic Multilingual Plane used in the interface.
const ImWchar kSymbolRanges[] = {
    0x2630, 0x2630, 0x2699, 0x2699, 0x26ED, 0x26ED, 0x2714, 0x2714, 0x274C, 0x274C, 0x2795, 0x2795,
    0x23FA, 0x23FA, 0x2934, 0x2934, 0x2B07, 0x2B07, 0x25C9, 0x25C9, 0x2298, 0x2298, 0,
};

struct PendingGlyph {
  int rect_id;
  std::vector<unsigned char> alpha;
  int width;
  int height;
};

// Rasterises the symbols above U+FFFF with FreeType and reserves atlas space for
// them in each font, as private-use glyphs. The pixels are copied after the build.
std::vector<std::pair<ImFont*, std::vector<PendingGlyph>>> add_astral_glyphs(
    ImFontAtlas* atlas, const std::vector<std::pair<ImFont*, float>>& fonts) {
  std::vector<std::pair<ImFont*, std::vector<PendingGlyph>>> out;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    LOG_ERROR("tarnwick", "Failed to start FreeType for the symbol glyphs");
    return out;
  }
  auto regular = assets::font_regular();
  auto symbols = assets::font_symbols();
  FT_Face text_face = nullptr;
  FT_Face symbol_face = nullptr;
  if (FT_New_Memory_Face(library, regular.data(), static_cast<FT_Long>(regular.size()), 0,
                         &text_face) != 0 ||
      FT_New_Memory_Face(library, symbols.data(), static_cast<FT_Long>(symbols.size()), 0,
                         &symbol_face) != 0) {
    LOG_ERROR("tarnwick", "Failed to load the symbol font");
    if (text_face) FT_Done_Face(text_face);
    FT_Done_FreeType(library);
    return out;
  }
  for (const auto& [font, size_px] : fonts) {
    std::vector<PendingGlyph>& pending = out.emplace_back(font, std::vector<PendingGlyph>{}).second;
    // Dear ImGui scales a font so that ascent - descent equals the size; place the
    // symbols on the same baseline.
    const float ascent_px = size_px * static_cast<float>(text_face->ascender) /
                            static_cast<float>(text_face->ascender - text_face->descender);
    const float symbol_px = std::round(size_px * 0.92f);
    FT_Set_Pixel_Sizes(symbol_face, 0, static_cast<FT_UInt>(symbol_px));

    for (const AstralSymbol& s : kAstralSymbols) {
      if (FT_Load_Char(symbol_face, s.code_point, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = symbol_face->glyph;
      const int w = static_cast<int>(g->bitmap.width);
      const int h = static_cast<int>(g->bitmap.rows);
      const float advance = static_cast<float>(g->advance.x) / 64.0f;
      if (w <= 0 || h <= 0) continue;
      PendingGlyph glyph{0, std::vector<unsigned char>(static_cast<std::size_t>(w * h)), w, h};
      for (int row = 0; row < h; ++row) {
        std::memcpy(&glyph.alpha[static_cast<std::size_t>(row * w)],
                    g->bitmap.buffer + row * g->bitmap.pitch, static_cast<std::size_t>(w));
      }
      glyph.rect_id = atlas->AddCustomRectFontGlyph(
          font, static_cast<ImWchar>(s.stand_in), w, h, advance,
          ImVec2(static_cast<float>(g->bitmap_left),
                 std::round(ascent_px) - static_cast<float>(g->bitmap_top)));
      pending.push_back(std::move(glyph));
    }
  }
  FT_Done_Face(symbol_face);
  FT_Done_Face(text_face);
  FT_Done_FreeType(library);
  return out;
}

// The font bytes live in the program image. An atlas copies bytes it is told
// it does not own (megabytes of fresh memory a build), and frees bytes it owns
// when cleared: it is told it owns them while it takes them, and then not.
ImFont* add_embedded_font(ImFontAtlas* atlas, std::span<const unsigned char> data, float size_px,
                          ImFontConfig config, const ImWchar* ranges) {
  config.FontDataOwnedByAtlas = true;
  ImFont* font =
      atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()),
                                  static_cast<int>(data.size()), size_px, &config, ranges);
  atlas->ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

ImFont* add_font(ImFontAtlas* atlas, std::span<const unsigned char> data, float size_px,
                 const char* name, const ImWchar* ranges, bool with_symbols) {
  ImFontConfig config;
  config.OversampleH = kOversampleH;
  std::snprintf(config.Name, sizeof config.Name, "%s", name);
  ImFont* font = add_embedded_font(atlas, data, size_px, config, ranges);
  if (!with_symbols) return font;
  ImFontConfig merge;
  merge.MergeMode = true;
  merge.PixelSnapH = true;
  add_embedded_font(atlas, assets::font_symbols(), size_px, merge, kSymbolRanges);
  return font;
}

// Builds the three fonts into `atlas`; needs no ImGui context, so it may run
// on any thread while nothing else uses the atlas.
FontSet build_into(ImFontAtlas* atlas, float pixels_per_point) {
  atlas->Clear();
  const float body_px = std::round(kBodyFontPoints * pixels_per_point);
  const float heading_px = std::round(kHeadingFontPoints * pixels_per_point);

  FontSet set;
  set.regular = add_font(atlas, assets::font_regular(), body_px, "RegularFont", kTextRanges, true);
  set.mono = add_font(atlas, assets::font_mono(), body_px, "MonoFont", kTextRanges, true);
  set.heading =
      add_font(atlas, assets::font_regular(), heading_px, "HeadingFont", kHeadingRanges, false);

  auto pending = add_astral_glyphs(atlas, {{set.regular, body_px}, {set.mono, body_px}});
  atlas->Build();

  unsigned char* pixels = nullptr;
  int tex_w = 0;
  int tex_h = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
  for (auto& [font, glyphs] : pending) {
    for (const PendingGlyph& glyph : glyphs) {
      const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(glyph.rect_id);
      if (!rect || !rect->IsPacked()) continue;
      for (int y = 0; y < glyph.height; ++y) {
        auto* dst = reinterpret_cast<ImU32*>(pixels) + (rect->Y + y) * tex_w + rect->X;
        for (int x = 0; x < glyph.width; ++x) {
          // White with coverage as alpha: the glyph takes the colour of its text.
          dst[x] =
              IM_COL32(255, 255, 255, glyph.alpha[static_cast<std::size_t>(y * glyph.width + x)]);
        }
      }
    }
  }
  return set;
}

// The start-up build on its own thread, taken by the first build_fonts().
struct Prebuild {
  ImFontAtlas atlas;
  float pixels_per_point = 0.0f;
  FontSet fonts;
  std::thread thread;
  ~Prebuild() {
    if (thread.joinable()) thread.join();
  }
};

Prebuild& prebuild() {
  static Prebuild instance;
  return instance;
}

}  // namespace

void prebuild_fonts(float pixels_per_point) {
  Prebuild& p = prebuild();
  if (p.thread.joinable()) p.thread.join();
  p.pixels_per_point = pixels_per_point;
  p.thread = std::thread([&p, pixels_per_point] {
    name_current_thread("fonts");
    p.fonts = build_into(&p.atlas, pixels_per_point);
  });
}

ImFontAtlas* prebuilt_atlas() {
  return &prebuild().atlas;
}

const FontSet& build_fonts(float pixels_per_point) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  Prebuild& p = prebuild();
  if (atlas == &p.atlas && p.thread.joinable()) {
    p.thread.join();
    if (p.pixels_per_point == pixels_per_point) {
      g_fonts = p.fonts;
      ImGui::GetIO().FontDefault = g_fonts.regular;
      return g_fonts;
    }
  }
  g_fonts = build_into(atlas, pixels_per_point);
  ImGui::GetIO().FontDefault = g_fonts.regular;
  return g_fonts;
}

const FontSet& fonts() {
  return g_fonts;
}

namespace sym {

std::string display_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    // Every symbol drawn from a stand-in lies in the planes beyond the first.
    if (static_cast<unsigned char>(utf8[i]) == 0xF0) {
      std::size_t next = i;
      if (const auto cp = decode_utf8(utf8, next)) {
        const auto symbol =
            std::find_if(kAstralSymbols.begin(), kAstralSymbols.end(),
                         [&](const AstralSymbol& s) { return s.code_point == *cp; });
        if (symbol != kAstralSymbols.end()) {
          append_utf8(out, symbol->stand_in);
          i = next;
          continue;
        }
      }
    }
    out += utf8[i];
    ++i;
  }
  return out;
}

}  // namespace sym
}  // namespace tarnwick
