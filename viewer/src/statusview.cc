/*
 * Keeps a table of telephone lines and open saved logs in step with the trace core, and filters,
 * sorts and searches it. An announced status change runs from OnLineStatusChanged to ApplyLine,
 * which inserts, updates or removes one row of the model. After rows enter, leave or move, the
 * view's Renumber must run: it makes row keys equal row indexes and rewrites the application's
 * m_savedLogs under those keys, which FindAllLines relies on. CStatusFrame creates the filter
 * controls, hands them to the view and then has it read the first rows.
 */
#include "statusview.h"
#include "widgets.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "app.h"
#include "find.h"
#include "finddlg.h"
#include "mainframe.h"
#include "prompts.h"
#include "traceview/ids.h"
#include "tracecore.h"
#include "tracereader/source.h"
#include "viewlog.h"

extern char** environ;

namespace traceview {
namespace {

// Indexed by StatusColumn, like kWidths, so both must follow the enum's order.
const char* const kHeadings[kStatusColumns] = {"Line",        "AppID",        "CallingDN", "CalledDN",
                                               "DSP Channel", "DS30 Channel", "File"};
const int kWidths[kStatusColumns] = {40, 60, 140, 140, 100, 100, 140};
// Entry i here and in kFilterEdits belongs to column i + 1. OnFilterBox and AlignFilterBar depend
// on that order.
const int kFilterBoxes[3] = {IDC_APPID_FILTER, IDC_CALLING_FILTER, IDC_CALLED_FILTER};
const int kFilterEdits[3] = {IDC_APPID_EDIT, IDC_CALLING_EDIT, IDC_CALLED_EDIT};

// The File cell stays empty, which is what makes Row::IsLine() true. The key stays 0 until the
// next Renumber.
CStatusModel::Row LineRow(uint32_t line, const LineStatus& s) {
    CStatusModel::Row row;
    row.cells[kColLine] = QString::number(line);
    row.cells[kColAppId] = QString::number(s.appId);
    row.cells[kColCalling] = QString::fromStdString(s.calling);
    row.cells[kColCalled] = QString::fromStdString(s.called);
    row.cells[kColDsp] = QString::fromStdString(s.dspChannel);
    row.cells[kColDs30] = QString::fromStdString(s.ds30Channel);
    return row;
}

}  // namespace

uint32_t ReadLineStatus(uint32_t line, LineStatus& out) {
    int32_t appId = 0;
    char calling[33] = {}, called[33] = {}, dsp[24] = {}, ds30[24] = {};
    const uint32_t count = Kxsle_Get_Line_Status(line, &appId, calling, called, dsp, ds30);
    out.appId = appId;
    out.calling = calling;
    out.called = called;
    out.dspChannel = dsp;
    out.ds30Channel = ds30;
    return count;
}

bool StatusFilters::Passes(const LineStatus& s) const {
    // The ID is compared as decimal text: for application 7 the filter "7" passes, but "07" does
    // not.
    if (!appId.empty() && appId != std::to_string(s.appId)) return false;
    if (!calling.empty() && calling != s.calling) return false;
    if (!called.empty() && called != s.called) return false;
    return true;
}

bool StartDetached(const char* program, const std::vector<std::string>& args) {
    // The pointers borrow the characters of program and args, which stay alive for the whole call.
    // The list must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
#ifdef POSIX_SPAWN_SETSID
    // Its own session: it outlives the viewer and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
#endif
    pid_t pid = 0;
    // The result is the error number itself; when it is not 0 there is no child to wait for.
    const int rc = posix_spawnp(&pid, program, nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Nobody waits for it, but it must not linger as a zombie once it ends.
    std::thread([pid] {
        // The thread outlives this call, so it holds its own copy of pid. An interrupted wait is
        // repeated; any other result ends the thread.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// ---------------------------------------------------------------------------

int CStatusModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent gives 0, as Qt expects of a table model.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CStatusModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kStatusColumns; }

QVariant CStatusModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return row.cells[static_cast<std::size_t>(index.column())];
    if (role == Qt::UserRole) return row.key;
    return {};
}

QVariant CStatusModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kStatusColumns)
        return QString(kHeadings[section]);
    return {};
}

int CStatusModel::FindLineRow(uint32_t line) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].IsLine() && m_rows[i].Line() == line) return static_cast<int>(i);
    return -1;
}

