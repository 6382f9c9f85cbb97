// The line status window, the threads window, find in a window and on all
// lines, and the GAM names dialogs with their file: real widgets offscreen,
// the real trace core in shared memory, sleesim as the SLEE. Message boxes
// and modal dialogs are answered by a recording stand-in.
//
//   viewer_status_test status|find|names [QtTest options]
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <set>

#include "../support/child_process.h"
#include "viewer_test_support.h"
#include "app.h"
#include "filterform.h"
#include "finddlg.h"
#include "gamnamesdlg.h"
#include "logfiles.h"
#include "mainframe.h"
#include "platform/process.h"
#include "prompts.h"
#include "savedlog.h"
#include "statusview.h"
#include "threadsview.h"
#include "traceview/ids.h"
#include "tracecore.h"
#include "tracetext/names.h"
#include "viewlog.h"

using namespace traceview;
using viewertest::AcceptAll;
using viewertest::Find;
using viewertest::kWaitMs;
using viewertest::Recorder;

namespace {

// The status list's rows as "line|appId|calling|called|dsp|ds30|file".
QStringList Rows(CLineStatusView* v) {
    QStringList out;
    for (const CStatusModel::Row& r : v->Model().Rows()) {
        QStringList cells;
        for (const QString& c : r.cells) cells << c;
        out << cells.join('|');
    }
    return out;
}

// The line numbers in the order the rows stand. Rows of saved logs are skipped, so the size stays
// 12 while such a log is open, although Rows() is then one longer.
QList<uint32_t> LineColumn(CLineStatusView* v) {
    QList<uint32_t> out;
    for (const CStatusModel::Row& r : v->Model().Rows())
        if (r.IsLine()) out << r.Line();
    return out;
}

// The text of one column for the selected rows, from top to bottom. selectedRows() promises no
// such order, so the row numbers are sorted first; without that a comparison with a fixed list
// could fail on the order alone.
QStringList SelectedRows(QTableView* v, int column) {
    QList<int> rows;
    for (const QModelIndex& i : v->selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
    QStringList out;
    for (int r : rows) out << v->model()->index(r, column).data().toString();
    return out;
}

// The text goes in as an argument to "%s" and not as the format itself, so a percent sign in it
// would be written as it stands.
void WriteRecord(uint32_t line, const char16_t* text) {
    Kxsle_TraceFunc(15022, static_cast<int32_t>(line), KXSLEE_LEVEL_APPLICATION, u"%s", text);
}

// Builds the records in memory, turns them into the saved log's XML with SavedLogXml and writes
// that to a file in dir. Record i is stamped i seconds after the first. An empty path comes back
// if the file cannot be opened.
QString WriteSavedLog(const QTemporaryDir& dir, const QString& name, uint32_t line, const QStringList& messages) {
    std::vector<Kxsle_TraceLogRecord> records;
    for (int i = 0; i < messages.size(); ++i) {
        // The braces zero the whole record. The strncpy below copies at most sizeof message - 1
        // bytes, so the last byte stays zero and a message that is too long is cut but still
        // terminated.
        Kxsle_TraceLogRecord r{};
        r.gamId = 15022;
        r.timeStamp.time = 1700000000 + i;
        r.timeStamp.millitm = 1;
        std::strncpy(r.message, messages[i].toUtf8().constData(), sizeof r.message - 1);
        records.push_back(r);
    }
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    const std::string xml = SavedLogXml(line, records);
    // The file is closed, and so flushed, when f goes out of scope at the return. The caller can
    // open the path straight away.
    f.write(xml.data(), static_cast<qint64>(xml.size()));
    return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// The status and threads windows against sleesim serving lines 1..3; the
// test itself plays the SLEE for lines 4..12.
class StatusTest : public QObject {
    Q_OBJECT
    Recorder rec;
    // Members are destroyed in reverse order, so the viewer goes before the directory that holds
    // its files, before sleesim, and before the recorder that answers its dialogs.
    std::unique_ptr<kxtest::Child> sim;
    QTemporaryDir dir;
    std::unique_ptr<CTraceViewerApp> app;
    // The frame and its view belong to the viewer. They are fetched once in initTestCase and used
    // by the later tests, which therefore must not close the status window.
    CStatusFrame* frame = nullptr;
    CLineStatusView* view = nullptr;

    // Sets a full row for one line. The call info has to come last because it is the call that
    // tells the viewer: by then the application id and both channels are in place. SetLine(9,
    // 4711, "5550001", "800") ends up as the row "9|4711|5550001|800|DSP_9|DS30_9|".
    void SetLine(int line, int appId, const char* calling, const char* called) {
        Kxsle_SetRunningAppID(line, appId);
        Kxsle_SetDSPInfo(line, ("DSP_" + std::to_string(line)).c_str(), ("DS30_" + std::to_string(line)).c_str());
        Kxsle_SetCallInfo(line, calling, called);  // announces the change
    }

private Q_SLOTS:
    // Qt Test runs the slots in the order they are declared, and the tests of this class share one
    // viewer and one status window. The recorder and its answer are installed before InitInstance,
    // so that a dialog shown at start-up is answered and does not block the run.
    void initTestCase() {
        SetPrompts(&rec);
        // StartReady takes its time limit in seconds, while kWaitMs is in milliseconds.
        sim = kxtest::StartReady({SLEESIM, "--lines", "3", "--records-per-sec", "30", "--rate", "240"},
                                 kxtest::kSleesimReady, kWaitMs / 1000.0);
        QVERIFY(sim);
        Kxsle_Set_Line_Count(12);
        // Registers this thread by name, so that the threads test can look for the name in the
        // list and find it absent.
        Kxsle_SetThreadDescription("viewer test thread");
        rec.onExec = AcceptAll;
        app = std::make_unique<CTraceViewerApp>();
        QVERIFY(app->InitInstance("traceview"));
        for (int line = 4; line <= 12; ++line) SetLine(line, 100 + line, "1000", "2000");
        app->MainFrame()->Action(ID_LINE_STATUS)->trigger();
        frame = app->MainFrame()->StatusFrame();
        QVERIFY(frame);
        view = frame->View();
        QCOMPARE(frame->windowTitle(), QString(kStatusTitle));
        // At most one such window.
        app->MainFrame()->Action(ID_LINE_STATUS)->trigger();
        QCOMPARE(app->MainFrame()->StatusFrame(), frame);
    }
    void cleanupTestCase() { viewertest::CloseViewerAndSleesim(app, sim); }

    void rowsFollowTheSleesStatusChanges() {
        // The rows arrive through the event loop, so the test polls. The size must be 12: three
        // lines served by sleesim and nine set by the test.
        QTRY_COMPARE_WITH_TIMEOUT(LineColumn(view).size(), 12, kWaitMs);
        QCOMPARE(view->Model().headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), QString("DSP Channel"));
        // sleesim's calls reach line 1's row: its channels, and calling
        // numbers that keep changing.
        QTRY_VERIFY_WITH_TIMEOUT(Rows(view).value(0).contains("|DSP_0_1|DS30_1_1|"), kWaitMs);
        const QString first = Rows(view).value(0);
        // Compares just the calling number, the third field, with the one noted above. A change in
        // another cell of the row would not satisfy the wait.
        QTRY_VERIFY_WITH_TIMEOUT(Rows(view).value(0).section('|', 2, 2) != first.section('|', 2, 2), kWaitMs);
        // The test's own line: a change shows at once in its row.
        SetLine(9, 4711, "5550001", "800");
        QTRY_VERIFY_WITH_TIMEOUT(Rows(view).contains("9|4711|5550001|800|DSP_9|DS30_9|"), kWaitMs);
    }

    // Sorts by another column first, so that the line order checked next is the work of
    // SortBy(kColLine) and not simply the order in which the rows arrived. The test then sorts by
    // calling number and changes the data under that order.
    void sortingHoldsAcrossUpdates() {
        // By "Line": 2 before 10.
        view->SortBy(kColCalling);
        view->SortBy(kColLine);
        QCOMPARE(LineColumn(view), (QList<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        // By CallingDN: rows move as numbers change, and the order holds.
        QTest::mouseClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(view->horizontalHeader()->sectionViewportPosition(kColCalling) + 5, 5));
        // Confirms that the click, 5 pixels inside the heading's left edge, reached the CallingDN
        // column. If it had missed, the list would still be sorted by line and the checks below
        // would fail for a misleading reason.
        QCOMPARE(view->SortColumn(), int(kColCalling));
        // Calling numbers compare as text: "0000" comes before the "1000" of the other test lines,
        // and "9999" after it. value() gives 0 for an index out of range, so the poll simply goes
        // on while the list is short.
        SetLine(5, 105, "0000", "2000");  // the smallest number: to the top
        QTRY_COMPARE_WITH_TIMEOUT(LineColumn(view).value(0), 5u, kWaitMs);
        SetLine(5, 105, "9999", "2000");  // the largest: to the bottom
        QTRY_COMPARE_WITH_TIMEOUT(LineColumn(view).value(11), 5u, kWaitMs);
        // sleesim keeps changing lines 1..3: the list stays sorted, and
        // every key is its row's index.
        const QString before = Rows(view).join(',');
        // Waits for at least one change in the rows. The order is then checked on a list that has
        // taken an update since it was sorted, not on one that nobody touched.
        QTRY_VERIFY_WITH_TIMEOUT(Rows(view).join(',') != before, kWaitMs);
        QStringList callings;
        for (const CStatusModel::Row& r : view->Model().Rows()) callings << r.cells[kColCalling];
        QStringList sorted = callings;
        std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a < b; });
        QCOMPARE(callings, sorted);
        // The key is what finds a saved log in m_savedLogs. If keys did not follow their rows
        // through a sort, opening a row could bring up the wrong log.
        for (int i = 0; i < view->Model().rowCount(); ++i)
            QCOMPARE(view->Model().Rows()[static_cast<std::size_t>(i)].key, int32_t(i));
        view->SortBy(kColLine);
    }

    // A filter takes over the field's text when its box is clicked on. To use a new text the test
    // therefore clicks the box off, edits the field and clicks it on again. The click acts at once
    // and is checked without waiting, while changes made through SetLine need a poll.
    void filtersHideAndBringBackLines() {
        SetLine(7, 107, "4000", "2000");
        QTRY_VERIFY_WITH_TIMEOUT(Rows(view).contains("7|107|4000|2000|DSP_7|DS30_7|"), kWaitMs);
        // CallingDN 4000: only line 7 is left.
        Find<QLineEdit>(frame, IDC_CALLING_EDIT)->setText("4000");
        Find<QCheckBox>(frame, IDC_CALLING_FILTER)->click();
        QCOMPARE(LineColumn(view), QList<uint32_t>{7});
        // Its number changes: the row goes; back to 4000: it comes back with
        // all five status columns.
        SetLine(7, 107, "4001", "2000");
        // A row already shown must leave when its new value no longer matches, so the filter has
        // to be applied to updates too and not just at the click.
        QTRY_VERIFY_WITH_TIMEOUT(LineColumn(view).isEmpty(), kWaitMs);
        SetLine(7, 107, "4000", "2000");
        QTRY_VERIFY_WITH_TIMEOUT(Rows(view).contains("7|107|4000|2000|DSP_7|DS30_7|"), kWaitMs);
        // Editing the field does nothing until the box is clicked again.
        Find<QLineEdit>(frame, IDC_CALLING_EDIT)->setText("1000");
        QCOMPARE(LineColumn(view), QList<uint32_t>{7});
        Find<QCheckBox>(frame, IDC_CALLING_FILTER)->click();  // off
        QCOMPARE(LineColumn(view).size(), 12);
        // AppID with an empty field shows every line; with 104 only line 4;
        // the filter compares whole values, case included.
        Find<QCheckBox>(frame, IDC_APPID_FILTER)->click();
        QCOMPARE(LineColumn(view).size(), 12);
        Find<QCheckBox>(frame, IDC_APPID_FILTER)->click();
        Find<QLineEdit>(frame, IDC_APPID_EDIT)->setText("10");
        // "10" begins the ids 104 to 109, so a filter that matched prefixes or parts of a value
        // would leave rows here.
        Find<QCheckBox>(frame, IDC_APPID_FILTER)->click();
        QCOMPARE(LineColumn(view), QList<uint32_t>{});
        Find<QCheckBox>(frame, IDC_APPID_FILTER)->click();
        Find<QLineEdit>(frame, IDC_APPID_EDIT)->setText("104");
        Find<QCheckBox>(frame, IDC_APPID_FILTER)->click();
        QCOMPARE(LineColumn(view), QList<uint32_t>{4});
        Find<QCheckBox>(frame, IDC_APPID_FILTER)->click();
        QCOMPARE(LineColumn(view).size(), 12);
        // The boxes sit over their headings.
        QHeaderView* header = view->horizontalHeader();
        QCheckBox* box = Find<QCheckBox>(frame, IDC_CALLING_FILTER);
        // The check box and the heading have different parents, so their x positions cannot be
        // compared directly. Both left edges are converted to the frame's coordinates first.
        const int headingLeft = header->mapTo(frame, QPoint(header->sectionViewportPosition(kColCalling), 0)).x();
        QCOMPARE(box->mapTo(frame, QPoint(0, 0)).x(), headingLeft);
    }

    void savedLogsHaveRowsWhileOpen() {
        const QStringList before = Rows(view);
        const QString path = WriteSavedLog(dir, "saved.xml", 4, {"only in the saved file", "second"});
        CChildFrame* saved = OpenSavedLog(app.get(), path);
        QVERIFY(saved);
        QTRY_VERIFY_WITH_TIMEOUT(Rows(view).size() == before.size() + 1, kWaitMs);
        // Sorted by "Line" (as the last test left it): among the lines.
        const int at = static_cast<int>(Rows(view).indexOf("4||||||" + path));
        QVERIFY(at >= 0);
        QCOMPARE(Rows(view).value(at - 1).section('|', 0, 0), QString("4"));
        const int32_t key = view->Model().Rows()[static_cast<std::size_t>(at)].key;
        QCOMPARE(key, int32_t(at));
        // The row's key leads to the view of the window just opened; this is the link from a
        // status row to its saved log.
        QCOMPARE(app->m_savedLogs.at(key), static_cast<QWidget*>(saved->View()));
        // Double click on its row activates it; on a line row, the line's
        // live log.
        view->selectRow(at);
        // Opening the log made its window the active one. The status window is activated again, so
        // that the check after OpenSelected() proves a switch took place.
        app->MainFrame()->MdiArea()->setActiveSubWindow(frame);
        view->OpenSelected();
        QCOMPARE(app->MainFrame()->MdiArea()->activeSubWindow(), static_cast<QMdiSubWindow*>(saved));
        view->selectRow(1);
        const QRect cell = view->visualRect(view->Model().index(1, 0));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        CChildFrame* live = app->MainFrame()->ActiveLogFrame();
        QVERIFY(live && !live->offline);
        QCOMPARE(live->Doc().GetLine(), 2u);
        // Closes the live window again, which leaves the search below with the status rows and the
        // one saved log.
        live->close();
        // Find on all lines selects only the saved log's row for a text only
        // it holds; the progress went through every buffer.
        app->MainFrame()->MdiArea()->setActiveSubWindow(frame);
        QAction* findAction = app->MainFrame()->Action(ID_FIND_TEXT);
        // Not while the SLEE traces.
        QTRY_VERIFY_WITH_TIMEOUT(!findAction->isEnabled() && app->MainFrame()->SleeTraces(), kWaitMs);
        // The search on all lines is offered once the SLEE no longer traces, so tracing is
        // switched off here and back on at the end of the test.
        app->MainFrame()->Action(ID_TRACING_ONOFF)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(findAction->isEnabled(), kWaitMs);
        QCOMPARE(findAction->text(), QString(kFindAllMenu));
        QString label;
        int progress = -1, total = -1;
        // Runs in place of the modal dialog: it types, clicks OK and copies out what the dialog
        // shows. The values must be copied here because the dialog need not exist any more when
        // trigger() returns.
        rec.onExec = [&](QDialog& d) {
            auto& f = static_cast<CFindAllDialog&>(d);
            // The capitals differ from the stored "only in the saved file" on purpose: the search
            // ignores case.
            f.edit->setText("ONLY IN THE saved");
            f.ok->click();
            label = f.processed->text();
            progress = f.progress->value();
            total = f.Total();
            return f.result();
        };
        // Forgets earlier messages, so that the empty check below speaks for this search alone.
        rec.shown.clear();
        findAction->trigger();
        QCOMPARE(rec.dialogs.last(), QString::number(IDD_FIND_ALL));
        QCOMPARE(total, 13);
        QCOMPARE(progress, 13);
        QCOMPARE(label, QString("13 lines of 13 processed"));
        QCOMPARE(SelectedRows(view, kColFile), QStringList{path});
        QVERIFY(rec.shown.isEmpty());
        // A text of the test's own line 10 and of line 0 only.
        Kxsle_EnableTracing(1);
        WriteRecord(10, u"a needle on line ten");
        WriteRecord(0, u"a pin on the system line");
        // Stays -1 if the dialog never opens, so the comparison with Accepted below also catches
        // an action that did nothing.
        int firstResult = -1;
        QStringList firstSelected;
        // Makes two searches in one dialog, a hit and then a miss. The result and selection of the
        // first are noted before the second overwrites them.
        rec.onExec = [&](QDialog& d) {
            auto& f = static_cast<CFindAllDialog&>(d);
            f.edit->setText("NEEDLE");
            f.ok->click();
            firstResult = f.result();
            firstSelected = SelectedRows(view, kColLine);
            // Takes back the Accepted left by the hit, so that it cannot be mistaken for the
            // outcome of the second search.
            f.setResult(QDialog::Rejected);
            f.edit->setText("pin on the system");
            f.ok->click();
            return f.result();
        };
        findAction->trigger();
        QCOMPARE(firstResult, int(QDialog::Accepted));
        QCOMPARE(firstSelected, QStringList{"10"});
        QCOMPARE(SelectedRows(view, kColLine), QStringList{});  // a miss selects nothing
        // The text is remembered even though it was not found.
        QCOMPARE(view->LastFindText(), std::string("pin on the system"));
        QCOMPARE(rec.shown.value(0), QString(kAppTitle) + "|String 'pin on the system' not found!");
        // Closing the saved log removes its row and nothing else.
        saved->close();
        QTRY_COMPARE_WITH_TIMEOUT(Rows(view).size(), before.size(), kWaitMs);
        QCOMPARE(LineColumn(view).size(), 12);
        app->MainFrame()->Action(ID_TRACING_ONOFF)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(app->MainFrame()->SleeTraces(), kWaitMs);
    }

    void rightDoubleClickStartsTheChannelMonitor() {
        // A stand-in monitor that writes down its arguments, first in PATH.
        const QString script = dir.filePath(kChannelMonitor);
        {
            // The inner block closes the script before it is run. Linux refuses to execute a file
            // that is still open for writing. The script writes to args.tmp and renames it when
            // complete, so as soon as "args" exists it can be read whole.
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + dir.filePath("args") +
                     ".tmp && mv " + dir.filePath("args") + ".tmp " + dir.filePath("args") + "\n")
                        .toUtf8());
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // The old PATH is kept and put back at the end of the test, because the change applies to
        // the whole process.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ":" + path);
        view->clearSelection();
        QTest::mouseDClick(view->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        QFile args(dir.filePath("args"));
        QTRY_VERIFY_WITH_TIMEOUT(args.exists(), kWaitMs);
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), QByteArray("[DS30_1_1]\n"));  // line 1's, from sleesim
        args.close();
        // Removes the first result, or the wait for the next one would end at once on the old
        // file.
        args.remove();
        // The channel text is one argument, never shell input.
        const QString evil = "x; touch " + dir.filePath("pwned");
        QVERIFY(StartDetached(kChannelMonitor, {evil.toStdString()}));
        QTRY_VERIFY_WITH_TIMEOUT(args.exists(), kWaitMs);
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The whole string, space and semicolon included, stands between one pair of brackets. Had
        // it been split into words, there would be several bracketed lines.
        QCOMPARE(args.readAll(), "[" + evil.toUtf8() + "]\n");
        QVERIFY(!QFile::exists(dir.filePath("pwned")));
        // A missing program is passed over quietly.
        qputenv("PATH", "/nonexistent");
        rec.shown.clear();
        // The failed start is reported to the caller through the return value; the double click
        // after it must not turn that into a message.
        QVERIFY(!StartDetached(kChannelMonitor, {"DS30_1_1"}));
        QTest::mouseDClick(view->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        QVERIFY(rec.shown.isEmpty());
        qputenv("PATH", path);
    }

