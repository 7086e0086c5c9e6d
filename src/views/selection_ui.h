#pragma once

#include <string>
#include <string_view>

#include "imgui.h"

namespace tarnwick {

class AppCtx;

// Small pieces shared by the namespace and pod lists.

// A checkbox followed by a label the caller draws: `label_size` is reserved
// after the box and clicking there toggles too; `label_pos` gets its top-left
// corner. The widget's identity is `id` alone, so the text drawn (a name from
// the cluster) is never read as label syntax. Afterwards the last item is the
// whole row (for hover tests).
bool checkbox_with_label(const char* id, bool* value, ImVec2 label_size, ImVec2& label_pos);
// The same labelled with `text`, drawn as it is (capped to kMaxDrawnNameBytes).
bool checkbox_with_text(const char* id, bool* value, std::string_view text);

// The start of `text` that shows within `width` in the current font, one
// character more for the one the clip cuts: measuring and drawing a name then
// costs what its cell shows, however long the name.
std::string_view shown_part(std::string_view text, float width);

// A spinner centred in the remaining area of the window; asks for the next
// frame so it keeps turning.
void show_centred_spinner(AppCtx& ctx);
// A label centred in the remaining area of the window.
void show_centred_text(const char* text);
// A failed query in place of its list: the heading and the error's own text,
// wrapped to the pane's width.
void show_query_error(std::string_view heading, std::string_view message);

}  // namespace tarnwick
