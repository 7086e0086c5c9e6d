/*
 * Turns a theme choice into a full table of ImGui colours. Dark and Light come from ImGui's own
 * presets; the other four each have a constant palette, and one shared mapping assigns palette
 * entries to ImGui's colour slots. theme_colors fills whatever array it is given, apply_theme
 * hands it the array of the live style, and the menu stores a clicked theme in the config before
 * applying it. Apart from the config and the live style no state is kept.
 */
#include "ui/theme.h"

#include <cstdint>

namespace tarnwick {
namespace {

// One flavour of the pastel palette, in the palette's own order.
struct Flavour {
  // The palettes below are filled by position, so these 26 names and the 26 values of each
  // constant must stay in the same order. A missing value at the end would still compile and
  // become 0, which is black.
  std::uint32_t rosewater, flamingo, pink, mauve, red, maroon, peach, yellow, green, teal, sky,
      sapphire, blue, lavender, text, subtext1, subtext0, overlay2, overlay1, overlay0, surface2,
      surface1, surface0, base, mantle, crust;
};

// The one light flavour: its text is darker than its base, the reverse of the three that follow.
// In all four, surface0 to surface2 and then overlay0 to overlay2 step from base towards text,
// which is why a single mapping serves them all.
constexpr Flavour kLatte{0xdc8a78, 0xdd7878, 0xea76cb, 0x8839ef, 0xd20f39, 0xe64553, 0xfe640b,
                         0xdf8e1d, 0x40a02b, 0x179299, 0x04a5e5, 0x209fb5, 0x1e66f5, 0x7287fd,
                         0x4c4f69, 0x5c5f77, 0x6c6f85, 0x7c7f93, 0x8c8fa1, 0x9ca0b0, 0xacb0be,
                         0xbcc0cc, 0xccd0da, 0xeff1f5, 0xe6e9ef, 0xdce0e8};
constexpr Flavour kFrappe{0xf2d5cf, 0xeebebe, 0xf4b8e4, 0xca9ee6, 0xe78284, 0xea999c, 0xef9f76,
                          0xe5c890, 0xa6d189, 0x81c8be, 0x99d1db, 0x85c1dc, 0x8caaee, 0xbabbf1,
                          0xc6d0f5, 0xb5bfe2, 0xa5adce, 0x949cbb, 0x838ba7, 0x737994, 0x626880,
                          0x51576d, 0x414559, 0x303446, 0x292c3c, 0x232634};
constexpr Flavour kMacchiato{0xf4dbd6, 0xf0c6c6, 0xf5bde6, 0xc6a0f6, 0xed8796, 0xee99a0, 0xf5a97f,
                             0xeed49f, 0xa6da95, 0x8bd5ca, 0x91d7e3, 0x7dc4e4, 0x8aadf4, 0xb7bdf8,
                             0xcad3f5, 0xb8c0e0, 0xa5adcb, 0x939ab7, 0x8087a2, 0x6e738d, 0x5b6078,
                             0x494d64, 0x363a4f, 0x24273a, 0x1e2030, 0x181926};
constexpr Flavour kMocha{0xf5e0dc, 0xf2cdcd, 0xf5c2e7, 0xcba6f7, 0xf38ba8, 0xeba0ac, 0xfab387,
                         0xf9e2af, 0xa6e3a1, 0x94e2d5, 0x89dceb, 0x74c7ec, 0x89b4fa, 0xb4befe,
                         0xcdd6f4, 0xbac2de, 0xa6adc8, 0x9399b2, 0x7f849c, 0x6c7086, 0x585b70,
                         0x45475a, 0x313244, 0x1e1e2e, 0x181825, 0x11111b};

// Expects 0xRRGGBB and ignores higher bits; alpha is passed separately. 0x1e66f5 gives 30/255,
// 102/255 and 245/255, about 0.12, 0.40 and 0.96.
ImVec4 rgb(std::uint32_t hex, float alpha = 1.0f) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
                static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, alpha);
}

