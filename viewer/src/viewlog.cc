/*
 * Shows one line's trace records in a table and keeps them current by polling. Each timer tick
 * runs Refresh, where the model takes in new records from the document the view owns. The filter
 * and its on flag live in the view and reach the document through ResetView, which then rebuilds
 * the rows. The frame builds the control bar, hands its filter controls to the view and routes the
 * clicks, so those pointers must be set before a filter command runs.
 */
#include "viewlog.h"
#include "widgets.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "filterform.h"
#include "find.h"
#include "finddlg.h"
#include "prompts.h"
#include "traceview/ids.h"

namespace traceview {
namespace {

const char* const kWidthSection = "Columns' width";

// The nonzero return is the answer; the mask is fetched only because the call fills one in.
bool LineTraced(uint32_t line) {
    uint8_t mask = 0;
    return Kxsle_Get_Trace_Mode(line, &mask) != 0;
}

}  // namespace

// context.names is dereferenced here and must not be null, while profile and sleeTraces may be
// empty. The timer is only configured; SetLine or a later tracing change starts it.
CViewlogView::CViewlogView(std::unique_ptr<CViewlogDoc> doc, CViewContext context, QWidget* parent)
    : QTableView(parent), m_doc(std::move(doc)), m_context(std::move(context)) {
    m_model = std::make_unique<CLogTableModel>(*m_doc, *m_context.names);
    setModel(m_model.get());
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
    setAlternatingRowColors(false);
    horizontalHeader()->setSectionsMovable(true);
    // Every row is one line high: the list never measures rows.
    UseOneLineRows(this);
    m_poll.setObjectName(ObjectName(kPollTimerId));
    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &CViewlogView::Refresh);
    UpdateColumns();
}

CViewlogView::~CViewlogView() {
    // Widths are read by section, so they must be saved while the model is still attached. The
    // model is a member and dies before the base table view, hence the detach below.
    SaveColumnWidths();
    m_poll.stop();
    setModel(nullptr);
}

void CViewlogView::SetLine(uint32_t line) {
    m_model->SetLine(line);
    // Remembered so that UpdateTracingState can tell a later switch-off from a line that was never
    // traced.
    m_lastTracing = LineTraced(line);
    if (m_lastTracing)
        m_poll.start();
    else
        m_poll.stop();
    Refresh();
}

void CViewlogView::Refresh() {
    const CViewlogDoc::Plan plan = m_model->Refresh();
    // A refresh without new rows leaves the scroll position alone, so the user can read older
    // records on a quiet line.
    if (plan.newRows) scrollToBottom();
}

void CViewlogView::ResetView() {
    // The document gets the filter and the flag first, because the model's reset must see the new
    // settings.
    m_doc->SetFilter(m_filter);
    m_doc->SetFilterOn(m_filterOn);
    m_model->ResetView();
}

void CViewlogView::ClearBuffer() {
    m_model->ClearBuffer();
    Refresh();
}

void CViewlogView::ToggleConvertTime() { m_model->SetConvertTime(!m_model->ConvertTime()); }

// Nothing in the view changes until the trace core has accepted, so a refusal leaves polling and
// the last hit as they were.
bool CViewlogView::SetTracing(bool on) {
    const uint32_t line = m_doc->GetLine();
    uint8_t level = 0;
    if (on) {
        Kxsle_Get_Trace_Mode(line, &level);
        // Switching on keeps the level the line already has: 0x03 stays 0x03, but 0 becomes 0xFF.
        if (level == 0) level = 0xFF;
    }
    if (!Kxsle_Set_Trace_Mode(line, on ? 1 : 0, level)) return false;
    m_lastTracing = on;
    // Forgets the last hit, so the next search handed this value starts at the first record.
    m_lastHit = 0;
    if (on) {
        m_poll.start();
    } else {
        m_poll.stop();
        Refresh();  // the last records written before tracing went off
    }
    return true;
}

