#pragma once

#include "imgui.h"

#include "config/config.h"

namespace tarnwick {

// The colours of a theme, ImGuiCol_COUNT of them, indexed by ImGuiCol_.
// Needs no ImGui context.
void theme_colors(Theme theme, ImVec4 (&colors)[ImGuiCol_COUNT]);

// Restyles the current ImGui context. Only colours change, so sizes set by the
// GUI scale stay as they are.
void apply_theme(Theme theme);

// The "Theme" submenu's six entries in menu order, the configured one shown
// selected. A click stores the theme and applies it in the same frame (also when
// it was already selected); the menu stays open. True when an entry was clicked.
bool draw_theme_menu_items(AppConfig& config);

}  // namespace tarnwick
