// The cutter window's modal dialogs, behind small interfaces so that the window's
// tests can choose the file and read the error instead of a person.
#pragma once

#include <QString>

#include <optional>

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

// A file-open dialog for the pictures the cutter reads, made for each choice and gone
// once closed; it offers the file chosen last again.
class DialogSourceChooser : public SourceChooser {
public:
    std::optional<QString> chooseSource(QWidget* parent) override;

private:
    QString m_chosen; // the file chosen last
};

// A critical message box with the message as it is, as plain text.
class MessageBoxErrorReporter : public ErrorReporter {
public:
    void showError(QWidget* parent, const QString& message) override;
};

} // namespace pano
