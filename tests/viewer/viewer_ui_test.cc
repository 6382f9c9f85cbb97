// The viewer's real widgets, offscreen: start-up without a SLEE and with
// sleesim serving lines, the message bar, live log windows and the filter
// wizard. Message boxes and modal dialogs are answered by a recording
// stand-in; everything else is the real thing.
//
//   viewer_ui_test offline|online|wizard [QtTest options]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>
#include <functional>

#include "../support/child_process.h"
#include "viewer_test_support.h"
#include "app.h"
#include "filterform.h"
#include "mainframe.h"
#include "platform/registry.h"
#include "platform/threadmsg.h"
#include "prompts.h"
#include "traceview/ids.h"
#include "tracecore.h"
#include "tracerpccli.h"
#include "tracetext/filter_messages.h"
#include "viewlog.h"

using namespace traceview;
using viewertest::Find;
using viewertest::kWaitMs;

// Questions are answered Cancel unless a test says otherwise.
struct Recorder : viewertest::Recorder {
    // Changes the answer to AskYesNoCancel and nothing else: okCancel keeps its default, so
    // AskOkCancel still gets Ok, and a dialog is rejected as long as onExec is empty.
    Recorder() : viewertest::Recorder(QMessageBox::Cancel) {}
};

namespace {

// The message bar's lines.
QStringList MessageLines(CMainFrame* f) { return f->Messages().split('\n', Qt::SkipEmptyParts); }

// Compares ends because a message line begins with the date and time it was written, which a test
// can't know in advance.
int CountEnding(const QStringList& lines, const QString& end) {
    int n = 0;
    for (const QString& l : lines)
        if (l.endsWith(end)) ++n;
    return n;
}

// The message is posted, not sent, so nothing has changed when this returns and callers wait with
// QTRY. The low 16 bits of w carry the line, and bit 16 turns "local" into "global". The value l
// picks the action: 0 is start, 1 stop, 2 save on. A failed QVERIFY leaves this helper but not the
// test that called it.
void PostTrigger(CTraceViewerApp& app, uint64_t w, int64_t l) {
    QVERIFY(platform::PostThreadMessage(app.NotifyThread(), app.Receiver().TriggerMessage(), w, l));
}

// Runs the filter wizard as the user would: a function fills it in, then OK.
std::function<int(QDialog&)> FillWizard(std::function<void(CFilterForm&)> fill) {
    // Keeps its own copy of fill, since the returned function runs later, when the viewer opens
    // the dialog. The cast is unchecked, so set this as onExec only where the next dialog is a
    // CFilterForm.
    return [fill](QDialog& d) {
        auto& form = static_cast<CFilterForm&>(d);
        fill(form);
        // The dialog never enters its own event loop; the click runs the form's OK handling
        // directly. If validation refuses the text, result() stays 0, which the viewer sees as a
        // cancelled dialog.
        Find<QPushButton>(&form, IDOK)->click();
        return form.result();
    };
}

// Works from either setup: clicking a radio button that is already checked leaves it checked. The
// text goes in after the switch, so the switch can't act on it.
void TypeManual(CFilterForm& form, const QString& text) {
    Find<QRadioButton>(&form, IDC_MANUAL_SETUP)->click();
    Find<QPlainTextEdit>(&form, IDC_MANUAL_TEXT)->setPlainText(text);
}

// The column counts the columns shown at the moment, not a fixed field. With the default seven the
// message is column 6; once the heap columns are switched on, column 3 is the heap size.
QString Cell(CChildFrame* f, int row, int column) {
    CLogTableModel& m = f->View()->Model();
    return m.data(m.index(row, column), Qt::DisplayRole).toString();
}

}  // namespace

// ---------------------------------------------------------------------------
// Without a SLEE.
class OfflineTest : public QObject {
    Q_OBJECT
    Recorder rec;
    // One application serves the whole suite. QtTest runs the slots in the order they are
    // declared, and later ones build on the windows and records that earlier ones leave, so moving
    // or removing a slot can change the row counts expected further down.
    std::unique_ptr<CTraceViewerApp> app;

private Q_SLOTS:
    // The order matters: the recorder must be in place before InitInstance, which shows the
    // off-line message box, and the registry value must be written before the application reads
    // its line count from it.
    void initTestCase() {
        SetPrompts(&rec);
        std::unique_ptr<platform::reg::Key> key;
        QCOMPARE(platform::reg::Key::Create("SOFTWARE\\Velmor\\QUARN\\KXSLEE", key), platform::reg::kOk);
        key->SetDword("NumLines", 3);
        app = std::make_unique<CTraceViewerApp>();
        QVERIFY(app->InitInstance("traceview -a 3"));
    }
    // The recorder stays installed until the application is gone, so that a box raised during
    // shutdown is still answered and can't block the run.
    void cleanupTestCase() {
        app->MainFrame()->close();
        app->ExitInstance();
        app.reset();
        SetPrompts(nullptr);
    }

