// The cutter window's modal dialogs, behind small interfaces so that the window's
// tests can choose the file and read the error instead of a person.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace pano {

// Asks for the source picture.
class SourceChooser {
public:
    virtual ~SourceChooser() = default;
    // The full path of the chosen file, or nothing when the user cancelled.
    virtual std::optional<QString> chooseSource(QWidget* parent) = 0;
};

// Shows a failed job's message.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void showError(QWidget* parent, const QString& message) = 0;
};

// A file-open dialog for TIFF pictures. The same dialog serves every job, so it
// offers the previously chosen file again.
class DialogSourceChooser : public SourceChooser {
public:
    DialogSourceChooser();
    ~DialogSourceChooser() override;
    std::optional<QString> chooseSource(QWidget* parent) override;

private:
    std::unique_ptr<QFileDialog> m_dialog;
};

// A critical message box with the message as it is.
class MessageBoxErrorReporter : public ErrorReporter {
public:
    void showError(QWidget* parent, const QString& message) override;
};

} // namespace pano
