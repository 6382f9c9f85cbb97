#pragma once
// A live log window: the child frame with its control bar, and the list
// view of the line's records.
#include <QDialog>
#include <QMdiSubWindow>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <string>
#include <memory>

#include "logmodel.h"
#include "tracereader/select.h"
#include "tracetext/gamnames.h"
#include "viewlogdoc.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSettings;

namespace traceview {

// What a log window needs of the application around it.
struct CViewContext {
    const tracetext::CGamNameTable* names = nullptr;
    QSettings* profile = nullptr;                // "Columns' width"
    std::function<bool()> sleeTraces;            // the SLEE service traces now (last known)
};

class CViewlogView : public QTableView {
    Q_OBJECT
public:
    CViewlogView(std::unique_ptr<CViewlogDoc> doc, CViewContext context, QWidget* parent = nullptr);
    ~CViewlogView() override;

    CViewlogDoc& Doc() { return *m_doc; }
    CLogTableModel& Model() { return *m_model; }
    QTimer& PollTimer() { return m_poll; }

    // Shows the line; the list is filled at once and then follows the line
    // every second while it is traced.
    void SetLine(uint32_t line);
    // One refresh: the records written since the last one.
    void Refresh();
    void ResetView();
    void ClearBuffer();
    void ToggleConvertTime();
    // Switches tracing of the line; false when the trace core refused.
    bool SetTracing(bool on);
    // The line's tracing state as the trace core has it; stops following
    // when it sees the line switched off (by a trigger or elsewhere).
    bool UpdateTracingState();
    void LeaveFilteredDisplay();
    void UpdateColumns();
    void SaveColumnWidths();
    void SetColumnSet(uint32_t set);

    // Commands of the window.
    void OnFilterFields();
    void OnFilter();
    void OnEditFilter();
    bool EditFilter();

    // Find text: searches the buffer from the record after the first
    // `passOver` and selects the hit's row; returns the hit's 1-based
    // position among the buffer's records, 0 when there is none. With a
    // filter on, hits on records the list does not show are passed over,
    // so the selection always shows the record found.
    uint32_t FindText(uint32_t passOver, const std::string& text);
    // Command 32784 here: dialog 146.
    void OnFindText();
    // Offered while the window's records are at rest.
    bool CanFind() const;
    const std::string& LastFindText() const { return m_lastFindText; }
    uint32_t LastHit() const { return m_lastHit; }

    bool FilterOn() const { return m_filterOn; }
    const tracereader::FilterPtr& FilterHolder() const { return m_filter; }

    // The controls of the frame's bar that the view drives.
    QPushButton* filterButton = nullptr;
    QLineEdit* filterText = nullptr;

private:
    std::unique_ptr<CViewlogDoc> m_doc;
    std::unique_ptr<CLogTableModel> m_model;
    CViewContext m_context;
    QTimer m_poll;
    bool m_lastTracing = false;
    bool m_filterOn = false;
    tracereader::FilterPtr m_filter;
    std::string m_lastFindText;
    uint32_t m_lastHit = 0;
};

// Dialog 136: which columns a log window shows.
class CSelectFieldsDialog : public QDialog {
    Q_OBJECT
public:
    CSelectFieldsDialog(uint32_t set, QWidget* parent = nullptr);
    uint32_t Set() const;
    QCheckBox* box[9];
};

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    CChildFrame(std::unique_ptr<CViewlogDoc> doc, CViewContext context, QWidget* parent = nullptr);

    CViewlogView* View() { return m_view; }
    CViewlogDoc& Doc() { return m_view->Doc(); }

    // The line's tracing was changed elsewhere (message 1124).
    void OnLineTracingChanged(uint32_t line, bool on);
    // Idle update of "&Tracing ON".
    void UpdateTracingBox();

    QWidget* controlBar;
    QCheckBox* tracingBox;
    QPushButton* clearButton;
    QPushButton* filterButton;
    QLineEdit* filterText;
    QPushButton* editFilterButton;
    // A saved log: never follows a live line.
    bool offline = false;

private:
    CViewlogView* m_view;
};

}  // namespace traceview
