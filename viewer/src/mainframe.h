#pragma once
// The main window: toolbar, status bar, the red message bar, the area of
// the log windows, and the commands that act on all windows at once.
#include <QDialog>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <string>

#include "background.h"

class QAction;
class QDockWidget;
class QMdiArea;
class QPlainTextEdit;
class QPushButton;

namespace traceview {

class CChildFrame;
class CStatusFrame;
class CThreadsFrame;
class CTraceViewerApp;

// The message bar (template 145): a read-only red text and "Hide".
class CMessageBar : public QWidget {
    Q_OBJECT
public:
    explicit CMessageBar(QWidget* parent = nullptr);
    QPlainTextEdit* text;
    QPushButton* hideButton;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // `poller` may be null (no SLEE status is then ever read).
    CMainFrame(CTraceViewerApp* app, CSleeStatusPoller* poller);
    ~CMainFrame() override;

    QMdiArea* MdiArea() const { return m_mdi; }
    QAction* Action(int id) const { return m_actions.value(id); }
    CMessageBar* MessageBar() const { return m_messageBar; }
    QDockWidget* MessageDock() const { return m_messageDock; }
    QList<CChildFrame*> LogFrames() const;
    CChildFrame* ActiveLogFrame() const;

    // The one way text reaches the message bar.
    void AddMessage(const std::string& text, bool dropSame);
    QString Messages() const;

    // The SLEE's answer as the status poller read it last.
    bool SleeTraces() const { return m_lastStatus == 0 && m_lastTracing; }
    int32_t LastSleeStatus() const { return m_lastStatus; }

    // Commands.
    void OnTracingOnOff();
    void OnConvertTime();
    void OnMessageBar();
    void OnClearAll();
    void OnSaveAll();
    void SaveAllTo(const QString& folder);
    void OnCloseAll();
    void OnContents();
    void OnAbout();
    // Message 1124: a line's tracing changed; passed to every log window.
    void OnLineTracingChanged(uint32_t line, bool on);
    // Message 1125: open or activate the live log of the line in wParam.
    void OnOpenLineLog(quint64 wParam);
    // Command 32779: the line status window (one at most).
    void OnLineStatus();
    // Command 32782: the threads window (one at most).
    void OnAllThreads();
    // Command 32784: find in the active window.
    void OnFind();
    CStatusFrame* StatusFrame() const;
    CThreadsFrame* ThreadsFrame() const;
    // The trace core's notifications.
    void OnTriggerHit(quint64 wParam, qint64 lParam);
    void OnLineStatusChanged(quint64 wParam, qint64 lParam);
    // What the tracing button's update does with the SLEE's answer.
    void OnSleeStatus(quint32 status, bool tracing);

Q_SIGNALS:
    // A line's call information changed (for the line status window).
    void LineStatusChanged(quint32 line);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* AddCommand(int id, const QString& text, const QString& shortcut = {});
    void IdleUpdate();
    void ShowMessageBar(bool show);

    CTraceViewerApp* m_app;
    CSleeStatusPoller* m_poller;
    QMdiArea* m_mdi;
    QMap<int, QAction*> m_actions;
    CMessageBar* m_messageBar;
    QDockWidget* m_messageDock;
    QTimer m_idle;
    QPointer<CStatusFrame> m_statusFrame;
    QPointer<CThreadsFrame> m_threadsFrame;
    int32_t m_lastStatus = -1;  // the status the tracing button's update saw last
    bool m_lastTracing = false;
};

// Dialog 140, 132 and 100: texts and an OK button.
class CTextDialog : public QDialog {
    Q_OBJECT
public:
    CTextDialog(int id, const QString& caption, const QStringList& texts, QWidget* parent = nullptr);
};

}  // namespace traceview