    void startsOffLineWithItsMessage() {
        // value(0) gives an empty string when nothing was shown, so a missing message box fails
        // the comparison instead of reading past the end of the list.
        QCOMPARE(rec.shown.value(0), QString("Tracelens Utility|") + kOfflineText);
        // This is the dialog that OnlineTest finds run first at start-up; without a SLEE it must
        // not appear.
        QVERIFY(!rec.dialogs.contains("132"));
        QVERIFY(!app->Online());
        QCOMPARE(app->SizeEntryMode(), 3);
        QCOMPARE(app->LineCount(), 3u);  // from the registry
        for (uint32_t line = 0; line <= 4; ++line) {
            uint8_t mask = 0;
            const bool on = Kxsle_Get_Trace_Mode(line, &mask) != 0;
            QCOMPARE(on, line <= 3);
            if (on) QCOMPARE(mask, uint8_t(255));
        }
        QCOMPARE(app->GamNames().size(), std::size_t(63));
        QVERIFY(app->NotifyThread() != 0);
        CMainFrame* f = app->MainFrame();
        QCOMPARE(f->windowTitle(), QString("Tracelens Utility"));
        // The line comes after InitInstance has returned, so events must run until it is there.
        QTRY_VERIFY_WITH_TIMEOUT(CountEnding(MessageLines(f), kSleeOffline) == 1, kWaitMs);
        QVERIFY(!f->Action(ID_TRACING_ONOFF)->isEnabled());
        // Later refreshes with the same status add nothing.
        QTest::qWait(700);
        QCOMPARE(CountEnding(MessageLines(f), kSleeOffline), 1);
        // The count above catches a repeated off-line message; the total catches an added line of
        // another kind.
        QCOMPARE(MessageLines(f).size(), 1);
        // The line's prefix: "MM/DD/YYYY HH:MM:SS: ".
        QVERIFY(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d:  - SLEE is OFF line \\*{6}$")
                    .match(MessageLines(f).value(0))
                    .hasMatch());
    }

    // The SLEE's answers as the tracing button's update sees them: a SLEE
    // that stops may fail one way and then another (1726, 1722, 1723); that
    // is one going off-line, and coming back is one line again.
    void eachGoingOffLineOrComingBackIsOneLine() {
        // Starts from the off-line state that the suite was launched in. If the viewer were
        // on-line here, the first status 0 would add no line and the counts below would be one
        // short.
        CMainFrame* f = app->MainFrame();
        const int offline = CountEnding(MessageLines(f), kSleeOffline);
        const int online = CountEnding(MessageLines(f), kSleeOnline);
        // Direct calls, with no events between them: the poller's answers wait.
        for (quint32 status : {0u, 1726u, 1722u, 1723u, 1722u, 0u, 0u, 1722u}) f->OnSleeStatus(status, false);
        // Traced from off-line: 0 writes on-line, 1726 writes off-line, then 1722, 1723 and 1722
        // write nothing. The next 0 writes on-line, its repeat nothing, and the last 1722
        // off-line. That makes two of each.
        QCOMPARE(CountEnding(MessageLines(f), kSleeOffline), offline + 2);
        QCOMPARE(CountEnding(MessageLines(f), kSleeOnline), online + 2);
        QVERIFY(!f->Action(ID_TRACING_ONOFF)->isEnabled());
    }

