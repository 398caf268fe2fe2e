#pragma once
// What the page's context menu may hold: editing in text fields and copying a selection. Nothing
// in it navigates, reloads, saves the page or shows its source.

#include <vector>

namespace orvex::shell::detail {

enum class MenuEntry { Undo, Redo, Cut, Copy, Paste, SelectAll, Separator };

// The entries for a press on an editable element or elsewhere, with or without selected text;
// none means no menu shows.
[[nodiscard]] std::vector<MenuEntry> context_menu_entries(bool editable, bool has_selection);

}  // namespace orvex::shell::detail
