/*
 * Builds the shared buttons, their column layout and the fixed-height table setup, so callers only
 * place the results.
 */
#include "widgets.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "traceview/ids.h"

namespace traceview {

QPushButton* MakeOkButton(QWidget* parent) {
    auto* ok = new QPushButton("OK", parent);
    ok->setObjectName(ObjectName(IDOK));
    ok->setDefault(true);
    return ok;
}

QPushButton* MakeCancelButton(QWidget* parent) {
    auto* cancel = new QPushButton("Cancel", parent);
    cancel->setObjectName(ObjectName(IDCANCEL));
    return cancel;
}

// The layout has no parent yet; the caller must add it to a layout or widget that takes ownership.
QVBoxLayout* OkCancelColumn(QPushButton* ok, QPushButton* cancel, bool stretch) {
    auto* column = new QVBoxLayout;
    column->addWidget(ok);
    column->addWidget(cancel);
    if (stretch) column->addStretch(1);
    return column;
}

void UseOneLineRows(QTableView* view) {
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The height comes from the view's font at the time of the call: a 16 pixel font gives 20
    // pixel rows. A later font change needs another call.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setHighlightSections(false);
}

}  // namespace traceview