    // This test ends sleesim, so it has to stay the last one in the class: the tests before it
    // need calls that keep changing.
    void threadsWindowListsTheSleesThreads() {
        app->MainFrame()->Action(ID_ALL_THREADS)->trigger();
        CThreadsFrame* threads = app->MainFrame()->ThreadsFrame();
        QVERIFY(threads);
        QCOMPARE(threads->windowTitle(), QString(kThreadsTitle));
        // Reads the description column of the list as it stands now. Column 0 holds the id and
        // column 2 the priority.
        auto descriptions = [threads] {
            QStringList out;
            QStandardItemModel& m = threads->View()->Model();
            for (int r = 0; r < m.rowCount(); ++r) out << m.item(r, 1)->text();
            return out;
        };
        // The list is filled on request, so it is refreshed before it is read.
        Find<QPushButton>(threads, IDC_REFRESH)->click();
        const QStringList listed = descriptions();
        for (const char* d : {"SLEE system monitor", "Line 1 call handler", "Line 2 call handler", "Line 3 call handler"})
            QVERIFY2(listed.contains(d), d);
        // Never the viewer's own threads.
        QVERIFY(!listed.contains("viewer test thread"));
        // Ids and priorities as the SLEE registered them: sleesim runs at our
        // nice value.
        QStandardItemModel& m = threads->View()->Model();
        const int row = static_cast<int>(listed.indexOf("Line 2 call handler"));
        bool number = false;
        // The left side of && is evaluated first, so toInt() has set the flag by the time it is
        // read. A text that is no number gives 0 and fails the first half already.
        QVERIFY(m.item(row, 0)->text().toInt(&number) > 0 && number);
        QCOMPARE(m.item(row, 2)->text(), QString(tracetext::PriorityName(platform::ThreadPriority())));
        // A snapshot: the SLEE gone, the list stays until Refresh empties it.
        QVERIFY(sim->Signal(SIGTERM));
        // Waits until the process has really ended. Otherwise the refresh below could still find
        // its threads.
        QVERIFY(!sim->Wait(kWaitMs / 1000.0).timedOut);
        QCOMPARE(descriptions(), listed);
        Find<QPushButton>(threads, IDC_REFRESH)->click();
        QCOMPARE(descriptions(), QStringList{});
    }
};

