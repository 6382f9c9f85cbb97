/*
 * Shows the trace core's thread table as a list that changes when Rebuild runs: once in the view's
 * constructor and again on each click of the frame's Refresh button.
 */
#include "threadsview.h"
#include "widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "traceview/ids.h"
#include "tracecore.h"
#include "tracetext/names.h"

namespace traceview {

CThreadsView::CThreadsView(QWidget* parent) : QTableView(parent), m_model(0, 3) {
    m_model.setHorizontalHeaderLabels({"Thread ID", "Description", "Original priority"});
    setModel(&m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    UseOneLineRows(this);
    // The headings take no clicks, so the rows stay in the order in which Rebuild puts them.
    horizontalHeader()->setSectionsClickable(false);
    setColumnWidth(0, 80);
    setColumnWidth(1, 180);
    setColumnWidth(2, 200);
    Rebuild();
}

void CThreadsView::Rebuild() {
    // Removing the rows keeps the headings and column widths set in the constructor.
    m_model.removeRows(0, m_model.rowCount());
    int32_t index = 0;
    // The index works as a cursor: the walk starts at 0, passes each returned value to the next
    // call and ends at 0 or below. The output variables are reset in every round, so nothing
    // carries over from the previous thread.
    for (;;) {
        uint32_t threadId = 0;
        int32_t priority = 0;
        char description[41] = {};
        const int32_t next = Kxsle_Get_Thread_Info(index, &threadId, &priority, description);
        if (next <= 0) break;
        // Each thread goes to the top: the list ends up in reverse order of
        // the table's slots.
        QList<QStandardItem*> row;
        // The ID is shown as a signed number, so 4294967295 appears as -1.
        row << new QStandardItem(QString::number(static_cast<int32_t>(threadId)))
            << new QStandardItem(QString::fromUtf8(description))
            << new QStandardItem(QString(tracetext::PriorityName(priority)));
        // The model takes ownership of the three items and deletes them when the row is removed.
        m_model.insertRow(0, row);
        index = next;
    }
}

CThreadsFrame::CThreadsFrame(QWidget* parent) : QMdiSubWindow(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(ObjectName(IDR_THREADS));
    setWindowTitle(kThreadsTitle);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(body);
    bar->setObjectName(ObjectName(IDD_THREADS_BAR));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    refreshButton = new QPushButton("&Refresh", bar);
    refreshButton->setObjectName(ObjectName(IDC_REFRESH));
    const QString prompt(kRefreshPrompt);
    // The prompt holds two texts separated by a line break: the first becomes the status tip, the
    // second the tool tip.
    refreshButton->setStatusTip(prompt.section('\n', 0, 0));
    refreshButton->setToolTip(prompt.section('\n', 1, 1));
    barLayout->addWidget(refreshButton);
    barLayout->addStretch(1);
    layout->addWidget(bar);
    m_view = new CThreadsView(body);
    layout->addWidget(m_view, 1);
    setWidget(body);
    connect(refreshButton, &QPushButton::clicked, m_view, &CThreadsView::Rebuild);
}

}  // namespace traceview
