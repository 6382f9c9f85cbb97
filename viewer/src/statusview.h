#pragma once
// The line status window: one row per telephone line with what the SLEE
// last reported about its call, and one row per open saved log. Rows change
// only when the trace core announces a line's status change (no polling),
// when a filter box is clicked, when saved logs open or close, and when the
// user sorts.
#include <QAbstractTableModel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTableView>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;

namespace traceview {

class CFindAllDialog;
class CTraceViewerApp;

// What the trace core holds about a line's call.
struct LineStatus {
    int32_t appId = 0;
    std::string calling, called, dspChannel, ds30Channel;
};
// Reads line `line`'s status; returns the line count (0: no trace core).
uint32_t ReadLineStatus(uint32_t line, LineStatus& out);

// The three filters; an empty one lets everything through. A filter is
// compared with the whole value, case included, no wildcards.
struct StatusFilters {
    std::string appId, calling, called;
    bool Passes(const LineStatus& s) const;
};

// Starts `program` (looked up in PATH) with `args` as its own process,
// never through a shell, without waiting for it. False when it could not
// be started.
bool StartDetached(const char* program, const std::vector<std::string>& args);

enum StatusColumn { kColLine, kColAppId, kColCalling, kColCalled, kColDsp, kColDs30, kColFile, kStatusColumns };

class CStatusModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        int32_t key = 0;
        std::array<QString, kStatusColumns> cells;
        QPointer<QWidget> savedLog;  // the view of a saved-log row
        bool IsLine() const { return cells[kColFile].isEmpty(); }
        uint32_t Line() const { return cells[kColLine].left(9).toUInt(); }
    };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::vector<Row>& Rows() const { return m_rows; }
    int FindLineRow(uint32_t line) const;
    void InsertAt(int at, Row row);
    void RemoveAt(int at);
    void SetStatus(int at, const LineStatus& s);
    // Sorts every row by the column (numerically for "Line"); the order of
    // equal rows stays. Selections follow their rows.
    void SortBy(int column);
    // Each row's key becomes its index.
    void Renumber();

private:
    std::vector<Row> m_rows;
};

class CLineStatusView : public QTableView {
    Q_OBJECT
public:
    explicit CLineStatusView(CTraceViewerApp* app, QWidget* parent = nullptr);

    CStatusModel& Model() { return m_model; }
    const StatusFilters& Filters() const { return m_filters; }
    const std::string& LastFindText() const { return m_lastFindText; }
    int SortColumn() const { return m_sortColumn; }

    // The rows of lines 1..N and of the open saved logs.
    void InitialUpdate();
    // Line `line`'s status changed.
    void OnLineStatusChanged(quint32 line);
    // Saved logs opened or closed: their rows follow.
    void ResyncSavedLogs();
    // A filter box was clicked: takes or clears that filter, then rebuilds
    // the line rows.
    void OnFilterBox(int boxId);
    void SortBy(int column);
    // Opens the log of the first selected row.
    void OpenSelected();
    // Starts the channel monitor for line 1's DS30 channel.
    void StartChannelMonitor();
    // Find on all lines: searches lines 1..N and every open saved log,
    // selects the rows that hit, and returns whether anything did.
    bool FindAllLines(CFindAllDialog* dialog, const std::string& text);
    // Command 32784 here: dialog 147.
    void OnFindAllLines();
    // How many buffers a find on all lines searches now.
    int FindTotal() const;

    // The filter bar's controls, by column 1..3.
    QCheckBox* filterBox[3] = {};
    QLineEdit* filterEdit[3] = {};
    void AlignFilterBar();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ApplyLine(uint32_t line, const LineStatus& s);
    void RebuildLineRows();
    void Renumber();
    void KeepSorted();

    CTraceViewerApp* m_app;
    CStatusModel m_model;
    StatusFilters m_filters;
    std::string m_lastFindText;
    int m_sortColumn = -1;  // the column the user sorted by last
};

class CStatusFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CStatusFrame(CTraceViewerApp* app, QWidget* parent = nullptr);
    CLineStatusView* View() { return m_view; }
    QWidget* filterBar;

private:
    CLineStatusView* m_view;
};

}  // namespace traceview