    void triggerHitsReachTheMessageBar() {
        CMainFrame* f = app->MainFrame();
        const int before = MessageLines(f).size();
        PostTrigger(*app, 5, 1);
        QTRY_VERIFY_WITH_TIMEOUT(CountEnding(MessageLines(f), "A local stop trigger was hit on line 5") == 1, kWaitMs);
        PostTrigger(*app, 5, 1);
        PostTrigger(*app, 6 | (1u << 16), 2);
        QTRY_VERIFY_WITH_TIMEOUT(CountEnding(MessageLines(f), "A global save on trigger was hit on line 6") == 1,
                                 kWaitMs);
        // The repeated hit replaced its earlier line.
        QCOMPARE(CountEnding(MessageLines(f), "A local stop trigger was hit on line 5"), 1);
        QCOMPARE(MessageLines(f).size(), before + 2);
        // An unknown action leaves the word out; a hidden bar shows again.
        Find<QPushButton>(f, IDC_HIDE_MESSAGES)->click();
        // isHidden() tells whether the dock itself was hidden, whatever the state of its parent
        // window.
        QVERIFY(f->MessageDock()->isHidden());
        PostTrigger(*app, 7, 3);
        // The two blanks are meant: they are the ones on either side of the missing action word.
        QTRY_VERIFY_WITH_TIMEOUT(CountEnding(MessageLines(f), "A local  trigger was hit on line 7") == 1, kWaitMs);
        QVERIFY(!f->MessageDock()->isHidden());
        QVERIFY(f->Action(ID_MESSAGE_BAR)->isChecked());
        // A line-status notification is passed on with its line.
        QSignalSpy spy(f, &CMainFrame::LineStatusChanged);
        // The spy is connected before the message is posted, so the signal can't slip past it. The
        // 2 posted here comes out as the signal's first argument.
        QVERIFY(platform::PostThreadMessage(app->NotifyThread(), app->Receiver().StatusMessage(), 2, 0));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWaitMs);
        QCOMPARE(spy.at(0).at(0).toUInt(), 2u);
    }

    void aLiveWindowFollowsItsLine() {
        Kxsle_EnableTracing(1);  // this process writes line 2
        for (int i = 0; i < 40; ++i)
            Kxsle_TraceFunc(15037, 2, KXSLEE_LEVEL_APPLICATION, u"Prompt %d", i);
        // The 40 records are already in the buffer when the window opens, and the row count is
        // checked further down without waiting: a new window loads what is there at once, and
        // polling is needed just for later records.
        CChildFrame* w = app->OpenLineLog(2);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QString("Log buffer for line 2"));
        QCOMPARE(app->OpenLineLog(2), w);  // activated, not opened again
        QVERIFY(app->OpenLineLog(4) == nullptr);  // above the line count
        QCOMPARE(app->OpenLineLog(0)->windowTitle(), QString("System log buffer"));
        // Message 1125 (line status view, settings) opens or activates too.
        app->MainFrame()->OnOpenLineLog(2);
        QCOMPARE(app->MainFrame()->ActiveLogFrame(), w);
        QCOMPARE(w->View()->Model().rowCount(), 40);
        QVERIFY(w->tracingBox->isChecked());
        QVERIFY(w->View()->PollTimer().isActive());
        QCOMPARE(w->View()->PollTimer().interval(), 1000);
        // Column 2 holds the module name looked up from the number passed to Kxsle_TraceFunc:
        // 15037 reads "Prompt" here.
        QCOMPARE(Cell(w, 0, 2), QString("Prompt"));
        QCOMPARE(Cell(w, 39, 6), QString("Prompt 39"));
        for (int i = 40; i < 45; ++i) Kxsle_TraceFunc(15037, 2, KXSLEE_LEVEL_APPLICATION, u"Prompt %d", i);
        // 40 rows and 5 new ones. The window fetches them on its one-second timer, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(w->View()->Model().rowCount(), 45, kWaitMs);

        // New opens a second window on the same line.
        rec.onExec = [](QDialog& d) { d.accept(); return int(QDialog::Accepted); };
        // Counted before the action so that the check holds however many windows are open. The new
        // window's dialog, 133, is accepted by the handler set above.
        const int windows = app->MainFrame()->LogFrames().size();
        app->MainFrame()->Action(ID_FILE_NEW)->trigger();
        QCOMPARE(app->MainFrame()->LogFrames().size(), windows + 1);
        QVERIFY(rec.dialogs.contains("133"));
        app->MainFrame()->LogFrames().last()->close();
        app->MainFrame()->MdiArea()->setActiveSubWindow(w);

        // Tracing off from the window: no more polling.
        w->tracingBox->click();
        uint8_t mask = 0;
        // The click changes the line's trace mode itself, not just the box, and does so before
        // returning. The changes made from elsewhere below have to be waited for, because the
        // window finds them by itself later.
        QCOMPARE(Kxsle_Get_Trace_Mode(2, &mask), uint8_t(0));
        QVERIFY(!w->View()->PollTimer().isActive());
        // ... and on again from elsewhere (a trigger): the idle update sees it.
        Kxsle_Set_Trace_Mode(2, 1, 0xFF);
        QTRY_VERIFY_WITH_TIMEOUT(w->tracingBox->isChecked() && w->View()->PollTimer().isActive(), kWaitMs);
        // Off elsewhere: the box follows and the window stops.
        Kxsle_Set_Trace_Mode(2, 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w->tracingBox->isChecked() && !w->View()->PollTimer().isActive(), kWaitMs);
        // Message 1124 from the settings: the window of that line follows it.
        app->MainFrame()->OnLineTracingChanged(2, true);
        QVERIFY(w->tracingBox->isChecked());
        QVERIFY(Kxsle_Get_Trace_Mode(2, &mask) != 0);
    }

    void fieldsTimeAndClearing() {
        CChildFrame* w = app->OpenLineLog(2);
        CLogTableModel& m = w->View()->Model();
        QCOMPARE(m.columnCount(), 7);
        // Field selection: the heap columns on, the message off.
        QString deltaText;
        // Holds a reference to a local variable, so this handler must not run after the slot
        // returns; a later slot sets its own before it opens a dialog.
        rec.onExec = [&deltaText](QDialog& d) {
            // The numbered check boxes are looked up in dialog 136. In another dialog Find could
            // return null and the next line would crash, so the rest are turned down first.
            if (d.objectName() != "136") return int(QDialog::Rejected);
            Find<QCheckBox>(&d, 1033)->setChecked(true);
            Find<QCheckBox>(&d, 1038)->setChecked(true);
            Find<QCheckBox>(&d, 1032)->setChecked(false);
            deltaText = Find<QCheckBox>(&d, 1036)->text();
            d.accept();
            return int(QDialog::Accepted);
        };
        app->MainFrame()->Action(ID_FILTER_FIELDS)->trigger();
        QCOMPARE(deltaText, QString("Time elapsed since last record"));
        // 0x1FB is nine bits with bit 2 clear, so eight columns are on. That agrees with the seven
        // at the start, two heap columns added and the message taken away.
        QCOMPARE(m.ColumnSet(), 0x1FBu);
        QCOMPARE(m.columnCount(), 8);
        QCOMPARE(m.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Heap size"));
        // Raw and converted time stamps.
        QVERIFY(Cell(w, 0, 0).contains('/'));
        app->MainFrame()->Action(ID_CONVERT_TIME)->trigger();
        // Raw stamps are digits with three decimals, such as 12.345, and contain no slash. The
        // action is a toggle, so triggering it again brings the date back.
        QVERIFY(QRegularExpression("^\\d+\\.\\d{3}$").match(Cell(w, 0, 0)).hasMatch());
        app->MainFrame()->Action(ID_CONVERT_TIME)->trigger();
        QVERIFY(Cell(w, 0, 0).contains('/'));
        // Clearing empties the window and the buffer; later records come.
        Find<QPushButton>(w, IDC_CLEAR_BUFFER)->click();
        QCOMPARE(m.rowCount(), 0);
        uint32_t size = 0, count = 0;
        uint8_t wrapped = 0;
        Kxsle_Get_Buffer_Size(2, &size, &count, &wrapped);
        // The window's model being empty doesn't prove that the trace buffer is, so the buffer is
        // asked for its own record count.
        QCOMPARE(count, 0u);
        Kxsle_TraceFunc(15037, 2, KXSLEE_LEVEL_APPLICATION, u"After clearing");
        QTRY_COMPARE_WITH_TIMEOUT(m.rowCount(), 1, kWaitMs);
        QCOMPARE(Cell(w, 0, 4), Cell(w, 0, 3));  // heap delta from the start: the heap size
    }

    void filteringThroughTheExpressionAndTheWizard() {
        CChildFrame* w = app->OpenLineLog(2);
        for (int i = 0; i < 10; ++i) Kxsle_TraceFunc(15022, 2, KXSLEE_LEVEL_APPLICATION, u"Channel %d", i);
        // Ten new records and the "After clearing" one left by the previous slot.
        QTRY_COMPARE_WITH_TIMEOUT(w->View()->Model().rowCount(), 11, kWaitMs);
        // No filter yet: the wizard opens; cancelling leaves filtering off.
        rec.onExec = [](QDialog&) { return int(QDialog::Rejected); };
        w->filterButton->click();
        QVERIFY(rec.dialogs.endsWith("200"));
        QVERIFY(!w->filterButton->isChecked());
        QCOMPARE(w->View()->Model().rowCount(), 11);
        // A filter that does not parse: the message, and the wizard stays.
        QString seen;
        // OK is clicked twice in this run: once in the function, on the text that fails, and once
        // by FillWizard, on the corrected text. Both happen in one opening of the dialog.
        rec.onExec = FillWizard([&](CFilterForm& form) {
            TypeManual(form, "EVENT EQUAL \"1\"");
            Find<QPushButton>(&form, IDOK)->click();
            seen = rec.shown.last();
            // Still 0, so the refused OK has not closed the form and the text can be corrected.
            QVERIFY(!form.result());
            TypeManual(form, "MESSAGE HAS \"Channel 1\" OR MESSAGE BEGINS \"After\"");
        });
        w->filterButton->click();
        QCOMPARE(seen, QString("Validation error|Column 5: Unknown identifier \" \" found!"));
        QVERIFY(w->filterButton->isChecked());
        QCOMPARE(w->filterText->text(), QString("MESSAGE HAS \"Channel 1\" OR MESSAGE BEGINS \"After\""));
        // "Channel 1" is found in one of the ten channel records, and "After clearing" meets the
        // BEGINS part.
        QCOMPARE(w->View()->Model().rowCount(), 2);
        // Off and on again with the same filter.
        w->filterButton->click();
        // Switching off shows all rows again but keeps the filter, so the next click applies it
        // without new input from the wizard.
        QCOMPARE(w->View()->Model().rowCount(), 11);
        w->filterButton->click();
        QCOMPARE(w->View()->Model().rowCount(), 2);
        // The wizard's rows ("..." edits the filter in place).
        rec.onExec = FillWizard([](CFilterForm& form) {
            // The form opens in manual setup because the filter was typed by hand; the rows can be
            // filled after switching.
            Find<QRadioButton>(&form, IDC_WIZARD_SETUP)->click();
            CCriteriaRow* row = form.RowAt(0);
            row->field->setCurrentText("MESSAGE");
            row->operation->setCurrentText("BEGINS");
            row->value->setText("Channel");
            form.AddCriteria();
            CCriteriaRow* second = form.RowAt(1);
            second->logic->setCurrentText("AND NOT");
            second->field->setCurrentText("MESSAGE");
            second->operation->setCurrentText("HAS");
            second->value->setText("7");
        });
        Find<QPushButton>(w, IDC_FILTER_EDIT)->click();
        // The text built from the rows has no blank between a closing quote and the next
        // connector.
        QCOMPARE(w->filterText->text(), QString("MESSAGE BEGINS \"Channel\"AND NOT MESSAGE HAS \"7\""));
        // All ten channel records begin with "Channel"; "Channel 7" is excluded, which leaves
        // nine. "After clearing" fails the first row.
        QCOMPARE(w->View()->Model().rowCount(), 9);
        // Removing the filter switches filtering off.
        rec.onExec = FillWizard([](CFilterForm& form) { TypeManual(form, ""); });
        Find<QPushButton>(w, IDC_FILTER_EDIT)->click();
        QVERIFY(!w->filterButton->isChecked());
        QVERIFY(w->filterText->text().isEmpty());
        QCOMPARE(w->View()->Model().rowCount(), 11);
    }

    void clearAllOpensEveryLineAndEmptiesIt() {
        Kxsle_TraceFunc(15022, 3, KXSLEE_LEVEL_APPLICATION, u"Before clearing all");
        app->MainFrame()->Action(ID_CLEAR_ALL)->trigger();
        QList<uint32_t> lines;
        for (CChildFrame* f : app->MainFrame()->LogFrames()) {
            lines << f->Doc().GetLine();
            QCOMPARE(f->View()->Model().rowCount(), 0);
        }
        // The loop above covers the windows that exist; this makes sure that there is one for each
        // line from 0 to the line count.
        for (uint32_t line = 0; line <= 3; ++line) QVERIFY(lines.contains(line));
        uint32_t size = 0, count = 0;
        uint8_t wrapped = 0;
        Kxsle_Get_Buffer_Size(3, &size, &count, &wrapped);
        QCOMPARE(count, 0u);
    }

    void saveAllWritesOneFilePerLine() {
        // The folder and its files are removed when the slot ends. The QFile below is declared
        // later and so is closed before that.
        QTemporaryDir dir;
        app->MainFrame()->SaveAllTo(dir.path());
        for (const char* name : {"LogSystem.txt", "LogLine1.txt", "LogLine2.txt", "LogLine3.txt"}) {
            QFile f(dir.path() + "/" + name);
            QVERIFY2(f.open(QIODevice::ReadOnly), name);
        }
        QFile f(dir.path() + "/LogLine2.txt");
        f.open(QIODevice::ReadOnly);
        // The file is opened without QIODevice::Text, so the carriage return written to it is
        // compared as it stands.
        QVERIFY(f.readAll().startsWith("Line number 2\r\n"));
        // A folder that cannot be written: one message per file, no stop.
        const int before = rec.shown.size();
        app->MainFrame()->SaveAllTo(dir.path() + "/missing");
        // Equal to the number of log windows, so a file that fails doesn't keep the remaining ones
        // from being tried.
        QCOMPARE(rec.shown.size(), before + app->MainFrame()->LogFrames().size());
    }

    void aboutAndContents() {
        QString version, contents;
        // The texts are copied out while the dialog is running, as it may no longer exist once the
        // action returns. Both locals are captured by reference.
        rec.onExec = [&](QDialog& d) {
            if (d.objectName() == "100") version = Find<QLabel>(&d, IDC_ABOUT_VERSION)->text();
            if (d.objectName() == "140") contents = d.windowTitle();
            return int(QDialog::Accepted);
        };
        app->MainFrame()->Action(ID_APP_ABOUT)->trigger();
        app->MainFrame()->Action(ID_CONTENTS)->trigger();
        QCOMPARE(version, QString("Tracelens Utility version 2.0 -ANSI"));
        QCOMPARE(contents, QString("Trace viewer information:"));
    }

    void notificationsStopOnceClosingIsConfirmed() {
        CMainFrame* f = app->MainFrame();
        g_viewerClosing = true;
        const QString before = f->Messages();
        PostTrigger(*app, 9, 1);
        QTest::qWait(500);
        // The whole text is compared, so a changed line would show as well as an added one. The
        // half second before it gives the posted trigger time to be handled.
        QCOMPARE(f->Messages(), before);
        // The flag is global and would otherwise still be set when later code in this process,
        // such as the suite's own teardown, closes the viewer.
        g_viewerClosing = false;
    }
};

