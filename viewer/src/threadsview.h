#pragma once
// The threads window: the threads that other processes registered with the
// trace core, with their descriptions and the priorities they had when they
// registered. A snapshot, taken on opening and on "Refresh".
#include <QMdiSubWindow>
#include <QStandardItemModel>
#include <QTableView>

class QPushButton;

namespace traceview {

class CThreadsView : public QTableView {
    Q_OBJECT
public:
    explicit CThreadsView(QWidget* parent = nullptr);
    QStandardItemModel& Model() { return m_model; }
    // Rebuilds the list from the thread table.
    void Rebuild();

private:
    QStandardItemModel m_model;
};

class CThreadsFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CThreadsFrame(QWidget* parent = nullptr);
    CThreadsView* View() { return m_view; }
    QPushButton* refreshButton;

private:
    CThreadsView* m_view;
};

}  // namespace traceview
