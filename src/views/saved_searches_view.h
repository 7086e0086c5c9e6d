#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ui/app_view.h"
#include "views/text_runs.h"

namespace tarnwick {

// A saved search as a label: its icon in its colour, then its name (cut as
// names are) in `text_color` after 2 points of space; both at `font_size` points.
RunText text_for_saved_search(const SavedSearch& search, Rgba text_color, float font_size);

// The "⚙" menu entries of one saved search.
enum class SavedSearchAction : std::uint8_t { Edit, Save, EnableDefault, DisableDefault, Delete };

// The list of the configuration's saved searches: filter, rename, recolour,
// default flag, delete. It edits the shared configuration in place.
class SavedSearchesView : public AppView {
 public:
  ViewType view_type() const override { return ViewType::SavedSearches; }
  void show(AppCtx& ctx) override;
  std::string title() const override { return "Saved searches"; }

  // ---- Decisions, callable without a window ----

  // Positions of the searches whose name holds the filter, compared without
  // case by Unicode rules.
  static std::vector<std::size_t> visible_rows(const AppConfig& config, std::string_view filter);
  // The menu entries offered for `search`, in menu order.
  static std::vector<SavedSearchAction> menu_actions(const SavedSearch& search);
  // Applies a menu entry; Delete only marks the search (see delete_marked).
  void apply(SavedSearch& search, SavedSearchAction action);
  // Removes the first saved search with the marked id, once.
  void delete_marked(AppConfig& config);
  // "Name: pattern", the tooltip of a row.
  static std::string tooltip_for(const SavedSearch& search);

  std::string filter;

 private:
  std::optional<std::string> marked_for_deletion_;
};

}  // namespace tarnwick