// Each rejected hit becomes the next pass-over position, which moves the search forward. With
// passOver 4 and matches at 6 and 9, where 6 is filtered out, the row for 6 is negative, the
// search resumes after 6 and 9 is selected.
uint32_t CViewlogView::FindText(uint32_t passOver, const std::string& text) {
    // The records the list shows first: the last ones written before
    // tracing went off.
    Refresh();
    uint32_t hit = passOver;
    long row = -1;
    for (;;) {
        hit = SearchBuffer(m_doc->Source(), text, hit);
        if (hit == 0) break;
        Kxsle_TraceLogRecord record;
        uint32_t records = 0;
        // The row lookup needs both the record and the count filled in here. A hit that can't be
        // read back ends the search as not found.
        if (!BufferRecordAt(m_doc->Source(), hit, record, records)) {
            hit = 0;
            break;
        }
        row = m_doc->RowOfBufferRecord(hit, records, record);
        if (row >= 0) break;
        // Not in the list (filtered out, or trimmed): on to the next hit.
    }
    // Kept even when nothing was found; the stored hit is then 0.
    m_lastFindText = text;
    m_lastHit = hit;
    if (hit != 0 && row >= 0) {
        const QModelIndex index = m_model->index(static_cast<int>(row), 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(index);
        setFocus();
    }
    viewport()->update();
    return hit;
}

void CViewlogView::OnFindText() {
    CFindTextDialog dialog(QString::fromStdString(m_lastFindText), m_lastHit,
                           [this](uint32_t passOver, const std::string& text) { return FindText(passOver, text); },
                           this);
    Prompts().Exec(dialog);
}

bool CViewlogView::CanFind() const {
    // A saved log's records never change.
    if (dynamic_cast<const tracereader::CSavedLineSource*>(&m_doc->Source())) return true;
    return !LineTraced(m_doc->GetLine());
}

// Acts on changes, so it can be called repeatedly. A switch-off stops the timer and refreshes once
// for the last records; the next call finds both states off and does nothing.
bool CViewlogView::UpdateTracingState() {
    const bool on = LineTraced(m_doc->GetLine());
    if (!on && on != m_lastTracing) {
        m_poll.stop();
        Refresh();
    } else if (on && !m_poll.isActive()) {
        // Switched on elsewhere (a start trigger): follow it again.
        m_poll.start();
    }
    m_lastTracing = on;
    return on;
}

void CViewlogView::LeaveFilteredDisplay() {
    if (!filterButton || !filterButton->isChecked()) return;
    // The filter itself is kept, so the button can switch it back on without the form. setChecked
    // does not emit clicked, so OnFilter is not run from here.
    m_filterOn = false;
    filterButton->setChecked(false);
    ResetView();
}

void CViewlogView::UpdateColumns() {
    const QSignalBlocker block(horizontalHeader());
    for (int section = 0; section < m_model->columnCount(); ++section) {
        // A section is a position in the model; TableColumn turns it into an index in the full
        // column table. The stored width is looked up by column name, with the table's width as
        // the default.
        const Kxsle_RecordColumn& c = kKxsleRecordColumns[m_model->TableColumn(section)];
        int width = c.width;
        if (m_context.profile)
            width = m_context.profile->value(QString(kWidthSection) + "/" + c.name, c.width).toInt();
        setColumnWidth(section, width);
    }
}

void CViewlogView::SaveColumnWidths() {
    if (!m_context.profile || !m_model) return;
    for (int section = 0; section < m_model->columnCount(); ++section) {
        const Kxsle_RecordColumn& c = kKxsleRecordColumns[m_model->TableColumn(section)];
        m_context.profile->setValue(QString(kWidthSection) + "/" + c.name, columnWidth(section));
    }
}

void CViewlogView::SetColumnSet(uint32_t set) {
    // An unchanged set returns early, leaving widths the user has dragged untouched.
    if (set == m_model->ColumnSet()) return;
    m_model->SetColumnSet(set);
    UpdateColumns();
}

void CViewlogView::OnFilterFields() {
    // Must come before the set changes: sections still match the old columns, and UpdateColumns
    // will reload widths from the profile.
    SaveColumnWidths();
    CSelectFieldsDialog dialog(m_model->ColumnSet(), this);
    if (Prompts().Exec(dialog) != QDialog::Accepted) return;
    SetColumnSet(dialog.Set());
}

void CViewlogView::OnFilter() {
    if (m_context.sleeTraces && m_context.sleeTraces()) {
        Prompts().Show(this, QMessageBox::Warning, kFilteringOnlineCaption, kFilteringOnlineText);
        // The click has already flipped the checkable button, so it is put back to the real state.
        filterButton->setChecked(m_filterOn);
        return;
    }
    if (!m_filter)
        m_filterOn = EditFilter();
    else
        m_filterOn = !m_filterOn;
    filterButton->setChecked(m_filterOn);
    ResetView();
}

void CViewlogView::OnEditFilter() {
    // Removing the filter switches filtering off: the list shows all again.
    const bool wasOn = m_filterOn;
    if (EditFilter() && (m_filterOn || wasOn)) ResetView();
}

// The form edits m_filter through the pointer. Returns true when a filter was accepted or an
// existing one removed, false on cancel or when there was none before or after.
bool CViewlogView::EditFilter() {
    const bool hadFilter = static_cast<bool>(m_filter);
    CFilterForm form(&m_filter, false, this);
    if (Prompts().Exec(form) != QDialog::Accepted) return false;
    m_doc->SetFilter(m_filter);
    if (!m_filter) {
        if (!hadFilter) return false;
        filterText->clear();
        filterButton->setChecked(false);
        m_filterOn = false;
        return true;
    }
    filterText->setText(QString::fromStdString(m_filter->GetText()));
    return true;
}

// ---------------------------------------------------------------------------

CSelectFieldsDialog::CSelectFieldsDialog(uint32_t set, QWidget* parent) : QDialog(parent) {
    setObjectName(ObjectName(IDD_SELECT_FIELDS));
    setWindowTitle(kSelectFieldsCaption);
    auto* layout = new QVBoxLayout(this);
    // Box i stands for entry i of the column table, and Set relies on the same pairing to turn
    // ticks back into bits.
    for (int i = 0; i < 9; ++i) {
        box[i] = new QCheckBox(kFieldBoxTexts[i], this);
        box[i]->setObjectName(ObjectName(IDC_FIELD_BOXES[i]));
        box[i]->setChecked((set & kKxsleRecordColumns[i].bit) != 0);
        layout->addWidget(box[i]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(ObjectName(IDOK));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(ObjectName(IDCANCEL));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

uint32_t CSelectFieldsDialog::Set() const {
    uint32_t set = 0;
    for (int i = 0; i < 9; ++i)
        if (box[i]->isChecked()) set |= kKxsleRecordColumns[i].bit;
    return set;
}

// ---------------------------------------------------------------------------

CChildFrame::CChildFrame(std::unique_ptr<CViewlogDoc> doc, CViewContext context, QWidget* parent)
    : QMdiSubWindow(parent) {
    // Closing deletes the frame and with it the view, whose destructor saves the column widths.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    controlBar = new QWidget(body);
    controlBar->setObjectName(ObjectName(AFX_IDW_CONTROLBAR_FIRST));
    auto* bar = new QHBoxLayout(controlBar);
    bar->setContentsMargins(4, 2, 5, 2);
    tracingBox = new QCheckBox("&Tracing ON", controlBar);
    tracingBox->setObjectName(ObjectName(IDC_TRACING_ON));
    clearButton = new QPushButton("Clear buffer", controlBar);
    clearButton->setObjectName(ObjectName(IDC_CLEAR_BUFFER));
    filterButton = new QPushButton("Filter", controlBar);
    filterButton->setObjectName(ObjectName(IDC_FILTER));
    filterButton->setCheckable(true);
    filterText = new QLineEdit(controlBar);
    filterText->setObjectName(ObjectName(IDC_FILTER_TEXT));
    filterText->setReadOnly(true);
    editFilterButton = new QPushButton("...", controlBar);
    editFilterButton->setObjectName(ObjectName(IDC_FILTER_EDIT));
    editFilterButton->setFixedWidth(28);
    bar->addWidget(tracingBox);
    bar->addWidget(clearButton);
    bar->addWidget(filterButton);
    bar->addWidget(filterText, 1);
    bar->addWidget(editFilterButton);
    layout->addWidget(controlBar);

    m_view = new CViewlogView(std::move(doc), std::move(context), body);
    m_view->filterButton = filterButton;
    m_view->filterText = filterText;
    layout->addWidget(m_view, 1);
    setWidget(body);

    // clicked comes from the user and not from setChecked, so undoing the tick after a refusal
    // does not call SetTracing again.
    connect(tracingBox, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_view->SetTracing(on)) tracingBox->setChecked(!on);
    });
    connect(clearButton, &QPushButton::clicked, m_view, &CViewlogView::ClearBuffer);
    connect(filterButton, &QPushButton::clicked, m_view, &CViewlogView::OnFilter);
    connect(editFilterButton, &QPushButton::clicked, m_view, &CViewlogView::OnEditFilter);
}

void CChildFrame::OnLineTracingChanged(uint32_t line, bool on) {
    // A notice about another line is ignored, as is any notice when the window shows a saved log.
    if (offline || line != Doc().GetLine()) return;
    tracingBox->setChecked(on);
    m_view->SetTracing(on);
}

void CChildFrame::UpdateTracingBox() {
    if (!offline) tracingBox->setChecked(m_view->UpdateTracingState());
}

}  // namespace traceview