// ---------------------------------------------------------------------------
// The filter wizard on its own.
class WizardTest : public QObject {
    Q_OBJECT
    Recorder rec;

private Q_SLOTS:
    // QtTest calls this before each test function and each row of a data-driven one, so
    // rec.shown.value(0) is the first message of the case at hand.
    void init() {
        rec.shown.clear();
        SetPrompts(&rec);
    }
    void cleanup() { SetPrompts(nullptr); }

    void opensOnAnEmptyFilterInManualSetup() {
        tracereader::FilterPtr holder;
        // The form gets the address of the holder, not the filter: a successful Validate()
        // replaces what the holder points to. The second argument tells whether EVENT is offered,
        // which makes five fields instead of four.
        CFilterForm form(&holder, false);
        QVERIFY(Find<QRadioButton>(&form, IDC_MANUAL_SETUP)->isChecked());
        QVERIFY(!Find<QPushButton>(&form, IDC_ADD_CRITERIA)->isEnabled());
        // A row exists even in manual setup, disabled, so RowAt(0) can be used in either mode.
        QCOMPARE(form.RowCount(), std::size_t(1));
        QVERIFY(!form.RowAt(0)->field->isEnabled());
        QCOMPARE(form.RowAt(0)->field->count(), 4);  // no EVENT in a log window
        // Validate() returns 1 when the input is accepted and 0 after showing an error. Empty
        // input is accepted and leaves the holder empty.
        QCOMPARE(form.Validate(), 1);
        QVERIFY(!holder);
        CFilterForm trigger(&holder, true);
        QCOMPARE(trigger.RowAt(0)->field->count(), 5);
    }