// ---------------------------------------------------------------------------
// Find text in a live and a saved window, without a SLEE.
class FindTest : public QObject {
    Q_OBJECT
    Recorder rec;
    QTemporaryDir dir;
    std::unique_ptr<CTraceViewerApp> app;

    // Finds the message text through the model's column mapping: the shown columns are searched
    // for the one that stands for table column 8. The text is empty if that column is not shown.
    static QString Message(CChildFrame* w, int row) {
        CLogTableModel& m = w->View()->Model();
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.TableColumn(c) == 8) return m.CellText(row, 8);
        return {};
    }
    static QStringList SelectedMessages(CChildFrame* w) {
        QStringList out;
        for (const QModelIndex& i : w->View()->selectionModel()->selectedRows()) out << Message(w, i.row());
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        SetPrompts(&rec);
        Kxsle_Set_Line_Count(8);
        rec.onExec = AcceptAll;
        app = std::make_unique<CTraceViewerApp>();
        QVERIFY(app->InitInstance("traceview"));
        QVERIFY(!app->Online());
        Kxsle_EnableTracing(1);
        for (const char16_t* m : {u"alpha one", u"beta two", u"Alpha three", u"gamma four", u"ALPHA five"})
            WriteRecord(6, m);
    }
    void cleanupTestCase() {
        if (app) {
            app->MainFrame()->close();
            app->ExitInstance();
            app.reset();
        }
        // Comes after the viewer is gone, so that a dialog raised while it closes still goes to
        // the recorder.
        SetPrompts(nullptr);
    }

    void stepsFromHitToHitInALiveWindow() {
        CChildFrame* w = app->OpenLineLog(6);
        QCOMPARE(w->View()->Model().rowCount(), 5);
        QAction* find = app->MainFrame()->Action(ID_FIND_TEXT);
        // Only while the line is not traced.
        QTRY_VERIFY_WITH_TIMEOUT(!find->isEnabled(), kWaitMs);
        // Switches tracing off for this line, which is what enables the find action.
        w->tracingBox->click();
        QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), kWaitMs);
        QCOMPARE(find->text(), QString(kFindTextMenu));
        QStringList steps;
        rec.shown.clear();
        // Plays a user who stays in the dialog: each click on OK is followed by a note of the hit
        // number and the selected message, and the whole list is compared after the dialog has
        // returned.
        rec.onExec = [&](QDialog& d) {
            auto& f = static_cast<CFindTextDialog&>(d);
            // No hit yet: "from start" checked and fixed; OK needs a text.
            steps << QString("start %1 %2 ok %3")
                         .arg(f.fromStart->isChecked())
                         .arg(f.fromStart->isEnabled())
                         .arg(f.ok->isEnabled());
            f.edit->setText("ALPHA");
            // Four clicks for three matches: hits 1, 3 and 5, then a miss. The miss leaves both
            // the hit number and the selection at 5, and gives the one "not found" message
            // expected below.
            for (int i = 0; i < 4; ++i) {
                f.ok->click();
                steps << QString::number(f.LastHit()) + ":" + SelectedMessages(w).join(",");
            }
            // Starts over from the first record, so the hit after 5 is 1 again. It is also the
            // last hit, and the one the view must remember.
            f.fromStart->setChecked(true);
            f.ok->click();
            steps << QString::number(f.LastHit()) + ":" + SelectedMessages(w).join(",");
            f.edit->clear();
            steps << QString("empty ok %1").arg(f.ok->isEnabled());
            return int(QDialog::Rejected);
        };
        find->trigger();
        QCOMPARE(steps, (QStringList{"start 1 0 ok 0", "1:alpha one", "3:Alpha three", "5:ALPHA five",
                                     "5:ALPHA five", "1:alpha one"}
                         << "empty ok 0"));
        QCOMPARE(rec.shown, QStringList{QString(kAppTitle) + "|String 'ALPHA' not found!"});
        // The view keeps its text and hit for the next opening.
        QCOMPARE(w->View()->LastFindText(), std::string("ALPHA"));
        QCOMPARE(w->View()->LastHit(), 1u);
        rec.onExec = [&](QDialog& d) {
            auto& f = static_cast<CFindTextDialog&>(d);
            // With a hit remembered, the user has a choice between going on and starting over, so
            // the "from start" box is enabled this time.
            steps = {f.edit->text(), QString::number(f.fromStart->isEnabled())};
            return int(QDialog::Rejected);
        };
        find->trigger();
        QCOMPARE(steps, (QStringList{"ALPHA", "1"}));
    }

    // Hit numbers count the line's records, not the rows shown. With "three" filtered out, rows 0
    // to 3 hold records 1, 2, 4 and 5, so hit 5 must select row 3.
    void theSelectionFollowsTheRecordWithAFilterOn() {
        CChildFrame* w = app->OpenLineLog(6);
        rec.onExec = [](QDialog& d) {
            auto& form = static_cast<CFilterForm&>(d);
            Find<QRadioButton>(&form, IDC_MANUAL_SETUP)->click();
            Find<QPlainTextEdit>(&form, IDC_MANUAL_TEXT)->setPlainText("NOT MESSAGE HAS \"three\"");
            Find<QPushButton>(&form, IDOK)->click();
            return form.result();
        };
        w->filterButton->click();
        QVERIFY(w->filterButton->isChecked());
        QCOMPARE(w->View()->Model().rowCount(), 4);
        // Hit 3 is hidden: the search goes on to hit 5, shown in row 3.
        QCOMPARE(w->View()->FindText(0, "alpha"), 1u);
        QCOMPARE(SelectedMessages(w), QStringList{"alpha one"});
        // The first argument is the hit to go on from, and 0 means from the start. After 1 the
        // next match would be record 3, but it has no row to select.
        QCOMPARE(w->View()->FindText(1, "alpha"), 5u);
        QCOMPARE(w->View()->selectionModel()->selectedRows().value(0).row(), 3);
        QCOMPARE(SelectedMessages(w), QStringList{"ALPHA five"});
        // A text that occurs in a hidden record alone counts as not found, and 0 is the answer for
        // that.
        QCOMPARE(w->View()->FindText(0, "three"), 0u);
        w->filterButton->click();
    }

    // A saved log is searched by the same rules as a live one: "needle" is in records 3 and 5,
    // then comes 0. A miss keeps the old selection here, unlike the search on all lines, which
    // clears it.
    void findsInASavedWindow() {
        const QString path = WriteSavedLog(dir, "find.xml", 3, {"one", "two", "Needle", "four", "needle again"});
        CChildFrame* w = OpenSavedLog(app.get(), path);
        QVERIFY(w && w->offline);
        app->MainFrame()->MdiArea()->setActiveSubWindow(w);
        QTRY_VERIFY_WITH_TIMEOUT(app->MainFrame()->Action(ID_FIND_TEXT)->isEnabled(), kWaitMs);
        QCOMPARE(w->View()->FindText(0, "NEEDLE"), 3u);
        QCOMPARE(SelectedMessages(w), QStringList{"Needle"});
        QCOMPARE(w->View()->FindText(3, "NEEDLE"), 5u);
        QCOMPARE(SelectedMessages(w), QStringList{"needle again"});
        QCOMPARE(w->View()->FindText(5, "NEEDLE"), 0u);
        QCOMPARE(SelectedMessages(w), QStringList{"needle again"});
    }
};