// An index past the end appends. The begin and end calls must enclose the change so that the view
// and its selection stay in step. The new row's key is not set here, so callers renumber
// afterwards.
void CStatusModel::InsertAt(int at, Row row) {
    at = std::clamp(at, 0, rowCount());
    beginInsertRows({}, at, at);
    m_rows.insert(m_rows.begin() + at, std::move(row));
    endInsertRows();
}

void CStatusModel::RemoveAt(int at) {
    if (at < 0 || at >= rowCount()) return;
    beginRemoveRows({}, at, at);
    m_rows.erase(m_rows.begin() + at);
    endRemoveRows();
}

// `at` must be the valid index of a line's row. Cells are compared first, so an unchanged status
// emits nothing, and several changed cells share one signal.
void CStatusModel::SetStatus(int at, const LineStatus& s) {
    Row& row = m_rows[static_cast<std::size_t>(at)];
    const Row fresh = LineRow(row.Line(), s);
    bool changed = false;
    for (int c = kColAppId; c <= kColDs30; ++c)
        if (row.cells[c] != fresh.cells[c]) {
            row.cells[c] = fresh.cells[c];
            changed = true;
        }
    if (changed) Q_EMIT dataChanged(index(at, kColAppId), index(at, kColDs30), {Qt::DisplayRole});
}

void CStatusModel::SortBy(int column) {
    if (column < 0 || column >= kStatusColumns) return;
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Line numbers compare as numbers, so 9 comes before 10; other columns compare as text, where
    // "10" comes before "9". By File, telephone lines come first because their cell is empty.
    auto less = [this, column](int a, int b) {
        const Row& x = m_rows[static_cast<std::size_t>(a)];
        const Row& y = m_rows[static_cast<std::size_t>(b)];
        if (column == kColLine) return x.Line() < y.Line();
        return x.cells[column].compare(y.cells[column]) < 0;
    };
    std::stable_sort(order.begin(), order.end(), less);
    // Rows already in order cause no layout signals, which matters because KeepSorted runs after
    // every update of a shown line.
    bool same = true;
    for (std::size_t i = 0; i < order.size() && same; ++i) same = order[i] == static_cast<int>(i);
    if (same) return;

    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRow(order.size());
    // order[i] is the old row that goes to place i, and newRow is its inverse. With order {2, 0,
    // 1}, newRow becomes {1, 2, 0}: old row 0 moves to 1, old row 1 to 2 and old row 2 to 0.
    for (std::size_t i = 0; i < order.size(); ++i) newRow[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    // Selections are held in persistent indexes. They must be redirected between the two layout
    // signals, or they would stay on the old row numbers.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) to.append(index(newRow[static_cast<std::size_t>(i.row())], i.column()));
    changePersistentIndexList(from, to);
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    // order holds each index once, so no row is moved from twice.
    for (int i : order) sorted.push_back(std::move(m_rows[static_cast<std::size_t>(i)]));
    m_rows = std::move(sorted);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CStatusModel::Renumber() {
    for (std::size_t i = 0; i < m_rows.size(); ++i) m_rows[i].key = static_cast<int32_t>(i);
}

// ---------------------------------------------------------------------------

CLineStatusView::CLineStatusView(CTraceViewerApp* app, QWidget* parent) : QTableView(parent), m_app(app) {
    setModel(&m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    UseOneLineRows(this);
    horizontalHeader()->setSectionsClickable(true);
    for (int c = 0; c < kStatusColumns; ++c) setColumnWidth(c, kWidths[c]);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CLineStatusView::SortBy);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &CLineStatusView::AlignFilterBar);
    connect(horizontalHeader(), &QHeaderView::geometriesChanged, this, &CLineStatusView::AlignFilterBar);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &CLineStatusView::AlignFilterBar);
    // Queued, so the resync runs from the event loop and not inside the code that emits the
    // signal; Renumber replaces the whole m_savedLogs table.
    if (m_app) connect(m_app, &CTraceViewerApp::SavedLogsChanged, this, &CLineStatusView::ResyncSavedLogs,
                       Qt::QueuedConnection);
}

