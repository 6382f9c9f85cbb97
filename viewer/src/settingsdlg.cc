/*
 * Runs three dialogs over the trace core: choosing a line, choosing trace levels, and the main
 * settings. List rows double as line numbers, with row 0 the system entry, so a selection turns
 * straight into arguments for the core's calls. In the settings dialog, tracing, level and trigger
 * changes take effect at once, and the trigger list on screen mirrors the global one row by row.
 * The buffer size is different: it is only checked and recorded on closing, and not handed to the
 * core here. Hooks tell the owner about switched lines and log requests, and report whether the
 * SLEE is tracing.
 */
#include "settingsdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "prompts.h"
#include "traceview/dialog_ids.h"
#include "traceview/ids.h"
#include "triggerwizard.h"

namespace traceview {

// Shared by every opening of the settings dialog, so triggers outlive the dialog that added them.
// Row n of the dialog's trigger list must stay entry n here.
Kxsle_TriggerList g_triggerList;

// Builds one row from the core's current state, so a row is a snapshot and has to be built again
// after a change. `gap` must not be negative, as it is cast to an unsigned length. When the size
// cannot be read, the row shows -1 in its place.
std::string LineRowText(uint32_t line, int gap) {
    const std::string blanks(static_cast<std::size_t>(gap), ' ');
    uint8_t mask = 0;
    const bool on = Kxsle_Get_Trace_Mode(line, &mask) != 0;
    uint32_t capacity = 0, count = 0;
    uint8_t wrapped = 0;
    const std::string size =
        Kxsle_Get_Buffer_Size(line, &capacity, &count, &wrapped) ? std::to_string(capacity) : std::string("-1");
    return (line == 0 ? std::string("System") : std::to_string(line)) + blanks + (on ? "ON" : "OFF") + blanks + size;
}

std::string TriggerText(const Kxsle_Trigger& t) {
    if (t.narrowCondition) return t.narrowCondition->GetText();
    if (t.condition) {
        // A trigger loaded back from the store holds its 16-bit filter.
        const std::u16string text = t.condition->GetText();
        return QString::fromStdU16String(text).toStdString();
    }
    return "???";
}

namespace {

QPushButton* Button(QWidget* parent, int id, const char* text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(ObjectName(id));
    return b;
}

// Runs to `count` inclusive because row 0 is the system entry: a count of 4 gives five rows, 0 to
// 4. Callers rely on row and line number being equal.
QListWidget* LineList(QWidget* parent, uint32_t count, int gap) {
    auto* list = new QListWidget(parent);
    list->setObjectName(ObjectName(IDC_LINE_LIST));
    for (uint32_t line = 0; line <= count; ++line)
        list->addItem(QString::fromStdString(LineRowText(line, gap)));
    return list;
}

QWidget* Headings(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const char* h : kLineHeadings) layout->addWidget(new QLabel(h, row));
    return row;
}

// A decimal conversion of the start of `text`: digits only, 0 without any.
uint64_t LeadingNumber(const QString& text) {
    // Stops at the first character that is not a digit, so "12ab" gives 12 and an empty text gives
    // 0. The sum is not checked for overflow; the caller limits the number of digits by cutting
    // the text first.
    uint64_t n = 0;
    for (QChar c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<uint64_t>(c.unicode() - '0');
    }
    return n;
}

}  // namespace

// ---- Dialog 133 ---------------------------------------------------------------