    // Columns count from 1 and point at the end of the last part that was read. In the third case
    // the first AND fills columns 17 to 19, so the second AND is reported at 19.
    void validationMessages_data() {
        QTest::addColumn<QString>("manual");
        QTest::addColumn<QString>("message");
        QTest::newRow("event in a log window") << "EVENT EQUAL \"1\"" << "Column 5: Unknown identifier \" \" found!";
        QTest::newRow("end of text") << "APPID EQUAL" << "Column 11: Unexpected end of string found!";
        QTest::newRow("unexpected") << "APPID EQUAL \"1\" AND AND" << "Column 19: Unexpected symbol \"AND\" found!";
        QTest::newRow("string") << "APPID \"1\"" << "Column 5: Unexpected symbol \"<string>\" found!";
        // The text is 16 characters long. A bracket left open is noticed at its end, which gives
        // column 17.
        QTest::newRow("brackets") << "(APPID EQUAL \"1\"" << "Column 17: Brackets mismatch";
    }
    void validationMessages() {
        QFETCH(QString, manual);
        QFETCH(QString, message);
        std::string text;
        // Starts with a valid filter so that a failed validation has something to spoil. As it is
        // a manual filter, the form opens in manual setup and the text can be set without a click.
        tracereader::FilterPtr holder = tracetext::CompileFilter("DN EQUAL \"1\"", false, text);
        const tracereader::FilterPtr before = holder;
        CFilterForm form(&holder, false);
        Find<QPlainTextEdit>(&form, IDC_MANUAL_TEXT)->setPlainText(manual);
        QCOMPARE(form.Validate(), 0);
        QCOMPARE(rec.shown.value(0), "Validation error|" + message);
        QCOMPARE(holder, before);  // the filter stays as it was
    }

