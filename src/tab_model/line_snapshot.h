#pragma once

#include <memory>

#include "logs/log_data.h"
#include "tab_model/line_selection.h"
#include "tab_model/shown_rows.h"

namespace tarnwick {

// The lines of a store at the user's confirmation: a copy of its list (4 bytes
// a line), which keeps the lines alive.
struct LineSnapshot {
  std::shared_ptr<const LogStore> store;
  LogLines lines = LogLines(nullptr);
};
// `locked_lines` must be the contents of `store` under a read lock the caller
// holds. With `shown` (rows of a filtered table over them), only the lines it shows.
LineSnapshot snapshot_lines(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                            const ShownRows* shown = nullptr);

// The selected lines of `locked_lines` that `shown` shows (all selected ones
// without it), in store order; the caller holds the store's read lock.
LineSnapshot snapshot_selected(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                               LineSelection& selection, const ShownRows* shown);

}  // namespace tarnwick
