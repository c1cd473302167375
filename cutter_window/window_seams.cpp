// The real dialogs behind the cutter window's seams.
#include "window_seams.h"

#include <QFileDialog>
#include <QMessageBox>

namespace pano {

std::optional<QString> DialogSourceChooser::chooseSource(QWidget* parent)
{
    // A dialog kept between choices keeps its name box's completer watching the folder
    // typed: when the cut makes its folders there, the completer's list pops up over the
    // window and swallows the next click, the one on Stop.
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("OpenDialogSource"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Every kind of picture the cutter reads shows at first; the cutter tells them
    // apart by their content, so the kinds' own filters only narrow the list.
    dialog.setNameFilters({QStringLiteral("Pictures (*.tif *.tiff *.jpg *.jpeg *.png)"),
                           QStringLiteral("Image Tiff (*.tif *.tiff)"), QStringLiteral("JPEG (*.jpg *.jpeg)"),
                           QStringLiteral("PNG (*.png)")});
    dialog.setDefaultSuffix(QStringLiteral("tif"));
    if (!m_chosen.isEmpty())
        dialog.selectFile(m_chosen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    m_chosen = dialog.selectedFiles().constFirst();
    return m_chosen;
}

void MessageBoxErrorReporter::showError(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Carvell"), message, QMessageBox::Ok, parent);
    // The message may quote a file's name or its content, which is never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace pano
