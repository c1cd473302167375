// The real dialogs behind the cutter window's seams.
#include "window_seams.h"

#include <QFileDialog>
#include <QMessageBox>

namespace pano {

DialogSourceChooser::DialogSourceChooser() : m_dialog(std::make_unique<QFileDialog>())
{
    m_dialog->setObjectName(QStringLiteral("OpenDialogSource"));
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_dialog->setFileMode(QFileDialog::ExistingFile);
    // Every kind of picture the cutter reads shows at first; the cutter tells them
    // apart by their content, so the kinds' own filters only narrow the list.
    m_dialog->setNameFilters({QStringLiteral("Pictures (*.tif *.tiff *.jpg *.jpeg *.png)"),
                              QStringLiteral("Image Tiff (*.tif *.tiff)"), QStringLiteral("JPEG (*.jpg *.jpeg)"),
                              QStringLiteral("PNG (*.png)")});
    m_dialog->setDefaultSuffix(QStringLiteral("tif"));
}

DialogSourceChooser::~DialogSourceChooser() = default;

std::optional<QString> DialogSourceChooser::chooseSource(QWidget* parent)
{
    // Parented for the time it is shown only, so that it centres on the window but
    // does not depend on the window's lifetime.
    m_dialog->setParent(parent, m_dialog->windowFlags());
    const bool accepted = m_dialog->exec() == QDialog::Accepted;
    m_dialog->setParent(nullptr, m_dialog->windowFlags());
    if (!accepted || m_dialog->selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = m_dialog->selectedFiles().constFirst();
    // Offered again next time, whichever dialog the platform puts in its place.
    m_dialog->selectFile(path);
    return path;
}

void MessageBoxErrorReporter::showError(QWidget* parent, const QString& message)
{
    QMessageBox::critical(parent, QStringLiteral("Carvell"), message);
}

} // namespace pano