// No filter is set yet, so lines go in unfiltered and in ascending order. Renumber then appends
// the saved logs, even when the line count is 0.
void CLineStatusView::InitialUpdate() {
    LineStatus s;
    const uint32_t count = ReadLineStatus(0, s);
    for (uint32_t line = 1; line <= count; ++line) {
        ReadLineStatus(line, s);
        m_model.InsertAt(m_model.rowCount(), LineRow(line, s));
    }
    Renumber();
}

void CLineStatusView::OnLineStatusChanged(quint32 line) {
    if (line == 0) {
        ResyncSavedLogs();
        return;
    }
    LineStatus s;
    // The call fills s and returns the count, so a number beyond the last line is dropped here.
    if (line > ReadLineStatus(line, s)) return;
    ApplyLine(line, s);
}

// A shown line that still passes the filters is updated and re-sorted; one that no longer passes
// loses its row. A hidden line gets a row once it passes. Removal needs no sort, since the
// remaining rows keep their order.
void CLineStatusView::ApplyLine(uint32_t line, const LineStatus& s) {
    const bool passes = m_filters.Passes(s);
    const int at = m_model.FindLineRow(line);
    if (at >= 0) {
        if (passes) {
            m_model.SetStatus(at, s);
            KeepSorted();
        } else {
            m_model.RemoveAt(at);
            Renumber();
        }
        return;
    }
    if (!passes) return;
    // The row goes in just before the last one: with 5 rows it gets index 4 and the old last row
    // moves to 5. An empty table gives index 0. KeepSorted then moves it if a sort column is set.
    m_model.InsertAt(std::max(0, m_model.rowCount() - 1), LineRow(line, s));
    Renumber();
    KeepSorted();
}

// New saved logs are appended first, then sorted into place; KeepSorted renumbers again after the
// sort.
void CLineStatusView::ResyncSavedLogs() {
    Renumber();
    KeepSorted();
}

void CLineStatusView::Renumber() {
    // Saved-log rows follow the application's table first: rows of closed
    // logs go, logs without a row get one at the end.
    std::set<QWidget*> open;
    if (m_app)
        for (const auto& [key, view] : m_app->m_savedLogs)
            if (view) open.insert(view);
    std::set<QWidget*> shown;
    // Going from the bottom up, a removal does not shift the rows still to be visited. savedLog
    // turns null when its view is destroyed, so that row goes too.
    for (int i = m_model.rowCount(); i-- > 0;) {
        const CStatusModel::Row& row = m_model.Rows()[static_cast<std::size_t>(i)];
        if (row.IsLine()) continue;
        if (!row.savedLog || !open.count(row.savedLog.data()))
            m_model.RemoveAt(i);
        else
            shown.insert(row.savedLog.data());
    }
    if (m_app)
        for (const auto& [key, view] : m_app->m_savedLogs) {
            // The set also catches a view registered under two keys, which then gets a single row.
            if (!view || shown.count(view)) continue;
            shown.insert(view);
            CStatusModel::Row row;
            auto* logView = qobject_cast<CViewlogView*>(view);
            row.cells[kColLine] = QString::number(logView ? logView->Doc().GetLine() : 0);
            QString path = view->property("savedLogPath").toString();
            if (path.isEmpty()) path = view->window()->windowTitle();
            // The File cell must not be empty, or IsLine() would take this row for a telephone
            // line.
            row.cells[kColFile] = path.isEmpty() ? QString("?") : path;
            row.savedLog = view;
            m_model.InsertAt(m_model.rowCount(), std::move(row));
        }
    // Every key becomes its row's index, and the saved logs are registered
    // under their rows' keys.
    m_model.Renumber();
    if (!m_app) return;
    // The new table is built from the rows and replaces the old one at the end, which drops
    // entries without a view. With 8 line rows and one log below them, the log's key is 8.
    std::map<int32_t, QWidget*> table;
    for (const CStatusModel::Row& row : m_model.Rows())
        if (!row.IsLine() && row.savedLog) {
            table[row.key] = row.savedLog.data();
            row.savedLog->setProperty("savedLogKey", row.key);
        }
    m_app->m_savedLogs = std::move(table);
}

// Sorting moves rows and leaves their keys stale, so Renumber must follow. A column of -1 means
// the user has not sorted yet.
void CLineStatusView::KeepSorted() {
    if (m_sortColumn < 0) return;
    m_model.SortBy(m_sortColumn);
    Renumber();
}

