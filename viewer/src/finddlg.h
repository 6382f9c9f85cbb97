#pragma once
// The two find dialogs. Each hands its text to the window that owns the
// records and searches there; the dialog only asks and reports.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace traceview {

// Dialog 146: steps from hit to hit in one log window. `search` gets the
// number of records to pass over and the text, and returns the 1-based
// position of the hit (0: none).
class CFindTextDialog : public QDialog {
    Q_OBJECT
public:
    using Search = std::function<uint32_t(uint32_t passOver, const std::string& text)>;
    CFindTextDialog(const QString& text, uint32_t lastHit, Search search, QWidget* parent = nullptr);
    uint32_t LastHit() const { return m_lastHit; }
    void OnOK();

    QLineEdit* edit;
    QCheckBox* fromStart;
    QPushButton* ok;
    QPushButton* cancel;

private:
    Search m_search;
    uint32_t m_lastHit;
};

// Dialog 147: one search over every line and saved log, with progress.
// `search` returns whether anything was found.
class CFindAllDialog : public QDialog {
    Q_OBJECT
public:
    using Search = std::function<bool(CFindAllDialog& dialog, const std::string& text)>;
    CFindAllDialog(const QString& text, int total, Search search, QWidget* parent = nullptr);
    int Total() const { return m_total; }
    // The buffer numbered `k` (0-based) has been searched.
    void OnProgress(int k);
    void OnOK();

    QLineEdit* edit;
    QPushButton* ok;
    QPushButton* cancel;
    QLabel* processed;
    QProgressBar* progress;

private:
    Search m_search;
    int m_total;
};

}  // namespace traceview