    void rowBracketsAreReportedByRow() {
        tracereader::FilterPtr holder;
        CFilterForm form(&holder, false);
        form.OnWizardSetup();
        form.AddCriteria();
        // Two brackets are opened and one is closed. What is left open shows after the last row,
        // so row 2 is reported.
        form.RowAt(0)->open->setCurrentText("((");
        form.RowAt(1)->close->setCurrentText(")");
        QCOMPARE(form.Validate(), 0);
        QCOMPARE(rec.shown.value(0), QString("Validation error|Row 2: Brackets mismatch"));
        form.RowAt(0)->open->setCurrentIndex(0);
        // Now row 1 closes a bracket that was never opened, so the error is reported there and not
        // at the end. The boxes set earlier go back to their blank first entry.
        form.RowAt(0)->close->setCurrentText(")");
        form.RowAt(1)->close->setCurrentIndex(0);
        QCOMPARE(form.Validate(), 0);
        QCOMPARE(rec.shown.value(1), QString("Validation error|Row 1: Brackets mismatch"));
        QVERIFY(!holder);
    }

    // The height taken here, with one row, is the base for the size checks below: each row more
    // adds 24 pixels, and deleting one takes them away.
    void rowsAreInsertedDeletedAndRenumbered() {
        tracereader::FilterPtr holder;
        CFilterForm form(&holder, false);
        const int height = form.height();
        // Puts something in the manual box, so that the check below can tell that switching to the
        // rows empties it.
        Find<QPlainTextEdit>(&form, IDC_MANUAL_TEXT)->setPlainText("x");
        Find<QRadioButton>(&form, IDC_WIZARD_SETUP)->click();
        QVERIFY(Find<QPlainTextEdit>(&form, IDC_MANUAL_TEXT)->toPlainText().isEmpty());
        QVERIFY(form.RowAt(0)->field->isEnabled());
        // Delete on the only row does nothing.
        form.RowAt(0)->deleteButton->click();
        QCOMPARE(form.RowCount(), std::size_t(1));
        form.RowAt(0)->logic->setCurrentText("NOT");
        // The new row goes in above the one clicked, which moves to index 1. Its "NOT" becomes
        // "AND NOT" there, as a row that is not the first needs a connector.
        form.RowAt(0)->insertButton->click();
        QCOMPARE(form.RowCount(), std::size_t(2));
        QCOMPARE(form.height(), height + 24);
        QCOMPARE(form.RowAt(0)->logic->itemText(1), QString("NOT"));
        QCOMPARE(form.RowAt(1)->logic->currentText(), QString("AND NOT"));
        QCOMPARE(form.RowAt(1)->label->text(), QString("2"));
        QCOMPARE(form.RowAt(1)->field->y(), CFilterForm::kRowTop + 24);
        // The buttons below the rows move down with them, by the same 24 pixels.
        QCOMPARE(Find<QPushButton>(&form, IDOK)->y(), 162 + 24);
        // A row that moves to the top with "OR" shows no connector.
        form.RowAt(1)->logic->setCurrentText("OR");
        form.RowAt(0)->deleteButton->click();
        QCOMPARE(form.RowCount(), std::size_t(1));
        QCOMPARE(form.RowAt(0)->logic->currentText(), QString());
        // The criterion itself has to lose the connector too, not just the box that shows it.
        QCOMPARE(form.RowAt(0)->GetCriterion().connector, int32_t(filter::kOpNone));
        QCOMPARE(form.height(), height);
        // Back to manual setup: one reset row, disabled.
        form.AddCriteria();
        form.AddCriteria();
        Find<QRadioButton>(&form, IDC_MANUAL_SETUP)->click();
        QCOMPARE(form.RowCount(), std::size_t(1));
        QVERIFY(!form.RowAt(0)->value->isEnabled());
        QCOMPARE(form.height(), height);
        // With one row, index 5 is past the end and -1 before the start; both are refused with an
        // exception and no row is touched.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, form.InsertElement(5));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, form.DeleteElement(-1));
    }