// The column is remembered so that later changes keep the order. Sorting is ascending, and a
// second click on the heading does not reverse it.
void CLineStatusView::SortBy(int column) {
    if (column < 0 || column >= kStatusColumns) return;
    m_sortColumn = column;
    KeepSorted();
}

// The text is taken when its box is clicked, so later typing has no effect until the next click.
// An unticked box stores an empty filter, which lets every line through.
void CLineStatusView::OnFilterBox(int boxId) {
    for (int i = 0; i < 3; ++i) {
        if (kFilterBoxes[i] != boxId || !filterBox[i]) continue;
        const std::string value = filterBox[i]->isChecked() ? filterEdit[i]->text().toStdString() : std::string();
        (i == 0 ? m_filters.appId : i == 1 ? m_filters.calling : m_filters.called) = value;
    }
    RebuildLineRows();
}

void CLineStatusView::RebuildLineRows() {
    for (int i = m_model.rowCount(); i-- > 0;)
        if (m_model.Rows()[static_cast<std::size_t>(i)].IsLine()) m_model.RemoveAt(i);
    LineStatus s;
    const uint32_t count = ReadLineStatus(0, s);
    // Inserting at the top from the last line down leaves the lines ascending above the saved
    // logs: 3, 2, 1 ends up as 1, 2, 3. The unsigned counter stops at 0, and a count of 0 skips
    // the loop.
    for (uint32_t line = count; line >= 1; --line) {
        ReadLineStatus(line, s);
        if (m_filters.Passes(s)) m_model.InsertAt(0, LineRow(line, s));
    }
    Renumber();
    KeepSorted();
}

void CLineStatusView::OpenSelected() {
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    // The selection's order need not be the order on screen, so the topmost row is found by its
    // smallest index.
    int first = selected.front().row();
    for (const QModelIndex& i : selected) first = std::min(first, i.row());
    const CStatusModel::Row& row = m_model.Rows()[static_cast<std::size_t>(first)];
    if (!row.IsLine()) {
        if (!row.savedLog) return;
        // The view sits somewhere inside its MDI window, so the parents are climbed until that
        // window is found and can be activated.
        for (QWidget* w = row.savedLog.data(); w; w = w->parentWidget())
            if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
                if (sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
                return;
            }
        return;
    }
    if (m_app && m_app->MainFrame()) m_app->MainFrame()->OnOpenLineLog(row.Line());
}

void CLineStatusView::StartChannelMonitor() {
    LineStatus s;
    ReadLineStatus(1, s);
    // A program that cannot be started is not reported.
    StartDetached(kChannelMonitor, {s.ds30Channel});
}

void CLineStatusView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A right double click ends here and opens no log. For the left button the base class handles
    // the event first, then the selected row is opened.
    if (event->button() == Qt::RightButton) {
        StartChannelMonitor();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) OpenSelected();
}

// Lines are counted from the trace core and not from the rows, because lines hidden by a filter
// are searched too.
int CLineStatusView::FindTotal() const {
    int total = Kxsle_Get_Line_Count();
    if (m_app)
        for (const auto& [key, view] : m_app->m_savedLogs)
            if (view) ++total;
    return total;
}

// Buffers are searched first and hits matched to rows afterwards. A hit in a line hidden by a
// filter selects nothing but still makes the result true.
bool CLineStatusView::FindAllLines(CFindAllDialog* dialog, const std::string& text) {
    m_lastFindText = text;
    const uint32_t count = Kxsle_Get_Line_Count();
    std::set<uint32_t> linesHit;
    for (uint32_t line = 1; line <= count; ++line) {
        tracereader::CLiveLineSource source(line);
        if (SearchBuffer(source, text, 0) != 0) linesHit.insert(line);
        // Progress counts from 0 and runs on into the saved logs: with 8 lines and 2 logs, the
        // lines report 0 to 7 and the logs 8 and 9.
        if (dialog) dialog->OnProgress(static_cast<int>(line - 1));
    }
    std::set<int32_t> keysHit;
    int running = static_cast<int>(count);
    if (m_app)
        for (const auto& [key, view] : m_app->m_savedLogs) {
            auto* logView = qobject_cast<CViewlogView*>(view);
            if (!logView) continue;
            if (SearchBuffer(logView->Doc().Source(), text, 0) != 0) keysHit.insert(key);
            if (dialog) dialog->OnProgress(running);
            ++running;
        }
    QItemSelection selection;
    int firstHit = -1;
    for (int i = 0; i < m_model.rowCount(); ++i) {
        const CStatusModel::Row& row = m_model.Rows()[static_cast<std::size_t>(i)];
        // Saved logs are matched by key, which works because Renumber gives the row and its
        // m_savedLogs entry the same key.
        const bool hit = row.IsLine() ? linesHit.count(row.Line()) != 0 : keysHit.count(row.key) != 0;
        if (!hit) continue;
        selection.select(m_model.index(i, 0), m_model.index(i, kStatusColumns - 1));
        if (firstHit < 0) firstHit = i;
    }
    // The former selection is cleared even when nothing was hit.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (firstHit >= 0) scrollTo(m_model.index(firstHit, 0));
    return !linesHit.empty() || !keysHit.empty();
}