CSelectLineDlg::CSelectLineDlg(uint32_t lineCount, int selected, QWidget* parent)
    : QDialog(parent), m_selected(selected) {
    setObjectName(ObjectName(IDD_SELECT_LINE));
    setWindowTitle(kSelectLineCaption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Headings(this));
    list = LineList(this, lineCount, kSelectLineRowGap);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(this);
    ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName(ObjectName(IDOK));
    // Nothing is selected at first, so OK stays off until the selection handler below finds a row.
    // The `selected` argument is not shown in the list; it stays the result unless accept()
    // replaces it.
    ok->setEnabled(false);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(ObjectName(IDCANCEL));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSelectLineDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { ok->setEnabled(!list->selectedItems().isEmpty()); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    resize(360, 300);
}

// Reached from OK and from a double click. The selection is tested as well as the current row,
// because a row can stay current after it has been deselected. Without a selected row the dialog
// stays open.
void CSelectLineDlg::accept() {
    const int row = list->currentRow();
    if (list->selectedItems().isEmpty() || row < 0) return;
    m_selected = row;
    QDialog::accept();
}

// ---- Dialog 135 ---------------------------------------------------------------

CTraceLevelDlg::CTraceLevelDlg(int32_t line, uint8_t mask, bool heapOn, QWidget* parent) : QDialog(parent) {
    setObjectName(ObjectName(IDD_TRACE_LEVEL));
    setWindowTitle(line == -1 ? QString(kMultipleLinesCaption) : QString(kTraceLevelCaption) + QString::number(line));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(kTraceLevelText, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(new QLabel("Level:", this));
    for (int bit = 0; bit < 8; ++bit) {
        level[bit] = new QCheckBox(kLevelTexts[bit], this);
        level[bit]->setObjectName(ObjectName(IDC_LEVEL_BOXES[bit]));
        // Box n mirrors bit n of the mask: 0x05 ticks boxes 0 and 2. Mask() packs the boxes the
        // same way, so an untouched dialog returns the mask it was given.
        level[bit]->setChecked((mask >> bit) & 1);
        layout->addWidget(level[bit]);
    }
    heap = new QCheckBox(kTrackHeapText, this);
    heap->setObjectName(ObjectName(IDC_TRACK_HEAP));
    heap->setChecked(heapOn);
    layout->addWidget(heap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(ObjectName(IDOK));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(ObjectName(IDCANCEL));
    connect(buttons, &QDialogButtonBox::accepted, this, &CTraceLevelDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Reads the boxes afresh on each call, so it can be used both during validation and after the
// dialog has closed.
uint8_t CTraceLevelDlg::Mask() const {
    uint8_t mask = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (level[bit]->isChecked()) mask |= static_cast<uint8_t>(1u << bit);
    return mask;
}

bool CTraceLevelDlg::Heap() const { return heap->isChecked(); }

// Refuses an empty mask and keeps the dialog open, so a caller that sees Accepted can count on at
// least one level bit being set.
void CTraceLevelDlg::accept() {
    if (Mask() == 0) {
        Prompts().Show(this, QMessageBox::Critical, QString(), kNoLevelsText);
        return;
    }
    QDialog::accept();
}

// ---- Dialog 130 ---------------------------------------------------------------

CTraceSettingsDlg::CTraceSettingsDlg(int32_t sizeEntryMode, Hooks hooks, QWidget* parent)
    : QDialog(parent), m_hooks(std::move(hooks)) {
    // The controls are placed by fixed coordinates instead of a layout. The order below matters:
    // the lists and the old size are read first, then the size control is built from them, and the
    // signals are connected last so that filling does not run the handlers.
    setObjectName(ObjectName(IDD_TRACE_SETTINGS));
    setWindowTitle(kSettingsCaption);
    resize(560, 330);

    // Lines on the left with their buttons, triggers on the right.
    auto* headings = Headings(this);
    headings->setGeometry(10, 6, 330, 18);
    lines = new QListWidget(this);
    lines->setObjectName(ObjectName(IDC_LINE_LIST));
    lines->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lines->setGeometry(10, 26, 330, 170);
    startButton = Button(this, IDC_START_TRACE, "&Start Trace");
    stopButton = Button(this, IDC_STOP_TRACE, "S&top Trace");
    levelButton = Button(this, IDC_TRACE_LEVEL, "Trace &level...");
    viewButton = Button(this, IDC_VIEW_LOG, "&View log...");
    int x = 10;
    for (QPushButton* b : {startButton, stopButton, levelButton, viewButton}) {
        b->setGeometry(x, 202, 80, 24);
        x += 84;
    }
    auto* triggersHeading = new QLabel(kTriggersHeading, this);
    triggersHeading->setGeometry(350, 6, 200, 18);
    triggers = new QListWidget(this);
    triggers->setObjectName(ObjectName(IDC_TRIGGER_LIST));
    triggers->setGeometry(350, 26, 200, 170);
    addButton = Button(this, IDC_ADD_TRIGGER, "&Add ->");
    addButton->setGeometry(350, 202, 96, 24);
    removeButton = Button(this, IDC_REMOVE_TRIGGER, " <- &Remove");
    removeButton->setGeometry(454, 202, 96, 24);
    removeButton->setEnabled(false);
    auto* sizeLabel = new QLabel(kSizeLabel, this);
    sizeLabel->setGeometry(kSizeLeft, kSizeTop - 22, 300, 18);
    closeButton = Button(this, IDOK, "&Close");
    closeButton->setDefault(true);
    closeButton->setGeometry(470, 290, 80, 26);

    // 1. The lines.
    FillLines();
    // 2. The triggers.
    for (const Kxsle_Trigger& t : g_triggerList) triggers->addItem(QString::fromStdString(TriggerText(t)));
    // The limit is enforced only through this button, so each place that changes the list has to
    // update it.
    if (g_triggerList.size() >= kMaxTriggers) addButton->setEnabled(false);
    // 3. Line 0's size in thousands.
    uint32_t capacity = 0, count = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(0, &capacity, &count, &wrapped);
    // Integer division drops the remainder: a capacity of 2500 is shown as 2. Since accept()
    // compares in thousands, leaving 2 in place counts as no change.
    m_bufferSize = capacity / 1000;
    // 4. A SLEE that traces keeps its size.
    m_sizeLocked = m_hooks.sleeTraces && m_hooks.sleeTraces();
    // 5. The size control.
    if (sizeEntryMode == kFreeSizeEntryMode) {
        // Only one of sizeField and sizeList is created, and accept() tests sizeField to find out
        // which one to read.
        sizeField = new QLineEdit(this);
        sizeField->setObjectName(ObjectName(IDC_BUFFER_SIZE));
        // The pattern also allows an empty field, which accept() later reads as 0.
        sizeField->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), sizeField));
        sizeField->setGeometry(kSizeLeft, kSizeTop, kSizeRight - kSizeLeft, kSizeBottom - kSizeTop);
        sizeField->setText(QString::number(m_bufferSize));
        sizeField->setEnabled(!m_sizeLocked);
        sizeField->setFont(font());
    } else {
        sizeList = new QComboBox(this);
        sizeList->setObjectName(ObjectName(IDC_BUFFER_SIZE));
        for (int i = 1; i <= kSizeListEntries; ++i) sizeList->addItem(QString::number(i));
        sizeList->setGeometry(kSizeLeft, kSizeTop, kSizeRight - kSizeLeft, kSizeBottom - kSizeTop);
        sizeList->setMaxVisibleItems(kSizeListEntries);
        // Entry i sits at index i - 1, so a size of 5 selects index 4. A size of 0 gives -1, and
        // that or a size beyond the list falls back to the default entry.
        const int index = static_cast<int>(m_bufferSize) - 1;
        sizeList->setCurrentIndex(index >= 0 && index < kSizeListEntries ? index : kSizeListDefault - 1);
        sizeList->setEnabled(!m_sizeLocked);
        sizeList->setFont(font());
    }

    connect(lines, &QListWidget::itemSelectionChanged, this, &CTraceSettingsDlg::OnLineSelection);
    connect(triggers, &QListWidget::itemSelectionChanged, this,
            [this] { removeButton->setEnabled(!triggers->selectedItems().isEmpty()); });
    connect(startButton, &QPushButton::clicked, this, &CTraceSettingsDlg::OnStartTrace);
    connect(stopButton, &QPushButton::clicked, this, &CTraceSettingsDlg::OnStopTrace);
    connect(levelButton, &QPushButton::clicked, this, &CTraceSettingsDlg::OnTraceLevel);
    connect(viewButton, &QPushButton::clicked, this, &CTraceSettingsDlg::OnViewLog);
    connect(addButton, &QPushButton::clicked, this, &CTraceSettingsDlg::OnAddTrigger);
    connect(removeButton, &QPushButton::clicked, this, &CTraceSettingsDlg::OnRemoveTrigger);
    connect(closeButton, &QPushButton::clicked, this, &CTraceSettingsDlg::accept);
}

// Rebuilds every row from the core, which drops the selection. With signals blocked
// OnLineSelection() does not run, so the four buttons are switched off here by hand to match the
// empty selection.
void CTraceSettingsDlg::FillLines() {
    const QSignalBlocker block(lines);
    lines->clear();
    const uint32_t count = Kxsle_Get_Line_Count();
    for (uint32_t line = 0; line <= count; ++line)
        lines->addItem(QString::fromStdString(LineRowText(line, kSettingsRowGap)));
    for (QPushButton* b : {startButton, stopButton, viewButton, levelButton}) b->setEnabled(false);
}

// Returns line numbers in ascending order, at most kMaxSelectedRows of them; selected rows past
// that limit are left out of whatever command follows.
QList<uint32_t> CTraceSettingsDlg::SelectedLines() const {
    QList<uint32_t> out;
    for (int row = 0; row < lines->count() && out.size() < kMaxSelectedRows; ++row)
        if (lines->item(row)->isSelected()) out.append(static_cast<uint32_t>(row));
    return out;
}

// For a single line the buttons follow its state in the core: Start only when it is off, Stop and
// Level only when it is on.
void CTraceSettingsDlg::OnLineSelection() {
    const QList<uint32_t> selected = SelectedLines();
    if (selected.isEmpty()) {
        for (QPushButton* b : {startButton, stopButton, viewButton, levelButton}) b->setEnabled(false);
    } else if (selected.size() == 1) {
        uint8_t mask = 0;
        const bool on = Kxsle_Get_Trace_Mode(selected.front(), &mask) != 0;
        startButton->setEnabled(!on);
        stopButton->setEnabled(on);
        levelButton->setEnabled(on);
        viewButton->setEnabled(true);
    } else {
        // Several lines may be in different states, so all commands are offered.
        for (QPushButton* b : {startButton, stopButton, viewButton, levelButton}) b->setEnabled(true);
    }
}

// Works on a list of lines taken before the loop. The row text and the hook are updated only for
// lines whose switch the core accepted, so a refusal on one line does not stop the others.
void CTraceSettingsDlg::SwitchSelected(bool on) {
    for (uint32_t line : SelectedLines()) {
        uint8_t mask = 0;
        if (on) {
            Kxsle_Get_Trace_Mode(line, &mask);
            // Starting with no level bits would trace nothing, so a mask of 0 becomes all eight
            // levels; any other mask, such as 0x05, is kept.
            if (mask == 0) mask = 0xFF;
        }
        if (Kxsle_Set_Trace_Mode(line, on ? 1 : 0, mask)) {
            lines->item(static_cast<int>(line))->setText(QString::fromStdString(LineRowText(line, kSettingsRowGap)));
            if (m_hooks.tracingChanged) m_hooks.tracingChanged(line, on);
        }
    }
    // Leaves nothing selected, so the user has to pick lines again before the next command.
    FillLines();
}

void CTraceSettingsDlg::OnStartTrace() { SwitchSelected(true); }
void CTraceSettingsDlg::OnStopTrace() { SwitchSelected(false); }

// A single line opens the dialog with its own levels and heap setting. Several lines start from
// empty boxes, and the one choice made then overwrites the settings of each of them.
void CTraceSettingsDlg::OnTraceLevel() {
    const QList<uint32_t> selected = SelectedLines();
    if (selected.isEmpty()) return;
    int32_t line = -1;
    uint8_t mask = 0;
    bool heapOn = false;
    if (selected.size() == 1) {
        if (!Kxsle_Get_Trace_Mode(selected.front(), &mask)) return;  // switched off: nothing to choose
        heapOn = Kxsle_Get_Heap_Tracking(selected.front()) != 0;
        line = static_cast<int32_t>(selected.front());
    }
    CTraceLevelDlg dialog(line, mask, heapOn, this);
    if (Prompts().Exec(dialog) != QDialog::Accepted) return;
    const uint8_t chosen = dialog.Mask();
    for (uint32_t l : selected) {
        Kxsle_Set_Trace_Mode(l, 1, chosen);
        Kxsle_Set_Heap_Tracking(l, dialog.Heap() ? 1 : 0);
    }
}

void CTraceSettingsDlg::OnViewLog() {
    // The hook is optional, so it is tested before each call. The dialog stays open after the logs
    // are requested.
    for (uint32_t line : SelectedLines())
        if (m_hooks.openLog) m_hooks.openLog(line);
}

// The wizard edits a local trigger, so cancelling leaves the global list untouched. On acceptance
// the global list and the visible list both grow at the end, which keeps their indexes equal.
void CTraceSettingsDlg::OnAddTrigger() {
    Kxsle_Trigger trigger;  // the defaults: local, stop, 0 %, no path, no filter
    CTriggerWizard wizard(&trigger, this);
    if (Prompts().Exec(wizard) != QDialog::Accepted) return;
    g_triggerList.push_back(trigger);
    triggers->addItem(QString::fromStdString(TriggerText(trigger)));
    if (g_triggerList.size() >= kMaxTriggers) addButton->setEnabled(false);
}

void CTraceSettingsDlg::OnRemoveTrigger() {
    const QList<QListWidgetItem*> selected = triggers->selectedItems();
    if (selected.isEmpty()) return;
    const int row = triggers->row(selected.front());
    // Guards the erase below, where an index past the end would be undefined behaviour.
    if (row < 0 || static_cast<std::size_t>(row) >= g_triggerList.size()) return;
    g_triggerList.erase(g_triggerList.begin() + row);
    // takeItem() hands the item over to the caller, so it has to be deleted here. Removing the
    // same row from both lists keeps them in step.
    delete triggers->takeItem(row);
    // After a removal there is room for another trigger again.
    addButton->setEnabled(true);
}

// Each check that fails returns before anything is stored, leaving the dialog open with the old
// size. Closing by reject() skips this and records no size, but trigger and tracing changes made
// earlier remain.
void CTraceSettingsDlg::accept() {
    const QString text = (sizeField ? sizeField->text() : sizeList->currentText()).left(kSizeFieldChars);
    const uint64_t number = LeadingNumber(text);
    // An unchanged or locked size skips the range checks, so a core that reports a size of 0 does
    // not keep the dialog from closing.
    const bool changes = number != m_bufferSize && !m_sizeLocked;
    // A size the trace core cannot take is refused here, the old one kept.
    if (changes && number < 1) {
        Prompts().Show(this, QMessageBox::Warning, kValidationCaption, kSizeTooSmall);
        return;
    }
    // The product is formed in 64 bits so that it cannot wrap before the comparison. 4294967
    // passes, as 4294967000 fits in 32 bits; 4294968 does not.
    if (changes && number * 1000 > UINT32_MAX) {
        Prompts().Show(this, QMessageBox::Warning, kValidationCaption, kSizeTooLarge);
        return;
    }
    // Asks only when the size grows past the threshold, so keeping or reducing an already large
    // size raises no question. Any answer but OK returns to the dialog.
    if (number > m_bufferSize && number > kSizeWarnAbove) {
        if (Prompts().AskOkCancel(this, QMessageBox::Warning, kConfirmationCaption, kSizeWarning) != QMessageBox::Ok)
            return;
    }
    if (changes) {
        // Marks the size as changed for whoever opened the dialog; m_bufferSize holds it in
        // thousands, not in the core's units.
        m_sizeChanged = true;
        m_bufferSize = static_cast<uint32_t>(number);
    }
    QDialog::accept();
}

}  // namespace traceview