    void valuesAreEscapedAndFiltersReopen() {
        tracereader::FilterPtr holder;
        {
            // The inner block destroys this form before the filter is opened again, so what the
            // second form shows can come from the holder alone.
            CFilterForm form(&holder, false);
            form.OnWizardSetup();
            form.RowAt(0)->field->setCurrentText("MESSAGE");
            form.RowAt(0)->operation->setCurrentText("EQUAL");
            // The value is typed as the user sees it, with plain quotes and one backslash. The
            // filter text below puts a backslash before each of those characters, and reopening
            // must take them out again.
            form.RowAt(0)->value->setText("say \"hi\" \\o/");
            form.AddCriteria();
            form.RowAt(1)->logic->setCurrentText("OR NOT");
            form.RowAt(1)->open->setCurrentText("(");
            form.RowAt(1)->field->setCurrentText("DN");
            // No operation is chosen for this row; the resulting text shows EQUAL, the one it
            // starts with.
            form.RowAt(1)->value->setText("12");
            form.AddCriteria();
            form.RowAt(2)->logic->setCurrentText("AND");
            form.RowAt(2)->field->setCurrentText("CLID");
            form.RowAt(2)->operation->setCurrentText("IN");
            form.RowAt(2)->value->setText("06");
            form.RowAt(2)->close->setCurrentText(")");
            QCOMPARE(form.Validate(), 1);
        }
        QVERIFY(holder && !holder->IsManual());
        QCOMPARE(QString::fromStdString(holder->GetText()),
                 QString("MESSAGE EQUAL \"say \\\"hi\\\" \\\\o/\"OR NOT (DN EQUAL \"12\"AND CLID IN \"06\")"));
        // The fourth argument is the message, given as typed and without the added backslashes.
        QVERIFY(holder->Match("1", "99", "0612", "say \"hi\" \\o/", ""));
        // Reopened: three rows with their selections, 48 pixels taller.
        tracereader::FilterPtr empty;
        // A form on an empty filter supplies the one-row height. Two rows more at 24 pixels each
        // make the 48.
        CFilterForm plain(&empty, false);
        CFilterForm form(&holder, false);
        QVERIFY(Find<QRadioButton>(&form, IDC_WIZARD_SETUP)->isChecked());
        QCOMPARE(form.RowCount(), std::size_t(3));
        QCOMPARE(form.height(), plain.height() + 48);
        QCOMPARE(form.RowAt(1)->logic->currentText(), QString("OR NOT"));
        QCOMPARE(form.RowAt(1)->open->currentText(), QString("("));
        QCOMPARE(form.RowAt(2)->operation->currentText(), QString("IN"));
        QCOMPARE(form.RowAt(0)->value->text(), QString("say \"hi\" \\o/"));
        // A manual filter reopens as typed.
        std::string message;
        // Lower-case keywords compile too, and the filter keeps the text as written instead of a
        // rebuilt version.
        tracereader::FilterPtr manual = tracetext::CompileFilter("appid equal \"5\"", false, message);
        CFilterForm again(&manual, false);
        QVERIFY(Find<QRadioButton>(&again, IDC_MANUAL_SETUP)->isChecked());
        QCOMPARE(Find<QPlainTextEdit>(&again, IDC_MANUAL_TEXT)->toPlainText(), QString("appid equal \"5\""));
    }
};

// ---------------------------------------------------------------------------
// Against sleesim.
class OnlineTest : public QObject {
    Q_OBJECT
    Recorder rec;
    std::unique_ptr<kxtest::Child> sim;
    std::unique_ptr<CTraceViewerApp> app;

    // Waits up to 30 seconds for sleesim to report that it is ready and returns false if it
    // doesn't. A second call replaces the earlier child, so stop that one first, as
    // aStoppingSleeIsReportedOnce does.
    bool StartSim() {
        sim = kxtest::StartReady({SLEESIM, "--lines", "3", "--records-per-sec", "100", "--rate", "30"}, kxtest::kSleesimReady, kWaitMs / 1000.0);
        return sim != nullptr;
    }

private Q_SLOTS:
    // sleesim must be ready before InitInstance, or the viewer would start off-line. The handler
    // is set first as well, because start-up runs a dialog, which the recorder would reject by
    // default.
    void initTestCase() {
        SetPrompts(&rec);
        QVERIFY(StartSim());
        rec.onExec = [](QDialog& d) { d.accept(); return int(QDialog::Accepted); };
        app = std::make_unique<CTraceViewerApp>();
        QVERIFY(app->InitInstance("traceview"));
    }
    void cleanupTestCase() {
        // An earlier slot leaves the answer at Cancel, which would make the main window refuse to
        // close.
        rec.answer = QMessageBox::Yes;  // closing while on-line asks
        viewertest::CloseViewerAndSleesim(app, sim);
    }

    void startsOnLine() {
        QVERIFY(app->Online());
        QCOMPARE(rec.dialogs.value(0), QString("132"));
        QVERIFY(rec.shown.isEmpty());
        QCOMPARE(app->LineCount(), 3u);  // sleesim's
        CMainFrame* f = app->MainFrame();
        QTRY_VERIFY_WITH_TIMEOUT(CountEnding(MessageLines(f), kSleeOnline) == 1, kWaitMs);
        // The button gets its state from the SLEE's answer, which arrives after start-up. Enabled
        // and checked together mean that the SLEE was reached and is tracing.
        QTRY_VERIFY_WITH_TIMEOUT(f->Action(ID_TRACING_ONOFF)->isEnabled() && f->Action(ID_TRACING_ONOFF)->isChecked(),
                                 kWaitMs);
    }

    void aLiveWindowFollowsABusyLineRecordForRecord() {
        CChildFrame* w = app->OpenLineLog(1);
        CLogTableModel& m = w->View()->Model();
        // sleesim numbers its filler records: every one must be there once,
        // in order, across the window's refreshes.
        QTRY_VERIFY_WITH_TIMEOUT(m.rowCount() > 400, kWaitMs);
        // -1 means that no filler has been seen yet. The first one sets the starting number,
        // whatever it is, since the window need not begin with filler 0.
        long previous = -1;
        int fillers = 0;
        QRegularExpression filler("^Media buffer (\\d+) queued");
        for (int r = 0; r < m.rowCount(); ++r) {
            const QRegularExpressionMatch match = filler.match(Cell(w, r, 6));
            // Other records lie between the fillers; they are passed over and don't break the
            // sequence.
            if (!match.hasMatch()) continue;
            const long n = match.captured(1).toLong();
            // Fails on a lost record as well as on a repeated or misplaced one: after 41 just 42
            // will do.
            if (previous >= 0) QCOMPARE(n, previous + 1);
            previous = n;
            ++fillers;
        }
        // Keeps the check above from passing merely because few or no rows matched the pattern.
        QVERIFY(fillers > 300);
        // Module names from the built-in table.
        QStringList gams;
        for (int r = 0; r < m.rowCount(); ++r) gams << Cell(w, r, 2);
        QVERIFY(gams.contains("Voice"));
    }