void CLineStatusView::OnFindAllLines() {
    // The last text searched for is offered again. The dialog calls back with itself and the
    // entered text, so FindAllLines can report progress to it.
    CFindAllDialog dialog(QString::fromStdString(m_lastFindText), FindTotal(),
                          [this](CFindAllDialog& d, const std::string& text) { return FindAllLines(&d, text); }, this);
    Prompts().Exec(dialog);
}

// Places each filter above its column, again after resizing or scrolling. With origin 0 and
// unscrolled default widths, AppID starts at 40 and is 60 wide: the box takes 40 to 55 and the
// field starts at 57, 43 wide. A column narrower than 17 gives a field of width 0.
void CLineStatusView::AlignFilterBar() {
    // The view exists before CStatusFrame gives it the boxes, so a header signal may arrive while
    // there is no bar.
    QWidget* bar = filterBox[0] ? filterBox[0]->parentWidget() : nullptr;
    if (!bar) return;
    QHeaderView* header = horizontalHeader();
    // Converts the view's left edge to the bar's coordinates, in which the boxes and fields are
    // placed.
    const int origin = mapTo(bar->parentWidget(), QPoint(0, 0)).x() - bar->x() + frameWidth();
    for (int i = 0; i < 3; ++i) {
        const int column = i + 1;
        const int left = origin + header->sectionViewportPosition(column);
        const int width = header->sectionSize(column);
        const int h = filterEdit[i]->sizeHint().height();
        const int y = (bar->height() - h) / 2;
        filterBox[i]->setGeometry(left, y, 15, h);
        filterEdit[i]->setGeometry(left + 17, y, std::max(0, width - 17), h);
    }
}

// ---------------------------------------------------------------------------

CStatusFrame::CStatusFrame(CTraceViewerApp* app, QWidget* parent) : QMdiSubWindow(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(ObjectName(IDR_LINE_STATUS));
    setWindowTitle(kStatusTitle);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    filterBar = new QWidget(body);
    filterBar->setObjectName(ObjectName(IDD_STATUS_FILTER_BAR));
    // The view must exist before the loop below, which stores the controls in it. It shares the
    // parent `body` with the bar, as AlignFilterBar's mapping needs.
    m_view = new CLineStatusView(app, body);
    auto* label = new QLabel("Filter:", filterBar);
    label->move(4, 4);
    for (int i = 0; i < 3; ++i) {
        m_view->filterBox[i] = new QCheckBox(filterBar);
        m_view->filterBox[i]->setObjectName(ObjectName(kFilterBoxes[i]));
        m_view->filterEdit[i] = new QLineEdit(filterBar);
        m_view->filterEdit[i]->setObjectName(ObjectName(kFilterEdits[i]));
        const int box = kFilterBoxes[i];
        // clicked is emitted for the user's clicks but not for setChecked(), so ticking a box from
        // code does not change the filter.
        connect(m_view->filterBox[i], &QCheckBox::clicked, m_view, [this, box] { m_view->OnFilterBox(box); });
    }
    filterBar->setFixedHeight(m_view->filterEdit[0]->sizeHint().height() + 6);
    layout->addWidget(filterBar);
    layout->addWidget(m_view, 1);
    setWidget(body);
    m_view->InitialUpdate();
}

}  // namespace traceview