// Backgrounds from base, mantle and crust; surfaces for frames, buttons and tabs;
// overlays for borders, separators and disabled text; text for text; blue as the
// one accent for selection and active widgets. The accent's alphas keep text on a
// selected row at a contrast of at least 4.5 in every flavour.
void flavour_colors(const Flavour& p, ImVec4 (&c)[ImGuiCol_COUNT]) {
  // Fully transparent, so child windows and plain table rows show the window background behind
  // them. A slot not assigned in this function keeps what the caller's array held, so a colour
  // added to ImGui needs a line here.
  const ImVec4 none(0.0f, 0.0f, 0.0f, 0.0f);
  c[ImGuiCol_Text] = rgb(p.text);
  c[ImGuiCol_TextDisabled] = rgb(p.overlay1);
  c[ImGuiCol_WindowBg] = rgb(p.base);
  c[ImGuiCol_ChildBg] = none;
  c[ImGuiCol_PopupBg] = rgb(p.mantle);
  c[ImGuiCol_Border] = rgb(p.overlay0, 0.6f);
  c[ImGuiCol_BorderShadow] = none;
  // Idle, hovered and active move one surface step at a time towards the text colour, which reads
  // as lighter in the dark flavours and darker in Latte. Buttons follow the same steps.
  c[ImGuiCol_FrameBg] = rgb(p.surface0);
  c[ImGuiCol_FrameBgHovered] = rgb(p.surface1);
  c[ImGuiCol_FrameBgActive] = rgb(p.surface2);
  c[ImGuiCol_TitleBg] = rgb(p.mantle);
  c[ImGuiCol_TitleBgActive] = rgb(p.crust);
  c[ImGuiCol_TitleBgCollapsed] = rgb(p.mantle, 0.75f);
  c[ImGuiCol_MenuBarBg] = rgb(p.mantle);
  c[ImGuiCol_ScrollbarBg] = rgb(p.mantle, 0.6f);
  c[ImGuiCol_ScrollbarGrab] = rgb(p.surface1);
  c[ImGuiCol_ScrollbarGrabHovered] = rgb(p.surface2);
  c[ImGuiCol_ScrollbarGrabActive] = rgb(p.overlay0);
  c[ImGuiCol_CheckMark] = rgb(p.blue);
  c[ImGuiCol_SliderGrab] = rgb(p.blue, 0.75f);
  c[ImGuiCol_SliderGrabActive] = rgb(p.blue);
  c[ImGuiCol_Button] = rgb(p.surface0);
  c[ImGuiCol_ButtonHovered] = rgb(p.surface1);
  c[ImGuiCol_ButtonActive] = rgb(p.surface2);
  // ImGui draws selected rows with these, blended over the background: on Mocha's base the red
  // channel becomes 30 + 0.25 * (137 - 30), about 57. Raising an alpha brings the row closer to
  // the accent and changes the contrast of the text on it.
  c[ImGuiCol_Header] = rgb(p.blue, 0.25f);
  c[ImGuiCol_HeaderHovered] = rgb(p.blue, 0.35f);
  c[ImGuiCol_HeaderActive] = rgb(p.blue, 0.45f);
  c[ImGuiCol_Separator] = rgb(p.overlay0, 0.6f);
  c[ImGuiCol_SeparatorHovered] = rgb(p.blue, 0.75f);
  c[ImGuiCol_SeparatorActive] = rgb(p.blue);
  c[ImGuiCol_ResizeGrip] = rgb(p.overlay0, 0.25f);
  c[ImGuiCol_ResizeGripHovered] = rgb(p.blue, 0.65f);
  c[ImGuiCol_ResizeGripActive] = rgb(p.blue, 0.95f);
  c[ImGuiCol_Tab] = rgb(p.surface0);
  c[ImGuiCol_TabHovered] = rgb(p.surface1);
  c[ImGuiCol_TabActive] = rgb(p.blue, 0.25f);
  c[ImGuiCol_TabUnfocused] = rgb(p.mantle);
  c[ImGuiCol_TabUnfocusedActive] = rgb(p.surface0);
  c[ImGuiCol_PlotLines] = rgb(p.overlay2);
  c[ImGuiCol_PlotLinesHovered] = rgb(p.peach);
  c[ImGuiCol_PlotHistogram] = rgb(p.blue);
  c[ImGuiCol_PlotHistogramHovered] = rgb(p.peach);
  c[ImGuiCol_TableHeaderBg] = rgb(p.surface0);
  c[ImGuiCol_TableBorderStrong] = rgb(p.overlay0);
  c[ImGuiCol_TableBorderLight] = rgb(p.surface1);
  c[ImGuiCol_TableRowBg] = none;
  // Opaque, while the other rows are transparent, so the stripes alternate between mantle and the
  // window's base.
  c[ImGuiCol_TableRowBgAlt] = rgb(p.mantle);
  c[ImGuiCol_TextSelectedBg] = rgb(p.blue, 0.35f);
  c[ImGuiCol_DragDropTarget] = rgb(p.yellow, 0.9f);
  c[ImGuiCol_NavHighlight] = rgb(p.blue);
  c[ImGuiCol_NavWindowingHighlight] = rgb(p.text, 0.7f);
  c[ImGuiCol_NavWindowingDimBg] = rgb(p.overlay0, 0.2f);
  c[ImGuiCol_ModalWindowDimBg] = rgb(p.overlay0, 0.35f);
}

}  // namespace

void theme_colors(Theme theme, ImVec4 (&colors)[ImGuiCol_COUNT]) {
  // The presets write into a whole ImGuiStyle, so they go through this temporary. Passing its
  // address also keeps ImGui from reaching for the style of the current context. Its constructor
  // already loads the dark colours, so a value matching no case below ends up as Dark.
  ImGuiStyle standard;
  switch (theme) {
    case Theme::Dark:
      ImGui::StyleColorsDark(&standard);
      break;
    case Theme::Light:
      ImGui::StyleColorsLight(&standard);
      break;
    case Theme::Latte:
      flavour_colors(kLatte, colors);
      // The flavours return at once, because the copy after the switch would overwrite them with
      // the preset's colours.
      return;
    case Theme::Frappe:
      flavour_colors(kFrappe, colors);
      return;
    case Theme::Macchiato:
      flavour_colors(kMacchiato, colors);
      return;
    case Theme::Mocha:
      flavour_colors(kMocha, colors);
      return;
  }
  for (int i = 0; i < ImGuiCol_COUNT; ++i) colors[i] = standard.Colors[i];
}

void apply_theme(Theme theme) {
  theme_colors(theme, ImGui::GetStyle().Colors);
}

bool draw_theme_menu_items(AppConfig& config) {
  bool clicked = false;
  for (Theme theme : kAllThemes) {
    // Without this flag ImGui would close the menu on a click, and themes could not be tried one
    // after another.
    if (ImGui::Selectable(theme_name(theme), config.theme == theme,
                          ImGuiSelectableFlags_DontClosePopups)) {
      config.theme = theme;
      clicked = true;
    }
  }
  // Applied after the loop, so the entries of this frame are all drawn in the same colours; what
  // is drawn afterwards uses the new ones.
  if (clicked) apply_theme(config.theme);
  return clicked;
}

}  // namespace tarnwick
