#include "prompts.h"

#include <QDialog>

namespace traceview {

void CPrompts::Show(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

QMessageBox::StandardButton CPrompts::AskYesNoCancel(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int CPrompts::Exec(QDialog& dialog) { return dialog.exec(); }

namespace {
CPrompts g_realPrompts;
CPrompts* g_prompts = &g_realPrompts;
}  // namespace

CPrompts& Prompts() { return *g_prompts; }
void SetPrompts(CPrompts* prompts) { g_prompts = prompts ? prompts : &g_realPrompts; }

}  // namespace traceview
