// What the viewer window asks the user and tells them in a box: the panorama to open
// (a file, a URL), a note's text or a link's address, whether to save unsaved notes,
// whether to open a web page in the browser, and an error. Each dialog runs through
// the window's modal runner, so that a test can play the user's part; also the
// tooltip text of a note.
#pragma once

#include "annotations.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace pano {

// What the remote open offers until a URL has been opened: an example of the form an
// address takes, to be edited.
inline constexpr const char* Default_remote_URL = "http://example.com/grande/oiseaux/pano.txt";

// Runs a modal dialog and returns its result code.
using ModalRunner = std::function<int(QDialog&)>;

// The description file chosen in the open dialog, which offers offered (pano.txt when
// empty); none when the user cancels.
std::optional<QString> askLocalPanorama(QWidget* parent, const ModalRunner& run, const QString& offered);
// The URL typed, offered first; none when the user cancels.
std::optional<QString> askRemoteUrl(QWidget* parent, const ModalRunner& run, const QString& offered);
// A note's text or a link's address, offering text; none when the user cancels.
// Raises an Error for a text refused.
std::optional<std::string> askAnnotationText(QWidget* parent, const ModalRunner& run, Annotation::Kind kind,
                                             const QString& text);
// Whether to save the notes changed before they are left; a box closed otherwise than
// by a button, Escape included, stays.
enum class UnsavedNotes { Save, Discard, Stay };
UnsavedNotes askUnsavedNotes(QWidget* parent, const ModalRunner& run, const QString& title);
// Whether to open the web page at target in the browser.
bool askOpenInBrowser(QWidget* parent, const ModalRunner& run, const QString& title, const QString& target);
void showError(QWidget* parent, const ModalRunner& run, const QString& title, const QString& message);

// The tooltip that shows a note's text or a link's address: its characters as they
// are, its lines as lines, markup as the characters it is made of; only what would not
// show (controls, the marks that reorder text) as its escape.
QString noteTip(const QString& text);

} // namespace pano
