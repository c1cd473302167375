// What the viewer window asks the user.
#include "viewer_dialogs.h"

#include "errors.h"
#include "outside_text.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace pano {

namespace {

// Wide enough for an address; the box's layout would fit it to its prompt.
void widenForAddresses(QInputDialog& box)
{
    if (auto* line = box.findChild<QLineEdit*>())
        line->setMinimumWidth(line->fontMetrics().horizontalAdvance(QString(Default_remote_URL)) * 3 / 2);
}

} // namespace

std::optional<QString> askLocalPanorama(QWidget* parent, const ModalRunner& run, const QString& offered)
{
    // A dialog of its own for each open, gone once closed: a dialog kept keeps its name
    // box's completer watching the folder typed, whose list pops up over the window when
    // that folder changes and swallows the next click.
    QFileDialog dialog(parent);
    dialog.setObjectName("OpenDialogLocal");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The caption names the usual file, but a description may have any name ending in
    // .txt, and the web's pyramids open by their info.json, .dzi or
    // ImageProperties.xml: the dialog reads the patterns from the last parenthesised
    // group and, with the details hidden, shows only the caption.
    dialog.setNameFilter("Pano description (pano.txt) (*.txt *.json *.dzi *.xml)");
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setDefaultSuffix("txt");
    dialog.selectFile(offered.isEmpty() ? QString("pano.txt") : offered);
    if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

std::optional<QString> askRemoteUrl(QWidget* parent, const ModalRunner& run, const QString& offered)
{
    QInputDialog box(parent);
    box.setInputMode(QInputDialog::TextInput);
    box.setWindowTitle("Remote URL");
    box.setLabelText("Enter the URL of remote panorama");
    box.setTextValue(offered);
    widenForAddresses(box);
    if (run(box) != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

std::optional<std::string> askAnnotationText(QWidget* parent, const ModalRunner& run, Annotation::Kind kind,
                                             const QString& text)
{
    const bool note = kind == Annotation::Kind::Note;
    QInputDialog box(parent);
    box.setInputMode(QInputDialog::TextInput);
    box.setWindowTitle(note ? "Note" : "Link");
    box.setLabelText(note ? "Text of the note"
                          : "Address of the link: a web page (http:// or https://) or a panorama's pano.txt, "
                            "info.json, .dzi or ImageProperties.xml");
    // A note may have several lines, which a one-line box would lose.
    if (note)
        box.setOption(QInputDialog::UsePlainTextEditForTextInput);
    box.setTextValue(text);
    if (!note)
        widenForAddresses(box);
    if (run(box) != QDialog::Accepted)
        return std::nullopt;
    if (note) {
        const std::string value = box.textValue().toStdString();
        if (value.empty())
            throw Error("A note needs a text");
        if (value.size() > Longest_annotation_text)
            throw Error("A note holds at most " + std::to_string(Longest_annotation_text) + " bytes of text");
        return value;
    }
    const std::string url = box.textValue().trimmed().toStdString();
    // This page lies on the disk: a web page must be linked by its absolute URL.
    checkAnnotationLink(url, linksPanorama(url), false);
    return url;
}

UnsavedNotes askUnsavedNotes(QWidget* parent, const ModalRunner& run, const QString& title)
{
    QMessageBox box(QMessageBox::Question, title, "Save the changes to the notes?",
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Save);
    run(box);
    const QAbstractButton* answer = box.clickedButton();
    if (answer && answer == box.button(QMessageBox::Save))
        return UnsavedNotes::Save;
    if (answer && answer == box.button(QMessageBox::Discard))
        return UnsavedNotes::Discard;
    return UnsavedNotes::Stay;
}

bool askOpenInBrowser(QWidget* parent, const ModalRunner& run, const QString& title, const QString& target)
{
    const QString shown = QString::fromStdString(escapeOutsideText(target.toStdString()));
    QMessageBox box(QMessageBox::Question, title, "Open " + shown + " in the browser?",
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    run(box);
    return box.clickedButton() && box.clickedButton() == box.button(QMessageBox::Yes);
}

void showError(QWidget* parent, const ModalRunner& run, const QString& title, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, parent);
    // The message may quote a file or a server, whose text is never markup.
    box.setTextFormat(Qt::PlainText);
    run(box);
}

QString noteTip(const QString& text)
{
    QString shown;
    const QList<uint> characters = text.toUcs4();
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        // A line break from a file may be CR LF.
        if (c == '\r' && i + 1 < characters.size() && characters[i + 1] == '\n')
            continue;
        const QString one = QString::fromUcs4(&c, 1);
        const std::string bytes = one.toStdString();
        // Line breaks and tabs show as what they are, a backslash is the note's own.
        if (c == '\n' || c == '\t' || c == '\\' || escapeOutsideText(bytes) == bytes)
            shown += one;
        else
            shown += QString::fromStdString(escapeOutsideText(bytes));
    }
    // Rich text made from the plain, which the tooltip cannot take for markup, its
    // spaces and empty lines kept (the plain's own conversion merges them), long lines
    // wrapped.
    return "<p style=\"white-space:pre-wrap\">" + shown.toHtmlEscaped().replace('\n', "<br>") + "</p>";
}

} // namespace pano
