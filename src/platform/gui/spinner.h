#pragma once

#include <chrono>

namespace tarnwick {

// A busy indicator: an arc turning once a second, drawn with the window's draw
// list in a square of 2 * radius_points whose top left corner is the cursor.
// It is an ImGui item, so the caller centres it by placing the cursor. The
// caller keeps frames coming (about every 50 ms) while it shows.
void spinner(float radius_points, std::chrono::steady_clock::time_point now);

}  // namespace tarnwick
