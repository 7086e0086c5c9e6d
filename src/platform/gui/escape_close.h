#pragma once

#include <string_view>

namespace tarnwick {

// Escape closes one thing at a time: the popup or menu under the pointer
// (with those opened from it), else the one opened last; with no popup open,
// the window under the pointer among those that take part, else the one of
// them opened last. A text field that is being edited outside of these keeps
// its Escape. Popups close in the frame of the press; a window in the frame
// after, when every window open at the press has been drawn.

// Lets popups and menus of the current ImGui context close on Escape from
// the next frame on, whether or not a window takes part.
void install_escape_close();

// A window that closes on Escape asks this every frame it is drawn open,
// before its Begin, with its ImGui name ("title###id" counts as "###id").
// True: this Escape closes it, and it is not drawn.
bool escape_closes(std::string_view window_name);

}  // namespace tarnwick
