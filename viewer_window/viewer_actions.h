// The viewer window's actions as one table, from which its menus are made: for each
// its object name, caption, shortcuts, check state and handler, in the menus' order;
// and the keys that still act when they reach the window itself.
#pragma once

#include "action_table.h"
#include "open_panorama.h"

#include <optional>
#include <utility>
#include <vector>

namespace pano {

class ViewerWindow;

std::vector<ActionRow> viewerActions(ViewerWindow& window);

// The menus as the open panorama allows: the views and projections it is offered in,
// the one shown checked; the edits its notes allow (while a marker is dragged nothing
// else changes them: an undo would put back a list the marker may not be at the same
// place in), and Back while there is a way back.
void showViewState(const ActionTable& actions, const OpenPanorama& panorama);
void showEditState(const ActionTable& actions, const OpenPanorama& panorama);

// The action a key that reached the window stands for (no active window took its
// shortcut): an enabled one of Add note, Delete, Undo, Redo, Save notes and Back whose
// shortcut it is; Full Screen for F11, and for Escape in full screen; Zoom +, Zoom -,
// Zoom initial and Reload for their keys without modifiers. None for other keys.
QAction* keyAction(const ActionTable& actions, QKeyCombination key);
// An arrow's pan, in tenths of the view across and down; none for other keys.
std::optional<std::pair<int, int>> arrowPan(int key);

} // namespace pano
