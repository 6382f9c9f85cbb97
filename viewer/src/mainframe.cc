/*
 * Builds and runs the main window: an MDI area for log, status and thread windows, with menus, a
 * toolbar, a status bar and a message bar around it. Each command is one action kept in m_actions
 * under its id, so menu, toolbar and later updates reach the same object. The SLEE's state arrives
 * from the poller and sets the tracing button, and a click on that button posts a request back to
 * the poller. A 250 ms timer updates what depends on the active window. Log windows are looked up
 * afresh at each use, because the user can close them at any time.
 */
#include "mainframe.h"
#include "widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <ctime>

#include "app.h"
#include "appcore.h"
#include "prompts.h"
#include "statusview.h"
#include "threadsview.h"
#include "traceview/ids.h"
#include "tracerpccli.h"
#include "viewlog.h"

namespace traceview {

// Only builds the controls. CMainFrame connects the Hide button and writes the text, so the bar
// knows nothing of messages or of its own visibility.
CMessageBar::CMessageBar(QWidget* parent) : QWidget(parent) {
    setObjectName(ObjectName(IDD_MESSAGE_BAR));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    text = new QPlainTextEdit(this);
    text->setObjectName(ObjectName(IDC_MESSAGES));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setMaximumHeight(80);
    // Red text on the window's background colour, so that the read-only box does not look like a
    // field to type in.
    QPalette p = text->palette();
    p.setColor(QPalette::Text, QColor(255, 0, 0));
    p.setColor(QPalette::Base, palette().color(QPalette::Window));
    text->setPalette(p);
    hideButton = new QPushButton("Hide", this);
    hideButton->setObjectName(ObjectName(IDC_HIDE_MESSAGES));
    layout->addWidget(text, 1);
    layout->addWidget(hideButton, 0, Qt::AlignTop);
}

// Makes one word-wrapped label for each text, in the given order, above the OK button. OnAbout
// relies on the layout being a QVBoxLayout and on the first label holding the text.
CTextDialog::CTextDialog(int id, const QString& caption, const QStringList& texts, QWidget* parent) : QDialog(parent) {
    setObjectName(ObjectName(id));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    for (const QString& t : texts) {
        auto* label = new QLabel(t, this);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* ok = MakeOkButton(this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    setMinimumWidth(420);
}

// ---------------------------------------------------------------------------

CMainFrame::CMainFrame(CTraceViewerApp* app, CSleeStatusPoller* poller) : m_app(app), m_poller(poller) {
    // Both `app` and `poller` may be null: the handlers here check before they call either one,
    // and without a poller no SLEE state arrives.
    setObjectName(ObjectName(IDR_MAINFRAME));
    setWindowTitle(kAppTitle);
    m_mdi = new QMdiArea(this);
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    QStyle* st = style();

    // Commands, with the menus they stand in.
    QMenu* file = menuBar()->addMenu("&File");
    QAction* a = AddCommand(ID_FILE_NEW, "&New", "Ctrl+N");
    a->setIcon(st->standardIcon(QStyle::SP_FileIcon));
    file->addAction(a);
    connect(a, &QAction::triggered, this, [this] {
        if (m_app) m_app->OnFileNew();
    });
    // Open, Save, Print, Print Setup and Settings are added disabled and without a handler;
    // InstallLogFileCommands connects and enables them.
    a = AddCommand(ID_FILE_OPEN, "&Open", "Ctrl+O");
    a->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    a->setEnabled(false);  // saved logs: not in this viewer yet
    file->addAction(a);
    a = AddCommand(ID_FILE_SAVE, "&Save", "Ctrl+S");
    a->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    a->setEnabled(false);
    file->addAction(a);
    a = AddCommand(ID_SAVE_ALL, "Save &All...", "Ctrl+A");
    connect(a, &QAction::triggered, this, &CMainFrame::OnSaveAll);
    file->addAction(a);
    a = AddCommand(ID_CLOSE_ALL, "C&lose all");
    connect(a, &QAction::triggered, this, &CMainFrame::OnCloseAll);
    file->addAction(a);
    file->addSeparator();
    a = AddCommand(ID_FILE_PRINT, "&Print...", "Ctrl+P");
    a->setIcon(st->standardIcon(QStyle::SP_FileDialogDetailedView));
    a->setEnabled(false);
    file->addAction(a);
    a = AddCommand(ID_FILE_PRINT_SETUP, "P&rint Setup...");
    a->setEnabled(false);
    file->addAction(a);
    file->addSeparator();
    a = AddCommand(ID_APP_EXIT, "E&xit");
    // Goes through close(), so that Exit meets the same question in closeEvent as the window's own
    // close button.
    connect(a, &QAction::triggered, this, &QWidget::close);
    file->addAction(a);

    QMenu* edit = menuBar()->addMenu("&Edit");
    a = AddCommand(ID_EDIT_COPY, "&Copy", "Ctrl+C");
    a->setIcon(st->standardIcon(QStyle::SP_FileDialogContentsView));
    a->setEnabled(false);
    edit->addAction(a);
    a = AddCommand(ID_FIND_TEXT, kFindTextMenu, "Ctrl+F");
    a->setStatusTip(kFindTextPrompt);
    a->setEnabled(false);
    connect(a, &QAction::triggered, this, &CMainFrame::OnFind);
    edit->addAction(a);

    QMenu* view = menuBar()->addMenu("&View");
    a = AddCommand(ID_MESSAGE_BAR, "&Message bar");
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, &CMainFrame::OnMessageBar);
    view->addAction(a);
    a = AddCommand(ID_CONVERT_TIME, "&Convert time");
    connect(a, &QAction::triggered, this, &CMainFrame::OnConvertTime);
    view->addAction(a);
    a = AddCommand(ID_FILTER_FIELDS, "&Filter fields...");
    // The window is looked up at the click, so the command does nothing when no log window is
    // active.
    connect(a, &QAction::triggered, this, [this] {
        if (CChildFrame* f = ActiveLogFrame()) f->View()->OnFilterFields();
    });
    view->addAction(a);
    view->addSeparator();
    a = AddCommand(ID_LINE_STATUS, "&Line status...");
    a->setIcon(st->standardIcon(QStyle::SP_FileDialogListView));
    connect(a, &QAction::triggered, this, &CMainFrame::OnLineStatus);
    view->addAction(a);
    a = AddCommand(ID_ALL_THREADS, "&All threads...");
    a->setIcon(st->standardIcon(QStyle::SP_ComputerIcon));
    connect(a, &QAction::triggered, this, &CMainFrame::OnAllThreads);
    view->addAction(a);

    QMenu* tools = menuBar()->addMenu("&Tools");
    a = AddCommand(ID_SETTINGS, "&Settings...");
    a->setIcon(st->standardIcon(QStyle::SP_FileDialogInfoView));
    a->setEnabled(false);
    tools->addAction(a);
    a = AddCommand(ID_GAM_NAMES, "&GAM names...");
    a->setStatusTip(kGamNamesPrompt);
    connect(a, &QAction::triggered, this, [this] {
        if (m_app) m_app->OnGamNames();
    });
    tools->addAction(a);
    a = AddCommand(ID_CLEAR_ALL, "C&lear all buffers...");
    connect(a, &QAction::triggered, this, &CMainFrame::OnClearAll);
    tools->addAction(a);
    // Stands in no menu; the toolbar below shows it. It starts disabled until OnSleeStatus hears
    // from the SLEE.
    a = AddCommand(ID_TRACING_ONOFF, "Tracing ON/OFF");
    a->setCheckable(true);
    a->setEnabled(false);
    a->setIcon(st->standardIcon(QStyle::SP_MediaPlay));
    a->setToolTip("Tracing ON/OFF");
    a->setStatusTip("Toggle tracing ON/OFF");
    connect(a, &QAction::triggered, this, &CMainFrame::OnTracingOnOff);

    QMenu* help = menuBar()->addMenu("&Help");
    a = AddCommand(ID_CONTENTS, "&Contents...");
    a->setIcon(st->standardIcon(QStyle::SP_MessageBoxQuestion));
    connect(a, &QAction::triggered, this, &CMainFrame::OnContents);
    help->addAction(a);
    a = AddCommand(ID_APP_ABOUT, "&About Tracelens...");
    connect(a, &QAction::triggered, this, &CMainFrame::OnAbout);
    help->addAction(a);

    // Toolbar 128.
    QToolBar* bar = addToolBar("Toolbar");
    // The suffix keeps this name apart from that of the main window, which is made from the same
    // id.
    bar->setObjectName(ObjectName(IDR_MAINFRAME) + "_toolbar");
    bar->setMovable(true);
    // Zero stands for a separator. The other ids must have gone through AddCommand above, because
    // looking up an unknown id in m_actions gives a null action.
    const int order[] = {ID_FILE_NEW,    ID_FILE_OPEN,     ID_FILE_SAVE,   0, ID_FILE_PRINT, 0, ID_EDIT_COPY, 0,
                         ID_SETTINGS,    0,                ID_TRACING_ONOFF, 0, ID_LINE_STATUS, ID_ALL_THREADS, 0,
                         ID_CONTENTS};
    for (int id : order) {
        if (id == 0)
            bar->addSeparator();
        else
            bar->addAction(m_actions.value(id));
    }

    // Status bar: the message pane and the three lock indicators.
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
        auto* label = new QLabel(indicator, this);
        label->setObjectName(QString("indicator_") + indicator);
        label->setEnabled(false);
        statusBar()->addPermanentWidget(label);
    }
    statusBar()->showMessage("Ready");

    // The message bar, docked at the bottom.
    m_messageBar = new CMessageBar(this);
    m_messageDock = new QDockWidget(this);
    m_messageDock->setObjectName("messageDock");
    // An empty widget in place of the title bar leaves the dock without one.
    m_messageDock->setTitleBarWidget(new QWidget(m_messageDock));
    m_messageDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_messageDock->setWidget(m_messageBar);
    addDockWidget(Qt::BottomDockWidgetArea, m_messageDock);
    // Hide runs the same toggle as the menu command, which keeps the menu's check mark right.
    connect(m_messageBar->hideButton, &QPushButton::clicked, this, &CMainFrame::OnMessageBar);
    // The bar starts out shown, and the mark has to agree. setChecked() does not emit triggered,
    // so OnMessageBar is not run by this.
    m_actions.value(ID_MESSAGE_BAR)->setChecked(true);

    // Queued, so the slot runs from this window's event loop and not inside the poller's emit.
    if (m_poller)
        connect(m_poller, &CSleeStatusPoller::StatusRead, this, &CMainFrame::OnSleeStatus, Qt::QueuedConnection);
    m_idle.setInterval(250);
    connect(&m_idle, &QTimer::timeout, this, &CMainFrame::IdleUpdate);
    m_idle.start();
    resize(1100, 700);
}

// subWindowList() returns a list of its own, so deleting the windows does not upset the loop.
CMainFrame::~CMainFrame() {
    // The log windows go first: they write their column widths to the
    // profile while the application still holds it.
    for (QMdiSubWindow* w : m_mdi->subWindowList()) delete w;
}

// Enters the action in m_actions, where the toolbar and the update code find it, and adds it to
// the window itself, so that its shortcut does not depend on a menu or toolbar.
QAction* CMainFrame::AddCommand(int id, const QString& text, const QString& shortcut) {
    auto* a = new QAction(text, this);
    a->setObjectName(ObjectName(id));
    if (!shortcut.isEmpty()) a->setShortcut(QKeySequence(shortcut));
    m_actions.insert(id, a);
    addAction(a);
    return a;
}

// Leaves out the status and thread windows, which share the MDI area but are not CChildFrame
// objects.
QList<CChildFrame*> CMainFrame::LogFrames() const {
    QList<CChildFrame*> frames;
    for (QMdiSubWindow* w : m_mdi->subWindowList())
        if (auto* f = qobject_cast<CChildFrame*>(w)) frames.append(f);
    return frames;
}

// Null when no window is active and also when the active one is not a log window, so callers must
// check.
CChildFrame* CMainFrame::ActiveLogFrame() const { return qobject_cast<CChildFrame*>(m_mdi->activeSubWindow()); }

QString CMainFrame::Messages() const { return m_messageBar->text->toPlainText(); }

// AppendMessageLine works on text with "\r\n" line ends, while the edit uses "\n", so the text is
// converted on the way in and back on the way out. Two shown lines "A" and "B" are passed as
// "A\r\nB\r\n". `dropSame` is handed on to it unchanged.
void CMainFrame::AddMessage(const std::string& text, bool dropSame) {
    const std::string current = m_messageBar->text->toPlainText().replace("\n", "\r\n").toStdString();
    // The edit keeps lines without their "\r\n"; give the last one back.
    const std::string withEnd = current.empty() ? current : current + "\r\n";
    const std::string next = AppendMessageLine(withEnd, MessageTimePrefix(std::time(nullptr)), text, dropSame);
    QString shown = QString::fromStdString(next);
    shown.replace("\r\n", "\n");
    // Without this the edit would show an empty line below the last message.
    if (shown.endsWith('\n')) shown.chop(1);
    m_messageBar->text->setPlainText(shown);
    // A new message brings a hidden bar back.
    if (m_messageDock->isHidden()) ShowMessageBar(true);
    // setPlainText() goes back to the start of the text, so the newest line has to be scrolled
    // into view.
    m_messageBar->text->verticalScrollBar()->setValue(m_messageBar->text->verticalScrollBar()->maximum());
}

// The place where the dock's visibility and the menu's check mark change together; changing one
// alone would make them disagree.
void CMainFrame::ShowMessageBar(bool show) {
    m_messageDock->setVisible(show);
    m_actions.value(ID_MESSAGE_BAR)->setChecked(show);
}

void CMainFrame::OnMessageBar() { ShowMessageBar(m_messageDock->isHidden()); }

// The statuses -1 (nothing heard yet), 0, 5, 7, 0 in a row give "on-line" at the first 0,
// "off-line" at 5, nothing at 7 and "on-line" again at the last 0. The very first report always
// gives a line, whichever way it goes.
void CMainFrame::OnSleeStatus(quint32 status, bool tracing) {
    QAction* button = m_actions.value(ID_TRACING_ONOFF);
    // One line each time the SLEE goes off-line or comes back. A SLEE that
    // stops can answer with one failure and then another (the call broken
    // off, then no endpoint): that is still one going off-line.
    const bool wasOnline = m_lastStatus == 0;
    const bool known = m_lastStatus != -1;
    if (status == 0) {
        button->setEnabled(true);
        button->setChecked(tracing);
        if (!known || !wasOnline) AddMessage(kSleeOnline, false);
    } else {
        // While the SLEE cannot be asked, the button is neither usable nor shown as pressed.
        button->setEnabled(false);
        button->setChecked(false);
        if (!known || wasOnline) AddMessage(kSleeOffline, false);
    }
    // Filtering is an off-line feature: while the SLEE traces, every window
    // shows all its records.
    if (tracing)
        for (CChildFrame* f : LogFrames()) f->View()->LeaveFilteredDisplay();
    // Stored last, because the comparisons above need the status of the previous report.
    m_lastStatus = static_cast<int32_t>(status);
    m_lastTracing = tracing;
}

void CMainFrame::OnTracingOnOff() {
    // The button shows what the SLEE says, not the click.
    m_actions.value(ID_TRACING_ONOFF)->setChecked(SleeTraces());
    if (!m_poller) return;
    // The state is asked for again inside the posted call and then reversed, so the switch goes by
    // what the SLEE says at that moment and not by what the button showed.
    m_poller->Post([] {
        uint32_t status = 0;
        const int16_t answer = Kxsle_RPC_TracingEnabled(&status);
        // With no answer there is no state to reverse, so nothing is sent.
        if (status != 0) return;
        Kxsle_RPC_EnableTracing(answer == 0 ? 1 : 0, &status);
    });
}

void CMainFrame::OnConvertTime() {
    // The active log window's own command; without one, every window's.
    if (CChildFrame* active = ActiveLogFrame()) {
        active->View()->ToggleConvertTime();
        return;
    }
    for (CChildFrame* f : LogFrames()) f->View()->ToggleConvertTime();
}

// Opens the log of each line first, because the clearing goes through the windows. Line numbers
// run from 0 up to and including the count: a count of 3 opens 0, 1, 2 and 3.
void CMainFrame::OnClearAll() {
    const uint32_t count = Kxsle_Get_Line_Count();
    if (m_app)
        for (uint32_t line = 0; line <= count; ++line) m_app->OpenLineLog(line);
    for (CChildFrame* f : LogFrames()) f->View()->ClearBuffer();
}

void CMainFrame::OnSaveAll() {
    const QString folder = Prompts().ChooseFolder(this, kSaveAllTitle);
    // An empty name means that no folder was chosen.
    if (folder.isEmpty()) return;
    SaveAllTo(folder);
}

void CMainFrame::SaveAllTo(const QString& folder) {
    const uint32_t count = Kxsle_Get_Line_Count();
    if (m_app)
        for (uint32_t line = 0; line <= count; ++line) m_app->OpenLineLog(line);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (CChildFrame* f : LogFrames()) {
        const uint32_t line = f->Doc().GetLine();
        const QString path =
            folder + "/" + (line == 0 ? QString("LogSystem.txt") : QString("LogLine%1.txt").arg(line));
        const std::string text = LineTextFile(f->Doc().Source(), m_app ? m_app->GamNames() : tracetext::CGamNameTable::BuiltIn());
        // An existing file is replaced only by a complete new one.
        QSaveFile out(path);
        bool ok = out.open(QIODevice::WriteOnly);
        if (ok) ok = out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
        if (ok) ok = out.commit();
        if (!ok) {
            const QString reason = out.errorString();
            // Override cursors are stacked, so the wait cursor is taken off for the message and
            // put back after it; the restore behind the loop then removes the last one.
            QApplication::restoreOverrideCursor();
            Prompts().Show(this, QMessageBox::Critical, QString(),
                           reason.isEmpty() ? QString(kSaveUnknownError).arg(path) : reason);
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    QApplication::restoreOverrideCursor();
}

// Closes windows of every kind in the MDI area, not just the logs. The loop runs over a copy of
// the list, so windows may leave the area meanwhile.
void CMainFrame::OnCloseAll() {
    for (QMdiSubWindow* w : m_mdi->subWindowList()) w->close();
}

void CMainFrame::OnContents() {
    CTextDialog dialog(IDD_INFORMATION, kInfoCaption, {kInfoText1, kInfoText2}, this);
    Prompts().Exec(dialog);
}

void CMainFrame::OnAbout() {
    CTextDialog dialog(IDD_ABOUTBOX, kAboutCaption, {QString(kAboutText) + kAboutSuffix}, this);
    // Done before the icon label is added, while the label with the text is the one to be found.
    if (auto* label = dialog.findChild<QLabel*>()) label->setObjectName(ObjectName(IDC_ABOUT_VERSION));
    auto* icon = new QLabel(&dialog);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    // Holds because CTextDialog lays itself out with a QVBoxLayout. Position 0 puts the icon above
    // the text.
    static_cast<QVBoxLayout*>(dialog.layout())->insertWidget(0, icon, 0, Qt::AlignHCenter);
    Prompts().Exec(dialog);
}

// Passed to all log windows with the line number, since a live window and a saved log may both
// stand for the same line.
void CMainFrame::OnLineTracingChanged(uint32_t line, bool on) {
    for (CChildFrame* f : LogFrames()) f->OnLineTracingChanged(line, on);
}

void CMainFrame::OnOpenLineLog(quint64 wParam) {
    if (m_app) m_app->OpenLineLog(static_cast<uint32_t>(wParam & 0xFFFF));
}

// Passes true for `dropSame`, unlike the messages about the SLEE going on-line or off-line.
void CMainFrame::OnTriggerHit(quint64 wParam, qint64 lParam) { AddMessage(TriggerHitText(wParam, lParam), true); }

// Sends the line number in the low 16 bits on as a signal, so this code need not know whether a
// line status window is open.
void CMainFrame::OnLineStatusChanged(quint64 wParam, qint64) { Q_EMIT LineStatusChanged(quint32(wParam & 0xFFFF)); }

// Runs four times a second and so must stay cheap. It polls because what the commands depend on,
// the active window and the tracing state, changes without telling this window.
void CMainFrame::IdleUpdate() {
    for (CChildFrame* f : LogFrames()) f->UpdateTracingBox();
    const bool hasLog = ActiveLogFrame() != nullptr;
    m_actions.value(ID_FILTER_FIELDS)->setEnabled(hasLog);
    // Find: in the line status window while the SLEE does not trace, in a
    // log window while its line is not traced.
    QAction* find = m_actions.value(ID_FIND_TEXT);
    QMdiSubWindow* active = m_mdi->activeSubWindow();
    // `active` is tested first: with no active window and no status window both pointers are null
    // and would compare equal.
    if (active && active == m_statusFrame) {
        find->setText(kFindAllMenu);
        find->setEnabled(!SleeTraces());
    } else {
        find->setText(kFindTextMenu);
        // `hasLog` guards the call behind it, as ActiveLogFrame() may be null here.
        find->setEnabled(hasLog && ActiveLogFrame()->View()->CanFind());
    }
}

CStatusFrame* CMainFrame::StatusFrame() const { return m_statusFrame; }
CThreadsFrame* CMainFrame::ThreadsFrame() const { return m_threadsFrame; }

// Makes the window when there is none and otherwise just brings it to the front.
void CMainFrame::OnLineStatus() {
    if (!m_statusFrame) {
        m_statusFrame = new CStatusFrame(m_app);
        m_mdi->addSubWindow(m_statusFrame);
        // Connected where the window is made, so that repeated use of the command does not connect
        // it twice and deliver each change more than once.
        connect(this, &CMainFrame::LineStatusChanged, m_statusFrame->View(), &CLineStatusView::OnLineStatusChanged);
        m_statusFrame->resize(760, 320);
        m_statusFrame->show();
    }
    m_mdi->setActiveSubWindow(m_statusFrame);
}

// Works as OnLineStatus does, but this window is connected to no signal here.
void CMainFrame::OnAllThreads() {
    if (!m_threadsFrame) {
        m_threadsFrame = new CThreadsFrame;
        m_mdi->addSubWindow(m_threadsFrame);
        m_threadsFrame->resize(480, 300);
        m_threadsFrame->show();
    }
    m_mdi->setActiveSubWindow(m_threadsFrame);
}

// Checks the conditions of IdleUpdate again, because tracing may have started since the last tick
// while the action is still enabled.
void CMainFrame::OnFind() {
    QMdiSubWindow* active = m_mdi->activeSubWindow();
    if (active && active == m_statusFrame) {
        if (!SleeTraces()) m_statusFrame->View()->OnFindAllLines();
        return;
    }
    CChildFrame* log = ActiveLogFrame();
    if (log && log->View()->CanFind()) log->View()->OnFindText();
}

// Asks what to do with the trace buffers, when the SLEE answers, before any window is closed. The
// question is skipped when g_viewerClosing is already set.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!g_viewerClosing.load()) {
        uint32_t status = 0;
        Kxsle_RPC_TracingEnabled(&status);
        // With any other status the SLEE did not answer, so there is nothing to ask and the window
        // goes on closing.
        if (status == 0) {
            const QMessageBox::StandardButton b = Prompts().AskYesNoCancel(this, kCloseCaption, kCloseText);
            // Anything but Yes or No, such as Cancel, keeps the viewer open with its windows
            // untouched.
            if (b != QMessageBox::Yes && b != QMessageBox::No) {
                event->ignore();
                return;
            }
            // Set once the decision is final and before the windows below are closed, so a second
            // close event does not ask again. No releases the trace buffers; Yes leaves them as
            // they are.
            g_viewerClosing = true;
            if (b == QMessageBox::No) Kxsle_RPC_ReleaseTraceBuffers();
        }
    }
    for (QMdiSubWindow* w : m_mdi->subWindowList()) w->close();
    event->accept();
}

}  // namespace traceview