    void filteringWaitsForTheSleeToStopTracing() {
        CChildFrame* w = app->OpenLineLog(1);
        rec.shown.clear();
        w->filterButton->click();
        QCOMPARE(rec.shown.value(0), QString("Warning|") + kFilteringOnlineText);
        QVERIFY(!w->filterButton->isChecked());
        // Global tracing off through the toolbar button.
        CMainFrame* f = app->MainFrame();
        // The change goes through the SLEE, so the button follows later. Waiting for it to be
        // enabled again as well makes sure that the request is over.
        f->Action(ID_TRACING_ONOFF)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!f->Action(ID_TRACING_ONOFF)->isChecked() && f->Action(ID_TRACING_ONOFF)->isEnabled(),
                                 kWaitMs);
        uint32_t status = 0;
        // Asks the SLEE directly, so the test doesn't rest on the button's state alone.
        QCOMPARE(Kxsle_RPC_TracingEnabled(&status), int16_t(0));
        rec.onExec = FillWizard([](CFilterForm& form) { TypeManual(form, "MESSAGE BEGINS \"Media\""); });
        w->filterButton->click();
        QVERIFY(w->filterButton->isChecked());
        const int rows = w->View()->Model().rowCount();
        // Without rows the loop below would check nothing and pass.
        QVERIFY(rows > 0);
        for (int r = 0; r < rows; ++r) QVERIFY(Cell(w, r, 6).startsWith("Media"));
        // Tracing on again: every window leaves its filtered display.
        f->Action(ID_TRACING_ONOFF)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!w->filterButton->isChecked(), kWaitMs);
        QVERIFY(f->Action(ID_TRACING_ONOFF)->isChecked());
    }

    void closingAsksWhileOnLineAndCancelKeepsRunning() {
        rec.answer = QMessageBox::Cancel;
        CMainFrame* f = app->MainFrame();
        QVERIFY(!f->close());
        // The counter runs from the start of the suite, so this also shows that no earlier slot
        // caused such a question.
        QCOMPARE(rec.asked, 1);
        QVERIFY(rec.shown.last().startsWith(QString(kCloseCaption) + "|You are about to shut down the Log viewer."));
        // Had the flag stayed set, the trigger posted next would be dropped; its message shows
        // that the viewer goes on working after Cancel.
        QVERIFY(!g_viewerClosing);
        PostTrigger(*app, 3, 0);
        QTRY_VERIFY_WITH_TIMEOUT(CountEnding(MessageLines(f), "A local start trigger was hit on line 3") == 1, kWaitMs);
    }

    // However the stopping SLEE's calls fail (broken off, then no endpoint),
    // going off-line is one line, and coming back is one more.
    void aStoppingSleeIsReportedOnce() {
        CMainFrame* f = app->MainFrame();
        // A loaded machine may have made a poll time out earlier: count from here.
        QTRY_VERIFY_WITH_TIMEOUT(f->Action(ID_TRACING_ONOFF)->isEnabled(), kWaitMs);
        // Taken after the wait for the enabled button, so the viewer is on-line here and the next
        // change has to be a going off-line.
        const int offline = CountEnding(MessageLines(f), kSleeOffline);
        const int online = CountEnding(MessageLines(f), kSleeOnline);
        QVERIFY(sim->Signal(SIGTERM));
        // The process must have ended within the time limit, so that later polls find no SLEE to
        // answer them.
        QVERIFY(!sim->Wait(kWaitMs / 1000.0).timedOut);
        QTRY_VERIFY_WITH_TIMEOUT(CountEnding(MessageLines(f), kSleeOffline) == offline + 1, kWaitMs);
        QVERIFY(!f->Action(ID_TRACING_ONOFF)->isEnabled());
        // The window stays usable and keeps what it showed.
        CChildFrame* w = app->OpenLineLog(1);
        QVERIFY(w->View()->Model().rowCount() > 0);
        QTest::qWait(600);
        // The wait before this leaves room for more failing polls, which must not add a second
        // line.
        QCOMPARE(CountEnding(MessageLines(f), kSleeOffline), offline + 1);
        // Back again: on-line once more.
        QVERIFY(StartSim());
        QTRY_VERIFY_WITH_TIMEOUT(CountEnding(MessageLines(f), kSleeOnline) == online + 1, kWaitMs);
        QTest::qWait(600);
        QCOMPARE(CountEnding(MessageLines(f), kSleeOnline), online + 1);
    }
};

// One suite runs per process, picked by the first argument, so the suites don't share the global
// prompts or the closing flag. Run creates the suite object after Main has set up QApplication. An
// unknown name prints the usage and returns 1.
int main(int argc, char** argv) {
    return viewertest::Main(argc, argv, "viewer_ui_test",
                            {{"offline", viewertest::Run<OfflineTest>},
                             {"wizard", viewertest::Run<WizardTest>},
                             {"online", viewertest::Run<OnlineTest>}});
}

#include "viewer_ui_test.moc"
