/*
 * Picks the page menu's entries; an editable element gets its full list whether or not text is
 * selected.
 */
#include "shell/core/context_menu.hpp"

namespace orvex::shell::detail {

std::vector<MenuEntry> context_menu_entries(bool editable, bool has_selection) {
    using enum MenuEntry;
    if (editable) return {Undo, Redo, Separator, Cut, Copy, Paste, Separator, SelectAll};
    if (has_selection) return {Copy};
    return {};
}

}  // namespace orvex::shell::detail
