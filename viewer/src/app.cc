/*
 * Starts and stops the viewer and opens its log windows. InitInstance builds the main window, sets
 * up the lines, loads the names, and then lets notifications and polling begin; ExitInstance ends
 * those two and saves the profile. The name table and the profile belong to the application and
 * are lent to each log window by plain pointer, so the windows must go first. Requests to show a
 * line end in CreateLogWindow unless OpenLineLog finds a live window to reuse.
 */
#include "app.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMdiArea>
#include <QPushButton>
#include <QSpinBox>

#include "appcore.h"
#include "gamnamesdlg.h"
#include <QCheckBox>
#include "logfiles.h"
#include "settingsdlg.h"
#include "mainframe.h"
#include "platform/settings.h"
#include "prompts.h"
#include "traceview/ids.h"
#include "tracecore.h"
#include "tracerpccli.h"
#include "viewlog.h"

namespace traceview {

CTraceViewerApp::CTraceViewerApp() {
    // The application profile: one per installation and user.
    m_profile = std::make_unique<QSettings>(QString::fromStdString(platform::StatePath("traceview.ini")),
                                            QSettings::IniFormat);
}

// ExitInstance stops both too; the calls here cover an application that never got that far, so
// Stop has to bear a second call. The main window is deleted in the body, while the name table and
// the profile its log windows point to are still alive.
CTraceViewerApp::~CTraceViewerApp() {
    m_poller.Stop();
    m_receiver.Stop();
    delete m_mainFrame;
}

bool CTraceViewerApp::FindGamName(int32_t id, std::string& name) const {
    const std::string* found = m_gamNames.FindGamName(id);
    if (!found) return false;
    name = *found;
    return true;
}

bool CTraceViewerApp::InitInstance(const std::string& commandLine) {
    // Options of the profile.
    m_showNamesMissing = m_profile->value("Options/ShowNamesMissing", 1).toInt();

    m_mainFrame = new CMainFrame(this, &m_poller);

    // Lines: the count, and every line traced with all levels and mapped here.
    m_lineCount = ReadLineCount();
    SetUpLines(m_lineCount);

    // Is the SLEE on-line?
    uint32_t status = 0;
    // Zero means on-line here, whatever the function's name suggests.
    Kxsle_RPC_TracingEnabled(&status);
    m_online = status == 0;
    if (m_online) {
        CTextDialog tool(IDD_TRACELENS_TOOL, kToolCaption, {kToolText}, m_mainFrame);
        Prompts().Exec(tool);
        // The viewer's triggers (none yet) replace those of an earlier run.
        Kxsle_SaveTriggers({});
    } else {
        Prompts().Show(m_mainFrame, QMessageBox::Information, kAppTitle, kOfflineText);
    }

    // The names file holds the whole table, as "Save" writes it; without a
    // usable one the built-in names are shown.
    m_gamNamesFile = GamNamesPath();
    std::string namesError;
    switch (LoadGamNames(m_gamNamesFile, m_gamNames, namesError)) {
        case NamesLoad::Loaded:
            break;
        case NamesLoad::Refused:
            Prompts().Show(m_mainFrame, QMessageBox::Warning, kAppTitle,
                           QString(kGamNamesRefused)
                               .arg(QString::fromStdString(m_gamNamesFile), QString::fromStdString(namesError)));
            break;
        case NamesLoad::Missing:
            if (m_showNamesMissing != 0) {
                CNamesMissingDialog notice(m_mainFrame);
                Prompts().Exec(notice);
                m_showNamesMissing = notice.dontShow->isChecked() ? 0 : 1;
            }
            break;
    }
    m_mainFrame->show();

    // Notifications of the trace core reach the main window through the
    // receiving thread's queued signals.
    connect(&m_receiver, &CNotificationReceiver::TriggerHit, m_mainFrame, &CMainFrame::OnTriggerHit,
            Qt::QueuedConnection);
    connect(&m_receiver, &CNotificationReceiver::LineStatusChanged, m_mainFrame, &CMainFrame::OnLineStatusChanged,
            Qt::QueuedConnection);
    // The receiver starts after both connections are made, so no early notification goes unheard.
    // A zero from Start means there is no thread to notify; the message numbers are then zeroed
    // too, the same pair of zeros ExitInstance uses to sign off.
    m_notifyThread = m_receiver.Start();
    Kxsle_Set_Trigger_Notification(m_notifyThread, m_notifyThread ? m_receiver.TriggerMessage() : 0);
    Kxsle_Set_Line_Status_Window(m_notifyThread, m_notifyThread ? m_receiver.StatusMessage() : 0);

    m_sizeEntryMode = ParseSizeEntryMode(commandLine);
    m_poller.Start();
    InstallLogFileCommands(this);
    return true;
}

void CTraceViewerApp::ExitInstance() {
    // The trace core is told to stop sending before the receiver that takes its messages goes
    // away.
    Kxsle_Set_Trigger_Notification(0, 0);
    Kxsle_Set_Line_Status_Window(0, 0);
    m_receiver.Stop();
    m_poller.Stop();
    m_gamNames.Clear();
    m_profile->setValue("Options/ShowNamesMissing", m_showNamesMissing);
    m_profile->sync();
}

CChildFrame* CTraceViewerApp::CreateLogWindow(uint32_t line) {
    CViewContext context;
    context.names = &m_gamNames;
    context.profile = m_profile.get();
    CMainFrame* frame = m_mainFrame;
    // A function and not a value, so a window can ask for the state whenever it needs it.
    context.sleeTraces = [frame] { return frame->SleeTraces(); };
    auto* child = new CChildFrame(std::make_unique<CViewlogDoc>(), std::move(context));
    m_mainFrame->MdiArea()->addSubWindow(child);
    child->View()->SetLine(line);
    child->setWindowTitle(QString::fromStdString(LineLogTitle(line)));
    child->resize(700, 300);
    child->show();
    child->UpdateTracingBox();
    return child;
}

CChildFrame* CTraceViewerApp::OpenLineLog(uint32_t line) {
    if (line > Kxsle_Get_Line_Count()) return nullptr;
    for (CChildFrame* f : m_mainFrame->LogFrames()) {
        // A saved log can carry the same line number as a live one, so off-line windows are passed
        // over.
        if (f->Doc().GetLine() == line && !f->offline) {
            m_mainFrame->MdiArea()->setActiveSubWindow(f);
            return f;
        }
    }
    return CreateLogWindow(line);
}

int32_t CTraceViewerApp::AddSavedLog(QWidget* view) {
    // One past the highest key, or 0 for the first log. A closed log leaves its entry behind with
    // a null view, so its key still counts: with keys 0 and 1, and 1 closed, the next is 2.
    int32_t key = m_savedLogs.empty() ? 0 : m_savedLogs.rbegin()->first + 1;
    if (key < 0) key = 0;
    while (m_savedLogs.count(key)) ++key;
    m_savedLogs[key] = view;
    connect(view, &QObject::destroyed, this, [this](QObject* gone) {
        // Found by its view: the key may have been renumbered since.
        for (auto& [k, v] : m_savedLogs)
            if (v == gone) v = nullptr;
        Q_EMIT SavedLogsChanged();
    });
    Q_EMIT SavedLogsChanged();
    return key;
}

void CTraceViewerApp::OnGamNames() {
    CGamNamesDialog dialog(m_gamNames, m_gamNamesFile, m_mainFrame);
    Prompts().Exec(dialog);
    // Log windows show the table's names as they are now.
    if (m_mainFrame)
        for (CChildFrame* f : m_mainFrame->LogFrames()) f->View()->viewport()->update();
}

// Opens a further window even if the line has one; OpenLineLog is the call that reuses it.
CChildFrame* CTraceViewerApp::NewLineLog(uint32_t line) { return CreateLogWindow(line); }

void CTraceViewerApp::OnFileNew() {
    CSelectLineDlg dialog(Kxsle_Get_Line_Count(), 0, m_mainFrame);
    if (Prompts().Exec(dialog) != QDialog::Accepted) return;
    NewLineLog(static_cast<uint32_t>(dialog.Selected()));
}

}  // namespace traceview