// ---------------------------------------------------------------------------
// GAM names: start-up with and without the names file, the dialogs, and the
// file byte for byte.
class NamesTest : public QObject {
    Q_OBJECT
    Recorder rec;

    // Starts a fresh viewer, which reads the names file again. The pointer is null if the start
    // fails, and it must be checked before use.
    std::unique_ptr<CTraceViewerApp> Start() {
        auto app = std::make_unique<CTraceViewerApp>();
        if (!app->InitInstance("traceview")) return nullptr;
        return app;
    }
    // Takes the caller's pointer by reference and leaves it null, so the same variable can hold
    // the next viewer. The window closes first, then the instance exits, then the object is
    // destroyed.
    void Stop(std::unique_ptr<CTraceViewerApp>& app) {
        app->MainFrame()->close();
        app->ExitInstance();
        app.reset();
    }
    // A missing or unreadable file gives an empty array, which then differs from the expected
    // bytes in the comparison.
    static QByteArray FileBytes(const std::string& path) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // QVERIFY returns from this helper and not from the test that called it. A file that cannot be
    // opened is recorded as a failure, but the calling test runs on.
    static void WriteFile(const std::string& path, const QByteArray& bytes) {
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private Q_SLOTS:
    void initTestCase() { SetPrompts(&rec); }
    void cleanupTestCase() { SetPrompts(nullptr); }

    // Starts the viewer three times without a names file: the notice is shown and accepted, shown
    // and turned off, and then not shown. The third start shows that the choice outlives the
    // viewer object that took it.
    void aMissingFileGivesTheNoticeUntilItIsTurnedOff() {
        QFile::remove(QString::fromStdString(GamNamesPath()));
        rec.dialogs.clear();
        rec.onExec = [](QDialog& d) { return AcceptAll(d); };
        auto app = Start();
        QVERIFY(app);
        QVERIFY(rec.dialogs.contains(QString::number(IDD_NAMES_MISSING)));
        QCOMPARE(app->GamNames().size(), tracetext::CGamNameTable::BuiltIn().size());
        QCOMPARE(app->ShowNamesMissing(), 1);
        Stop(app);
        // "Don't show this message again".
        rec.dialogs.clear();
        // The same handler answers whatever dialog comes up at start, so the box is ticked where
        // there is one and the others are just accepted.
        rec.onExec = [](QDialog& d) {
            if (auto* box = Find<QCheckBox>(&d, IDC_DONT_SHOW_AGAIN)) box->setChecked(true);
            return AcceptAll(d);
        };
        app = Start();
        QVERIFY(rec.dialogs.contains(QString::number(IDD_NAMES_MISSING)));
        QCOMPARE(app->ShowNamesMissing(), 0);
        Stop(app);
        rec.dialogs.clear();
        app = Start();
        QVERIFY(!rec.dialogs.contains(QString::number(IDD_NAMES_MISSING)));
        Stop(app);
    }

    void editedNamesAreSavedAndLoadedByteForByte() {
        auto app = Start();
        QVERIFY(app);
        const std::size_t builtIn = app->GamNames().size();
        QStringList listed;
        // Collects one digit for each look at a button. "00010" reads: Remove disabled at opening,
        // OK disabled twice in the add dialog with an id but no name, Remove enabled once a line
        // is selected, and disabled again after the removal.
        QString removeEnabled;
        QString addId, addName;
        // Dialog 138 within 137: fills in the id and name of the moment.
        auto fillAdd = [&](QDialog& a) {
            auto& add = static_cast<CAddGamNameDialog&>(a);
            add.idEdit->setText(addId);
            removeEnabled += QString::number(add.ok->isEnabled());  // no name yet: OK disabled
            add.nameEdit->setText(addName);
            add.ok->click();
            return add.result();
        };
        // Works through the names dialog. Each click on Add opens the second dialog inside this
        // one, which calls the recorder again, so addId and addName have to be set before the
        // click.
        auto edit137 = [&](QDialog& d) {
            auto& g = static_cast<CGamNamesDialog&>(d);
            removeEnabled += QString::number(g.removeButton->isEnabled());
            // The largest id, then a second entry for id 0.
            addId = "4294967295";
            addName = "maxid";
            g.addButton->click();
            addId = "0";
            addName = "dup";
            g.addButton->click();
            // Removing the first line removes the table's first entry.
            g.list->setCurrentIndex(g.lines.index(0));
            removeEnabled += QString::number(g.removeButton->isEnabled());
            g.removeButton->click();
            removeEnabled += QString::number(g.removeButton->isEnabled());
            listed = g.lines.stringList();
            // Save comes before Close; the test below reads the file and expects the edited table
            // in it.
            g.saveButton->click();
            g.closeButton->click();
            return g.result();
        };
        rec.onExec = [&](QDialog& d) {
            // Both dialogs arrive at the same handler, one nested in the other, and are told apart
            // by their object name.
            return d.objectName() == QString::number(IDD_ADD_GAM_NAME) ? fillAdd(d) : edit137(d);
        };
        app->MainFrame()->Action(ID_GAM_NAMES)->trigger();
        QCOMPARE(removeEnabled, QString("00010"));
        // Two entries were added and one was removed, so the list is one longer than the built-in
        // table.
        QCOMPARE(listed.size(), static_cast<qsizetype>(builtIn + 1));
        QCOMPARE(listed.value(listed.size() - 2), QString("-1     maxid"));
        QCOMPARE(listed.last(), QString("0     dup"));
        // The built-in first entry (id 0) went; the added id 0 is now first.
        QCOMPARE(*app->GamNames().FindGamName(0), std::string("dup"));
        // The id 4294967295 has the same 32 bits as -1, and it is both listed and looked up as -1.
        QCOMPARE(*app->GamNames().FindGamName(-1), std::string("maxid"));
        const std::string bytes = app->GamNames().Serialize();
        const QByteArray saved = FileBytes(app->GamNamesFile());
        QCOMPARE(saved, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        // The count, then the first entry: id, length byte, characters.
        QCOMPARE(static_cast<uint8_t>(saved[0]) | static_cast<uint8_t>(saved[1]) << 8, int(builtIn + 1));
        // A copy, because the viewer and its table are gone after Stop() and the next viewer's
        // table is compared with this one.
        const auto tables = app->GamNames().Entries();
        Stop(app);

        // The next start reads the whole table from the file, and saving it
        // unchanged writes the same bytes.
        rec.dialogs.clear();
        rec.onExec = [](QDialog& d) {
            if (auto* g = qobject_cast<CGamNamesDialog*>(&d)) g->saveButton->click();
            return int(QDialog::Rejected);
        };
        app = Start();
        QVERIFY(!rec.dialogs.contains(QString::number(IDD_NAMES_MISSING)));
        QVERIFY(app->GamNames().Entries() == tables);
        // With the file gone, the bytes read below must come from the save in the dialog and
        // cannot be left over from the first run.
        QFile::remove(QString::fromStdString(app->GamNamesFile()));
        app->MainFrame()->Action(ID_GAM_NAMES)->trigger();
        QCOMPARE(FileBytes(app->GamNamesFile()), saved);
        Stop(app);
    }

    // Each bad file is written where the viewer looks for its names, and the viewer is started on
    // it. The start must succeed with the complete built-in table, so nothing read before the
    // error may remain, and one message must name the file.
    void badFilesAreRefusedAndLeaveTheBuiltInTable() {
        const std::string path = GamNamesPath();
        tracetext::CGamNameTable two;
        two.Add(1, "one");
        two.Add(2, "two");
        // A valid table of two entries, from which the first two bad files are made. One loses its
        // last two bytes; the other claims five entries, low byte first, with ten bytes after the
        // count.
        const std::string good = two.Serialize();
        struct Case {
            const char* what;
            QByteArray bytes;
        };
        // One byte above the size limit, the smallest file that is too large.
        QByteArray huge(static_cast<qsizetype>(kMaxNamesFile + 1), '\0');
        const Case cases[] = {
            {"truncated", QByteArray(good.data(), static_cast<qsizetype>(good.size() - 2))},
            {"corrupt count", QByteArray::fromHex("0500") + QByteArray(good.data() + 2, 10)},
            {"oversized", huge},
        };
        for (const Case& c : cases) {
            WriteFile(path, c.bytes);
            // Clears the messages for each case, so that the count of one is not spoiled by the
            // case before.
            rec.shown.clear();
            auto app = Start();
            QVERIFY2(app, c.what);
            QVERIFY2(app->GamNames().Entries() == tracetext::CGamNameTable::BuiltIn().Entries(), c.what);
            QVERIFY2(rec.shown.filter(QString::fromStdString(path)).size() == 1, c.what);
            Stop(app);
        }
        // Dialog 138 keeps out-of-range input.
        CAddGamNameDialog add;
        rec.shown.clear();
        // This is 2 to the power of 32, one more than the largest id accepted in the test above.
        // OK gives a message and does not accept the dialog.
        add.idEdit->setText("4294967296");
        add.nameEdit->setText("x");
        add.ok->click();
        QCOMPARE(add.result(), int(QDialog::Rejected));
        QCOMPARE(rec.shown.size(), 1);
        // Leaves no bad names file behind for a later start.
        QFile::remove(QString::fromStdString(path));
    }
};

int main(int argc, char** argv) {
    // The classes need different surroundings: StatusTest wants sleesim and 12 lines, FindTest 8
    // lines and no SLEE, and NamesTest starts its own viewers. The name given on the command line
    // selects the one to run.
    return viewertest::Main(argc, argv, "viewer_status_test",
                            {{"status", viewertest::Run<StatusTest>}, {"find", viewertest::Run<FindTest>}, {"names", viewertest::Run<NamesTest>}});
}

#include "viewer_status_test.moc"
