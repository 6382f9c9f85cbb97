/*
 * Puts up the viewer's message boxes and file choosers as blocking modal calls behind one
 * replaceable object. Callers go through Prompts(), which follows a file-wide pointer, so
 * SetPrompts() redirects every later call at once. A method returns only after the user has
 * answered.
 */
#include "prompts.h"

#include <QDialog>
#include <QFileDialog>

namespace traceview {

void CPrompts::Show(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

QMessageBox::StandardButton CPrompts::AskYesNoCancel(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent);
    // Enter therefore picks No; the user has to choose Yes deliberately.
    box.setDefaultButton(QMessageBox::No);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int CPrompts::Exec(QDialog& dialog) { return dialog.exec(); }

QMessageBox::StandardButton CPrompts::AskOkCancel(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                                  const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString CPrompts::ChooseFolder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title, {}, QFileDialog::ShowDirsOnly);
}

QString CPrompts::ChooseOpenFile(QWidget* parent, const QString& filter, const QString& suffix) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Qt's list form takes one entry per filter, so "Logs (*.log);;All (*)" becomes two entries.
    dialog.setNameFilters(filter.split(";;"));
    dialog.setDefaultSuffix(suffix);
    // value(0) yields an empty string even if an accepted dialog returned no file, so callers have
    // one case to test.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

QString CPrompts::ChooseSaveFile(QWidget* parent, const QString& filter, const QString& suffix) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filter.split(";;"));
    dialog.setDefaultSuffix(suffix);
    dialog.setOption(QFileDialog::ReadOnly, false);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

namespace {
CPrompts g_realPrompts;
CPrompts* g_prompts = &g_realPrompts;
}  // namespace

// Fetch this anew for each use, since a kept reference does not follow a later SetPrompts().
CPrompts& Prompts() { return *g_prompts; }
// The installed object must stay alive until another call replaces it, because only the pointer is
// stored.
void SetPrompts(CPrompts* prompts) { g_prompts = prompts ? prompts : &g_realPrompts; }

}  // namespace traceview
