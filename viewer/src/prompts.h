#pragma once
// Every message box and modal dialog of the viewer goes through here, so
// that tests can answer them (a recording stand-in replaces the real one).
#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

namespace traceview {

class CPrompts {
public:
    virtual ~CPrompts() = default;
    // A message box with an OK button.
    virtual void Show(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text);
    // Yes, No and Cancel, No the default; returns the button chosen.
    virtual QMessageBox::StandardButton AskYesNoCancel(QWidget* parent, const QString& caption, const QString& text);
    // Runs a modal dialog; returns its result (QDialog::Accepted or Rejected).
    virtual int Exec(QDialog& dialog);
    // OK and Cancel; returns the button chosen.
    virtual QMessageBox::StandardButton AskOkCancel(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                                    const QString& text);
    // File dialogs and the folder browser; an empty text when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title);
    virtual QString ChooseOpenFile(QWidget* parent, const QString& filter, const QString& suffix);
    virtual QString ChooseSaveFile(QWidget* parent, const QString& filter, const QString& suffix);
};

CPrompts& Prompts();
// Installs another (null: the real one again). Not owned.
void SetPrompts(CPrompts* prompts);

}  // namespace traceview
