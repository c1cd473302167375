// The viewer window's actions as one table, from which its menus are made: for each
// its object name, caption, shortcuts, check state and handler, in the menus' order;
// and the keys that still act when they reach the window itself.
#pragma once

#include "action_table.h"

#include <optional>
#include <utility>
#include <vector>

namespace pano {

class ViewerWindow;

std::vector<ActionRow> viewerActions(ViewerWindow& window);

// The actions whose keys act when they reach the window, enabled and matching (no
// active window took their shortcuts).
inline constexpr const char* Key_fallbacks[] = {"AddNote1", "DeleteNote1", "Undo1", "Redo1", "SaveNotes1", "Back1"};
// The action a key without modifiers stands for when it reaches the window; none
// for other keys.
const char* plainKeyAction(int key);
// An arrow's pan, in tenths of the view across and down; none for other keys.
std::optional<std::pair<int, int>> arrowPan(int key);

} // namespace pano
