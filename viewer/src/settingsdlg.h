#pragma once
// The trace settings dialogs: the settings of all lines (130), the line
// of a new window (133) and the trace levels of one or several lines
// (135). They read and write the per-line switches in the trace core's
// control block directly; only dialog 130 asks the SLEE one question.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "tracecore.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace traceview {

// The viewer's triggers, handed whole to the trace core after dialog 130.
extern Kxsle_TriggerList g_triggerList;

// At most this many triggers.
constexpr std::size_t kMaxTriggers = 12;
// Selected rows a command acts on, at most.
constexpr int kMaxSelectedRows = 1000;
// The size list's entries (thousands of records).
constexpr int kSizeListEntries = 10;
// The entry chosen when line 0's size is not one of them.
constexpr int kSizeListDefault = 2;
// Sizes above this many thousands ask for confirmation.
constexpr uint32_t kSizeWarnAbove = 10;
// Characters of the free-entry size field that are read.
constexpr int kSizeFieldChars = 9;
// The free-entry mode of the size (command-line " -a 3").
constexpr int32_t kFreeSizeEntryMode = 3;

// A line's row in dialogs 130 (gap 15) and 133 (gap 12): the name, the
// tracing state and the buffer's capacity (-1 when it cannot be read).
std::string LineRowText(uint32_t line, int gap);
// A trigger's text in dialog 130's list: its filter's text, "???" without.
std::string TriggerText(const Kxsle_Trigger& t);

// Dialog 133: one line for a new log window.
class CSelectLineDlg : public QDialog {
    Q_OBJECT
public:
    CSelectLineDlg(uint32_t lineCount, int selected, QWidget* parent = nullptr);
    int Selected() const { return m_selected; }
    QListWidget* list;
    QPushButton* ok;

public Q_SLOTS:
    void accept() override;

private:
    int m_selected;
};

// Dialog 135: levels and heap tracking of one line (or -1: several).
class CTraceLevelDlg : public QDialog {
    Q_OBJECT
public:
    CTraceLevelDlg(int32_t line, uint8_t mask, bool heap, QWidget* parent = nullptr);
    uint8_t Mask() const;
    bool Heap() const;
    QCheckBox* level[8];
    QCheckBox* heap;

public Q_SLOTS:
    void accept() override;
};

// Dialog 130.
class CTraceSettingsDlg : public QDialog {
    Q_OBJECT
public:
    // `tracingChanged` stands for message 1124, `openLog` for 1125;
    // `sleeTraces` asks the SLEE (null: off-line).
    struct Hooks {
        std::function<void(uint32_t line, bool on)> tracingChanged;
        std::function<void(uint32_t line)> openLog;
        std::function<bool()> sleeTraces;
    };
    CTraceSettingsDlg(int32_t sizeEntryMode, Hooks hooks, QWidget* parent = nullptr);

    bool m_sizeChanged = false;
    uint32_t m_bufferSize = 0;
    bool m_sizeLocked = false;

    void OnStartTrace();
    void OnStopTrace();
    void OnTraceLevel();
    void OnViewLog();
    void OnAddTrigger();
    void OnRemoveTrigger();

    QListWidget* lines;
    QListWidget* triggers;
    QPushButton* startButton;
    QPushButton* stopButton;
    QPushButton* levelButton;
    QPushButton* viewButton;
    QPushButton* addButton;
    QPushButton* removeButton;
    QPushButton* closeButton;
    QComboBox* sizeList = nullptr;   // drop-down mode
    QLineEdit* sizeField = nullptr;  // free-entry mode

public Q_SLOTS:
    void accept() override;

private:
    void FillLines();
    void OnLineSelection();
    void SwitchSelected(bool on);
    QList<uint32_t> SelectedLines() const;
    Hooks m_hooks;
};

}  // namespace traceview
