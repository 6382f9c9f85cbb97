/*
 * Asks for a text, passes it to the search function the caller supplied and shows the outcome. The
 * dialog that steps between hits stays open after a hit and keeps its position in m_lastHit, so
 * the next OK goes on from there. The dialog that searches all buffers hands itself to the search,
 * which can report back through OnProgress, and closes when something is found. In both, a miss
 * shows a message and leaves the dialog open, and an empty search function counts as a miss.
 */
#include "finddlg.h"
#include "widgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "find.h"
#include "prompts.h"
#include "traceview/ids.h"

namespace traceview {
namespace {

QLineEdit* MakeFindEdit(QWidget* parent, const QString& text) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(ObjectName(IDC_FIND_WHAT));
    edit->setMaxLength(kFindTextMax);
    edit->setText(text.left(kFindTextMax));
    return edit;
}

void NotFound(QWidget* parent, const QString& text) {
    Prompts().Show(parent, QMessageBox::Information, kAppTitle, QString(kNotFound).arg(text));
}

}  // namespace

CFindTextDialog::CFindTextDialog(const QString& text, uint32_t lastHit, Search search, QWidget* parent)
    : QDialog(parent), m_search(std::move(search)), m_lastHit(lastHit) {
    setObjectName(ObjectName(IDD_FIND_TEXT));
    setWindowTitle(kFindTextCaption);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Find what:", this), 0, 0);
    edit = MakeFindEdit(this, text);
    grid->addWidget(edit, 0, 1);
    fromStart = new QCheckBox("from start of buffer.", this);
    fromStart->setObjectName(ObjectName(IDC_FROM_START));
    grid->addWidget(fromStart, 1, 1);
    ok = MakeOkButton(this);
    cancel = MakeCancelButton(this);
    grid->addLayout(OkCancelColumn(ok, cancel, true), 0, 2, 2, 1);

    // With no earlier hit there is nothing to go on from, so the box is ticked and locked until
    // OnOK finds something.
    if (m_lastHit == 0) {
        fromStart->setChecked(true);
        fromStart->setEnabled(false);
    }
    // Set once by hand, because textChanged is connected only after the initial text went in.
    ok->setEnabled(!edit->text().isEmpty());
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) { ok->setEnabled(!t.isEmpty()); });
    connect(ok, &QPushButton::clicked, this, &CFindTextDialog::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CFindTextDialog::OnOK() {
    const QString text = edit->text().left(kFindTextMax);
    if (text.isEmpty()) return;
    // m_lastHit is a 1-based position, so it is also the number of records up to and including the
    // hit: after a hit at 5, five records are passed over and the sixth is the first to be
    // searched. A ticked box passes over none.
    const uint32_t passOver = fromStart->isChecked() ? 0 : m_lastHit;
    const uint32_t hit = m_search ? m_search(passOver, text.toStdString()) : 0;
    if (hit < 1) {
        // A miss keeps the last hit: the next OK repeats the search.
        NotFound(this, text);
        return;
    }
    // Clears the box so that the next OK goes on from this hit instead of finding the first one
    // again.
    fromStart->setChecked(false);
    fromStart->setEnabled(true);
    m_lastHit = hit;
}

CFindAllDialog::CFindAllDialog(const QString& text, int total, Search search, QWidget* parent)
    : QDialog(parent), m_search(std::move(search)), m_total(total) {
    setObjectName(ObjectName(IDD_FIND_ALL));
    setWindowTitle(kFindAllCaption);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Find what:", this), 0, 0);
    edit = MakeFindEdit(this, text);
    grid->addWidget(edit, 0, 1);
    processed = new QLabel("0 lines processed", this);
    processed->setObjectName(ObjectName(IDC_FIND_PROCESSED));
    grid->addWidget(processed, 1, 0, 1, 2);
    progress = new QProgressBar(this);
    progress->setObjectName(ObjectName(IDC_FIND_PROGRESS));
    progress->setRange(0, total);
    progress->setValue(0);
    progress->setTextVisible(false);
    grid->addWidget(progress, 2, 0, 1, 2);
    ok = MakeOkButton(this);
    cancel = MakeCancelButton(this);
    grid->addLayout(OkCancelColumn(ok, cancel, true), 0, 2, 3, 1);
    setMinimumWidth(360);

    ok->setEnabled(!edit->text().isEmpty());
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) { ok->setEnabled(!t.isEmpty()); });
    connect(ok, &QPushButton::clicked, this, &CFindAllDialog::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CFindAllDialog::OnProgress(int k) {
    // The bar counts calls and does not use k, so OnOK must reset it before each search. The cap
    // is needed because QProgressBar ignores a value outside its range.
    progress->setValue(std::min(progress->value() + 1, progress->maximum()));
    // k is 0-based, so after the first of three buffers the numbers filled in are 1 and 3.
    processed->setText(QString(kProcessed).arg(k + 1).arg(m_total));
}

void CFindAllDialog::OnOK() {
    const QString text = edit->text().left(kFindTextMax);
    if (text.isEmpty()) return;
    progress->setValue(0);
    const bool found = m_search && m_search(*this, text.toStdString());
    if (found) {
        accept();
        return;
    }
    NotFound(this, text);
}

}  // namespace traceview
