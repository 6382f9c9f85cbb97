#pragma once
// The application object: start-up and exit in their order, the GAM-name
// table, the command-line option, the application profile, and opening the
// live log window of a line.
#include <QObject>
#include <QSettings>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "background.h"
#include "tracetext/gamnames.h"

class QWidget;

namespace traceview {

class CMainFrame;
class CChildFrame;

class CTraceViewerApp : public QObject {
    Q_OBJECT
public:
    CTraceViewerApp();
    ~CTraceViewerApp() override;

    // Start-up; false when the main window could not be made. The command
    // line is the process's, as one text.
    bool InitInstance(const std::string& commandLine);
    // After the main window is gone.
    void ExitInstance();

    // Activates the live log window of `line`, or opens one; nothing for a
    // line above the line count. Returns the window.
    CChildFrame* OpenLineLog(uint32_t line);
    // A new live log window of `line`, even when one is open.
    CChildFrame* NewLineLog(uint32_t line);
    // Command 57600: asks for the line, then opens a new window.
    void OnFileNew();

    CMainFrame* MainFrame() const { return m_mainFrame; }
    QSettings& Profile() { return *m_profile; }
    tracetext::CGamNameTable& GamNames() { return m_gamNames; }
    bool FindGamName(int32_t id, std::string& name) const;
    uint32_t FindGamId(const std::string& name) const { return m_gamNames.FindGamId(name); }
    int32_t SizeEntryMode() const { return m_sizeEntryMode; }
    bool Online() const { return m_online; }
    uint32_t LineCount() const { return m_lineCount; }
    CSleeStatusPoller& Poller() { return m_poller; }
    CNotificationReceiver& Receiver() { return m_receiver; }
    uint32_t NotifyThread() const { return m_notifyThread; }

    // "Options"/"ShowNamesMissing".
    int ShowNamesMissing() const { return m_showNamesMissing; }
    void SetShowNamesMissing(int v) { m_showNamesMissing = v; }

    // Saved logs open now, by key (the line status window renumbers the
    // keys by its rows). A closed log's entry is null until then.
    std::map<int32_t, QWidget*> m_savedLogs;
    // Registers a saved log's view under a free key; the entry goes null
    // when the view goes.
    int32_t AddSavedLog(QWidget* view);

    // Command 32775: dialog 137 on the table.
    void OnGamNames();
    // Where the names file is read and written.
    const std::string& GamNamesFile() const { return m_gamNamesFile; }

Q_SIGNALS:
    // A saved log opened or closed.
    void SavedLogsChanged();

private:
    CChildFrame* CreateLogWindow(uint32_t line);

    std::unique_ptr<QSettings> m_profile;
    tracetext::CGamNameTable m_gamNames;
    std::string m_gamNamesFile;
    int32_t m_sizeEntryMode = 0;
    int m_showNamesMissing = 0;
    bool m_online = false;
    uint32_t m_lineCount = 0;
    uint32_t m_notifyThread = 0;
    CSleeStatusPoller m_poller;
    CNotificationReceiver m_receiver;
    CMainFrame* m_mainFrame = nullptr;
};

}  // namespace traceview
