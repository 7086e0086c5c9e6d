/*
 * Draws the shared configuration's saved searches as a filterable two-column table, with a gear
 * menu beside each label, and edits them in place. Every frame the filter text becomes a list of
 * positions, one row is drawn per position, and a picked menu entry goes from menu_actions to
 * apply. Edit, save and default changes act on the SavedSearch at once, while deletion only stores
 * an id for delete_marked, which has to run after the last row because erasing moves the elements
 * the rows refer to.
 */
#include "views/saved_searches_view.h"

#include <algorithm>
#include <cfloat>
#include <optional>

#include <re2/re2.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "platform/gui/symbols.h"
#include "platform/text_limits.h"
#include "ui/util.h"

namespace tarnwick {

namespace {

// A null tooltip means the entry has none; show tests for it before drawing one.
struct MenuEntry {
  const char* label;
  const char* tooltip;
};

MenuEntry menu_entry(SavedSearchAction action) {
  switch (action) {
    case SavedSearchAction::Edit:
      return {"Edit", nullptr};
    case SavedSearchAction::Save:
      return {"Save", nullptr};
    case SavedSearchAction::EnableDefault:
      return {"Enable default", "Search by default in every log"};
    case SavedSearchAction::DisableDefault:
      return {"Disable default", "Don't search by default in every log"};
    case SavedSearchAction::Delete:
      return {"Delete", "Delete saved search"};
  }
  return {"", nullptr};
}

}  // namespace

RunText text_for_saved_search(const SavedSearch& search, Rgba text_color, float font_size) {
  RunText runs{TextRun{utf8_of(search.icon), search.color, font_size, 0.0f}};
  // A search that filters says how, as its chip does in a log tab.
  if (search.mode == SearchMode::ShowOnly)
    runs.push_back(TextRun{sym::kShowOnly, search.color, font_size, 2.0f});
  else if (search.mode == SearchMode::Hide)
    runs.push_back(TextRun{sym::kHide, search.color, font_size, 2.0f});
  runs.push_back(TextRun{capped_name(search.name), text_color, font_size, 2.0f});
  return runs;
}

std::vector<std::size_t> SavedSearchesView::visible_rows(const AppConfig& config,
                                                         std::string_view filter) {
  // Folded once here, since every name is compared with the same needle.
  const std::string needle = fold_case(filter);
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < config.saved_searches.size(); ++i) {
    const std::string& name = config.saved_searches[i].name;
    // This runs for every search on every frame, so only the first kMaxFilteredNameBytes bytes of
    // a name are folded; text after them cannot match.
    if (filter_matches(fold_case(utf8_prefix(name, kMaxFilteredNameBytes)), needle))
      rows.push_back(i);
  }
  return rows;
}

std::vector<SavedSearchAction> SavedSearchesView::menu_actions(const SavedSearch& search) {
  // The flags pick one entry of each opposite pair: a search being edited that is also a default
  // gets Save, Disable default, Delete.
  return {
      search.editing ? SavedSearchAction::Save : SavedSearchAction::Edit,
      search.default_search ? SavedSearchAction::DisableDefault : SavedSearchAction::EnableDefault,
      SavedSearchAction::Delete};
}

void SavedSearchesView::apply(SavedSearch& search, SavedSearchAction action) {
  switch (action) {
    case SavedSearchAction::Edit:
      search.editing = true;
      break;
    case SavedSearchAction::Save:
      search.editing = false;
      break;
    case SavedSearchAction::EnableDefault:
      search.default_search = true;
      break;
    case SavedSearchAction::DisableDefault:
      search.default_search = false;
      break;
    case SavedSearchAction::Delete:
      // Holds one id, so a second Delete before delete_marked runs replaces the first.
      marked_for_deletion_ = search.id;
      break;
  }
}

void SavedSearchesView::delete_marked(AppConfig& config) {
  if (!marked_for_deletion_) return;
  auto& list = config.saved_searches;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const SavedSearch& s) { return s.id == *marked_for_deletion_; });
  if (it != list.end()) list.erase(it);
  // Cleared even when no search has the id, so a stale mark cannot remove a search added later.
  marked_for_deletion_.reset();
}

std::string SavedSearchesView::tooltip_for(const SavedSearch& search) {
  std::string text = search.name + ": ";
  // Without a query the tooltip ends after the colon.
  if (search.query) text += search.query->pattern();
  return text;
}

void SavedSearchesView::show(AppCtx& ctx) {
  if (!ctx.config) return;
  AppConfig& config = *ctx.config;

  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputTextWithHint("##saved_search_filter", "Filter", &filter);
  ImGui::Dummy(ImVec2(0.0f, pt(2.0f)));

  const float font_size = get_body_font_size();
  const float row_height = pt(get_row_height());
  const Rgba text_color = style_text_color();

  ImGui::BeginChild("saved_searches_scroll", ImVec2(0.0f, 0.0f), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  if (ImGui::BeginTable("saved_searches", 2, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("menu", ImGuiTableColumnFlags_WidthFixed, pt(18.0f));
    ImGui::TableSetupColumn("search", ImGuiTableColumnFlags_WidthStretch);
    for (std::size_t i : visible_rows(config, filter)) {
      SavedSearch& search = config.saved_searches[i];
      // The id is the position in the full list, not among the visible rows, so an open menu or
      // name field stays with its search when the filter changes.
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);

      ImGui::TableSetColumnIndex(0);
      ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                          ImVec2(ImGui::GetCursorScreenPos().x + pt(18.0f),
                                 ImGui::GetCursorScreenPos().y + row_height),
                          true);
      if (ImGui::SmallButton(sym::kGear)) ImGui::OpenPopup("saved_search_menu");
      ImGui::PopClipRect();
      // Applies to the next window begun, so it has to stay directly before BeginPopup. Width
      // stops at 150 points; height is free.
      ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(pt(150.0f), FLT_MAX));
      if (ImGui::BeginPopup("saved_search_menu")) {
        // The entries are built before the loop, so apply flipping a flag does not change the menu
        // while it is being drawn.
        for (SavedSearchAction action : menu_actions(search)) {
          const MenuEntry entry = menu_entry(action);
          if (ImGui::Selectable(entry.label)) apply(search, action);
          if (entry.tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", entry.tooltip);
        }
        ImGui::EndPopup();
      }

      ImGui::TableSetColumnIndex(1);
      if (search.editing) {
        float color[4] = {search.color.r / 255.0f, search.color.g / 255.0f, search.color.b / 255.0f,
                          search.color.a / 255.0f};
        if (ImGui::ColorEdit4("##color", color,
                              ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                  ImGuiColorEditFlags_AlphaBar)) {
          auto byte = [](float v) {
            // Adding a half rounds to the nearest byte: 0.2 gives 51.5, cut to 51. Without it, a
            // product just under 51 would drop to 50 and the colour would drift.
            return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
          };
          search.color = Rgba{byte(color[0]), byte(color[1]), byte(color[2]), byte(color[3])};
        }
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-FLT_MIN);
        // Typing changes search.name directly and Enter only ends editing, so a rename that no
        // longer matches the filter hides its row on the next frame.
        if (ImGui::InputText("##name", &search.name, ImGuiInputTextFlags_EnterReturnsTrue))
          search.editing = false;
      } else {
        run_text_label(text_for_saved_search(search, text_color, font_size));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip_for(search).c_str());
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // EndChild is needed whatever BeginChild returned, whereas EndTable is called only when
  // BeginTable returned true.
  ImGui::EndChild();

  // With three searches, erasing position 1 inside the loop would leave position 2 past the end.
  delete_marked(config);
}

}  // namespace tarnwick
