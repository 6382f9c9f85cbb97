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
};

CPrompts& Prompts();
// Installs another (null: the real one again). Not owned.
void SetPrompts(CPrompts* prompts);

}  // namespace traceview
