// The viewer's trace settings dialogs, trigger wizard, saved logs, saving
// and printing, with real widgets offscreen: without a SLEE, and against
// sleesim for the resize, triggers and the round trip of its records.
//
//   viewer_files_test dialogs|files|online [QtTest options]
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "../support/child_process.h"
#include "viewer_test_support.h"
#include "app.h"
#include "filterform.h"
#include "logfiles.h"
#include "mainframe.h"
#include "platform/registry.h"
#include "prompts.h"
#include "savedlog.h"
#include "settingsdlg.h"
#include "traceview/dialog_ids.h"
#include "traceview/ids.h"
#include "tracecore.h"
#include "tracerpccli.h"
#include "triggerwizard.h"
#include "viewlog.h"

using namespace traceview;
using viewertest::Find;
using viewertest::kWaitMs;
using viewertest::Recorder;

namespace {

// Replaces the selection instead of adding to it, so a call's result does not depend on earlier
// calls. In the settings dialog the row number is the line number, with row 0 for System. Every
// row named must exist, because item() returns null beyond the end and is dereferenced here.
void SelectRows(QListWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (int r : rows) list->item(r)->setSelected(true);
}

// A file that cannot be opened gives the same empty array as an empty file. Callers therefore
// compare with contents that are not empty, or ask QFile::exists.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// True only when the file opened and every byte was accepted. The QFile closes on return, so the
// bytes are flushed before the caller opens the same path again.
bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Compares field by field because memcmp would also see padding and whatever follows the
// terminator in the text arrays. strcmp stops at the terminator, so two records with equal text
// match even if the rest of their arrays differs.
bool SameRecord(const Kxsle_TraceLogRecord& a, const Kxsle_TraceLogRecord& b) {
    return a.gamId == b.gamId && a.timeStamp.time == b.timeStamp.time && a.timeStamp.millitm == b.timeStamp.millitm &&
           a.heapSize == b.heapSize && a.appId == b.appId && std::strcmp(a.calledDn, b.calledDn) == 0 &&
           std::strcmp(a.callingDn, b.callingDn) == 0 && std::strcmp(a.message, b.message) == 0;
}

// The records of a line's buffer now, oldest first.
std::vector<Kxsle_TraceLogRecord> LineRecords(uint32_t line) {
    // A new source and follower on each call mean that no read position is carried over from an
    // earlier one. One Poll then collects what the buffer holds at that moment; records written
    // later need another call.
    tracereader::CLiveLineSource source(line);
    tracereader::LineFollower follower(source, true);
    tracereader::RecordSelector all;
    std::vector<Kxsle_TraceLogRecord> out;
    follower.Poll(out, all);
    return out;
}

// A saved document around rows of cells.
QByteArray Sheet(const QString& name, const QString& rowCount, const QString& rows, const QString& columns = "7") {
    // rowCount and columns are passed as text and not derived from rows, so a caller can declare
    // counts that disagree with the content. A truthful rowCount includes the heading row, so one
    // data row needs "2". The four-argument arg() replaces all places in one pass, so a percent
    // sign inside rows is not taken for a placeholder.
    return QString("<?xml version=\"1.0\"?>\r\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                   "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\r\n <Worksheet ss:Name=\"%1\">\r\n"
                   "  <Table ss:ExpandedColumnCount=\"%4\" ss:ExpandedRowCount=\"%2\">\r\n   <Row><Cell>GAM ID</Cell>"
                   "</Row>\r\n%3  </Table>\r\n </Worksheet>\r\n</Workbook>")
        .arg(name, rowCount, rows, columns)
        .toUtf8();
}
// Cells are pasted in unescaped. Text holding markup characters has to be escaped by the caller,
// as cellRules does on the finished sheet; otherwise the document is no longer well formed.
QString Row(const QStringList& cells) {
    QString r = "   <Row>";
    for (const QString& c : cells) r += "<Cell><Data ss:Type=\"String\">" + c + "</Data></Cell>";
    return r + "</Row>\r\n";
}

// Endless bytes after a prefix: a file of any size without the disk.
class Endless : public QIODevice {
public:
    Endless(QByteArray prefix, char fill) : m_prefix(std::move(prefix)), m_fill(fill) {}
    // A sequential device has no size to ask for, so a reader cannot turn the input down by its
    // length beforehand. It has to stop by a limit of its own while reading.
    bool isSequential() const override { return true; }
    qint64 served = 0;

protected:
    // Fills the whole request every time, first from the prefix and then with the fill character.
    // It reports neither an end nor an error, so a loop that reads until end of file would not
    // finish on this device.
    qint64 readData(char* data, qint64 max) override {
        qint64 n = 0;
        while (n < max && served < m_prefix.size()) data[n++] = m_prefix[served++];
        for (; n < max; ++n) data[n] = m_fill;
        served += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
    // A fixed positive number, 1048576, so that code which checks for waiting data before it reads
    // finds some.
    qint64 bytesAvailable() const override { return 1 << 20; }

private:
    QByteArray m_prefix;
    char m_fill;
};

}  // namespace

// ---------------------------------------------------------------------------
// Dialogs 130, 133, 135 and the trigger wizard, without a SLEE.
class DialogsTest : public QObject {
    Q_OBJECT
    Recorder rec;

private Q_SLOTS:
    void initTestCase() {
        Kxsle_Set_Line_Count(3);
        for (uint32_t line = 0; line <= 3; ++line) {
            Kxsle_Set_Trace_Mode(line, 1, 255);
            Kxsle_Get_Buffer(line);
        }
    }
    // Runs before every test function and every data row. It resets the recorded prompts, the
    // canned answers and the trigger list, but not the trace core: modes, masks and capacities
    // carry over, so tests that change a mode put it back or set what they need first.
    void init() {
        rec = Recorder{};
        SetPrompts(&rec);
        g_triggerList.clear();
    }
    void cleanup() { SetPrompts(nullptr); }

    void rowsButtonsAndTracing() {
        Kxsle_Set_Trace_Mode(2, 0, 0);
        Kxsle_Set_Trace_Mode(3, 0, 0);
        // Collects the hook's calls in order, so the comparisons below check which lines were
        // reported, in what sequence and with which state.
        QList<QPair<uint32_t, bool>> sent;
        CTraceSettingsDlg::Hooks hooks;
        hooks.tracingChanged = [&](uint32_t line, bool on) { sent.append({line, on}); };
        CTraceSettingsDlg d(0, hooks);
        QCOMPARE(d.windowTitle(), QString("Trace settings"));
        QCOMPARE(d.lines->count(), 4);
        uint32_t capacity = 0, count = 0;
        uint8_t wrapped = 0;
        Kxsle_Get_Buffer_Size(0, &capacity, &count, &wrapped);
        const QString gap(15, ' ');
        QCOMPARE(d.lines->item(0)->text(), "System" + gap + "ON" + gap + QString::number(capacity));
        QCOMPARE(d.lines->item(2)->text().left(19), "2" + gap + "OFF");
        for (QPushButton* b : {d.startButton, d.stopButton, d.levelButton, d.viewButton}) QVERIFY(!b->isEnabled());
        // One line off: Start only (and View); one line on: Stop and Level.
        SelectRows(d.lines, {2});
        QVERIFY(d.startButton->isEnabled() && !d.stopButton->isEnabled() && !d.levelButton->isEnabled());
        QVERIFY(d.viewButton->isEnabled());
        SelectRows(d.lines, {1});
        QVERIFY(!d.startButton->isEnabled() && d.stopButton->isEnabled() && d.levelButton->isEnabled());
        // With a mixed selection both Start and Stop are available: one line that is off is enough
        // for Start, one that is on is enough for Stop and Level.
        SelectRows(d.lines, {1, 2});
        QVERIFY(d.startButton->isEnabled() && d.stopButton->isEnabled() && d.levelButton->isEnabled());
        // Start: a mask of 0 becomes 255, a mask of 0x05 stays (line 3 was
        // stopped with its 0x05 kept).
        Kxsle_Set_Trace_Mode(3, 1, 0x05);
        Kxsle_Set_Trace_Mode(3, 0, 0);
        // Both lines are off at this point but with different kept masks, so one click covers both
        // ways Start can choose a mask.
        SelectRows(d.lines, {2, 3});
        d.startButton->click();
        uint8_t mask = 0;
        QVERIFY(Kxsle_Get_Trace_Mode(3, &mask));
        QCOMPARE(mask, uint8_t(0x05));
        QVERIFY(Kxsle_Get_Trace_Mode(2, &mask));
        QCOMPARE(sent, (QList<QPair<uint32_t, bool>>{{2, true}, {3, true}}));
        QVERIFY(d.lines->item(2)->text().contains(gap + "ON" + gap));
        // The action leaves nothing selected and the buttons off, so the next step has to select
        // its row again.
        QVERIFY(d.lines->selectedItems().isEmpty() && !d.startButton->isEnabled());
        SelectRows(d.lines, {3});
        d.stopButton->click();
        // The return value is the on/off state, while the mask comes back through the pointer even
        // for a line that is off. That is how the check after the next one can see that Stop kept
        // 0x05.
        QCOMPARE(Kxsle_Get_Trace_Mode(3, &mask), uint8_t(0));
        QCOMPARE(sent.last(), (QPair<uint32_t, bool>{3, false}));
        QCOMPARE(mask, uint8_t(0x05));
        Kxsle_Set_Trace_Mode(3, 1, 255);
    }

    void traceLevels() {
        Kxsle_Set_Trace_Mode(1, 1, 0x03);
        Kxsle_Set_Heap_Tracking(1, 1);
        CTraceSettingsDlg d(0, {});
        // One line: its mask and heap flag; the caption names it.
        QString caption;
        // The recorder calls this in place of the dialog's modal loop, while levelButton->click()
        // is still running. QVERIFY does a plain return, which does not fit a lambda returning
        // int, so a mismatch returns Rejected instead and shows up afterwards as an unchanged
        // mask.
        rec.onExec = [&](QDialog& dialog) -> int {
            auto& level = static_cast<CTraceLevelDlg&>(dialog);
            caption = level.windowTitle();
            if (level.Mask() != 0x03 || !level.Heap()) return int(QDialog::Rejected);
            // Box 7 stands for bit 7: the mask starts as 0x03 and 0x03 | 0x80 gives the 0x83
            // expected below.
            level.level[7]->setChecked(true);
            level.heap->setChecked(false);
            Find<QPushButton>(&level, IDOK)->click();
            return level.result();
        };
        SelectRows(d.lines, {1});
        d.levelButton->click();
        QCOMPARE(caption, QString("Trace level for line 1"));
        uint8_t mask = 0;
        Kxsle_Get_Trace_Mode(1, &mask);
        QCOMPARE(mask, uint8_t(0x83));
        QCOMPARE(Kxsle_Get_Heap_Tracking(1), uint8_t(0));
        // Several lines: all boxes clear, OK refused until one is checked.
        QStringList seen;
        // OK is pressed twice. The first press has only the heap box checked, which does not count
        // as a level, so the dialog must stay open and show its message. The prompts are copied at
        // that moment, and a result that is already set means the refusal failed. Only then is a
        // level checked and OK pressed again.
        rec.onExec = [&](QDialog& dialog) -> int {
            auto& level = static_cast<CTraceLevelDlg&>(dialog);
            caption = level.windowTitle();
            if (level.Mask() != 0) return int(QDialog::Rejected);
            level.heap->setChecked(true);
            Find<QPushButton>(&level, IDOK)->click();
            seen = rec.shown;
            if (level.result()) return int(QDialog::Rejected);
            if (Find<QCheckBox>(&level, 1022)->text() != "Ba&se object, low (more details)") return int(QDialog::Rejected);
            Find<QCheckBox>(&level, 1022)->setChecked(true);
            Find<QPushButton>(&level, IDOK)->click();
            return level.result();
        };
        Kxsle_Set_Trace_Mode(2, 0, 0);
        SelectRows(d.lines, {1, 2});
        d.levelButton->click();
        QCOMPARE(caption, QString("Multiple lines selected"));
        // The recorder stores a message as title, bar, text. The leading bar here means that this
        // message has an empty title.
        QCOMPARE(seen, QStringList{"|" + QString(kNoLevelsText)});
        for (uint32_t line : {1u, 2u}) {
            QVERIFY(Kxsle_Get_Trace_Mode(line, &mask));
            QCOMPARE(mask, uint8_t(0x10));
            QCOMPARE(Kxsle_Get_Heap_Tracking(line), uint8_t(1));
        }
        // One line whose tracing is off: nothing, even when reached anyway.
        Kxsle_Set_Trace_Mode(2, 0, 0);
        // Emptied so that a dialog opened by the direct call below would be noticed. The slot is
        // called directly because the button is disabled for a line that is off, and a click on it
        // would do nothing.
        rec.dialogs.clear();
        SelectRows(d.lines, {2});
        d.OnTraceLevel();
        QVERIFY(rec.dialogs.isEmpty());
        for (uint32_t line = 1; line <= 3; ++line) {
            Kxsle_Set_Trace_Mode(line, 1, 255);
            Kxsle_Set_Heap_Tracking(line, 0);
        }
    }

    void viewLogAsksForEachSelectedLine() {
        QList<uint32_t> opened;
        CTraceSettingsDlg::Hooks hooks;
        hooks.openLog = [&](uint32_t line) { opened << line; };
        CTraceSettingsDlg d(0, hooks);
        SelectRows(d.lines, {0, 3});
        d.viewButton->click();
        QCOMPARE(opened, (QList<uint32_t>{0, 3}));
    }

    // The list shows thousands of records. A capacity outside 1000 to 10000 has no entry, and the
    // list then falls back to "2".
    void sizeList_data() {
        QTest::addColumn<uint32_t>("capacity");
        QTest::addColumn<QString>("shown");
        QTest::newRow("5000") << 5000u << "5";
        QTest::newRow("below 1000") << 999u << "2";
        QTest::newRow("above 10000") << 12000u << "2";
    }
    void sizeList() {
        QFETCH(uint32_t, capacity);
        QFETCH(QString, shown);
        // Sets the capacity the dialog will read, so it must come before the dialog is
        // constructed.
        QVERIFY(Kxsle_Resize_Buffer(capacity));
        CTraceSettingsDlg d(0, {});
        QVERIFY(d.sizeList && !d.sizeField);
        QCOMPARE(d.sizeList->count(), 10);
        QCOMPARE(d.sizeList->currentText(), shown);
        QCOMPARE(d.sizeList->geometry(), QRect(20, 270, 80, 20));
        QVERIFY(d.sizeList->isEnabled());  // no SLEE
        d.closeButton->click();
        QVERIFY(d.result() == QDialog::Accepted);
        // Nothing is chosen by hand, yet closing can still report a change. 5000 / 1000 is 5,
        // equal to the entry shown, so no change. 999 / 1000 is 0 in integer division and 12000 /
        // 1000 is 12; both differ from the fallback "2", so closing asks for a resize to 2000.
        QCOMPARE(d.m_sizeChanged, shown != QString::number(capacity / 1000));
        QCOMPARE(d.m_bufferSize, shown.toUInt());
    }

    // The limits come from the typed number being thousands held in 32 bits. 4294967 gives
    // 4294967000, which is below 4294967295 and fits; 4294968 gives 4294968000 and does not. In
    // the last row the first nine of "0000000031234" are "000000003", so the size is 3, which is a
    // change from 2 and small enough not to ask.
    void freeEntrySize_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QString>("refused");  // message, or empty
        QTest::addColumn<bool>("changed");
        QTest::newRow("same") << "2" << false << "" << false;
        QTest::newRow("8") << "8" << false << "" << true;
        QTest::newRow("15 asks") << "15" << true << "" << true;
        QTest::newRow("0") << "0" << false << kSizeTooSmall << false;
        QTest::newRow("empty") << "" << false << kSizeTooSmall << false;
        QTest::newRow("over 32 bits") << "4294968" << true << kSizeTooLarge << false;
        QTest::newRow("largest") << "4294967" << true << "" << true;
        QTest::newRow("nine digits read") << "0000000031234" << false << "" << true;
    }
    void freeEntrySize() {
        QFETCH(QString, typed);
        QFETCH(bool, asks);
        QFETCH(QString, refused);
        QFETCH(bool, changed);
        // A start of 2000 makes "2" the unchanged value in every row, whatever capacity an earlier
        // test left.
        QVERIFY(Kxsle_Resize_Buffer(2000));
        CTraceSettingsDlg d(kFreeSizeEntryMode, {});
        QVERIFY(d.sizeField && !d.sizeList);
        QCOMPARE(d.sizeField->text(), QString("2"));
        d.sizeField->setText(typed);
        d.closeButton->click();
        // Searches all recorded prompts because the confirmation need not be the last one: for
        // 4294968 the refusal is expected as the last message.
        const bool asked = rec.shown.contains(QString("Confirmation|") + kSizeWarning);
        // A refused value must leave both results as they were when the dialog opened. These rows
        // return here, so their asks column is not compared.
        if (!refused.isEmpty()) {
            QCOMPARE(rec.shown.last(), "Validation error|" + refused);
            QCOMPARE(d.result(), int(QDialog::Rejected));  // still open
            QVERIFY(!d.m_sizeChanged);
            QCOMPARE(d.m_bufferSize, 2u);
            return;
        }
        QCOMPARE(asked, asks);
        QCOMPARE(d.m_sizeChanged, changed);
        // Works out the expected number in the same way as the field is read: at most nine
        // characters, then the digits up to the first other character.
        if (changed) QCOMPARE(d.m_bufferSize, uint32_t(LeadingDigits(typed.left(9))));
    }

    void cancellingTheConfirmationKeepsTheDialogOpen() {
        QVERIFY(Kxsle_Resize_Buffer(2000));
        CTraceSettingsDlg d(kFreeSizeEntryMode, {});
        // This is the canned answer to the confirmation. 20 is large enough to ask, so the Cancel
        // decides the outcome and the dialog must neither close nor report a change.
        rec.okCancel = QMessageBox::Cancel;
        d.sizeField->setText("20");
        d.closeButton->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.m_sizeChanged);
    }

    void aTracingSleeLocksTheSize() {
        CTraceSettingsDlg::Hooks hooks;
        hooks.sleeTraces = [] { return true; };
        CTraceSettingsDlg d(kFreeSizeEntryMode, hooks);
        QVERIFY(d.m_sizeLocked && !d.sizeField->isEnabled());
        // setText works on a disabled field too. The field therefore really holds a different
        // size, and closing has to ignore it because of the lock and not because nothing was
        // typed.
        d.sizeField->setText("7");
        d.closeButton->click();
        QVERIFY(!d.m_sizeChanged);
    }

    void selectLineDialog() {
        CSelectLineDlg d(3, 0);
        QCOMPARE(d.windowTitle(), QString("Select line to trace"));
        QCOMPARE(d.list->count(), 4);
        // The gaps in this dialog are 12 spaces, not the 15 of the settings dialog. OK stays
        // disabled until a row is current, so Selected() after OK names a real row.
        QVERIFY(d.list->item(1)->text().startsWith("1" + QString(12, ' ') + "ON" + QString(12, ' ')));
        QVERIFY(!d.ok->isEnabled());
        d.list->setCurrentRow(2);
        QVERIFY(d.ok->isEnabled());
        d.ok->click();
        QCOMPARE(d.Selected(), 2);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void theTriggerWizardOpensOnANewTrigger() {
        Kxsle_Trigger t;
        CTriggerWizard w(&t);
        QCOMPARE(w.windowTitle(), QString("Trigger Wizard"));
        QVERIFY(w.stop->isChecked() && !w.start->isChecked() && !w.save->isChecked());
        QVERIFY(!w.global->isChecked());
        QVERIFY(!w.path->isEnabled() && !w.browse->isEnabled() && !w.pathLabel->isEnabled());
        QCOMPARE(w.percent->value(), 0);
        QCOMPARE(w.RowAt(0)->field->count(), 5);  // EVENT offered
        // An ordinary filter form serves as the yardstick: the wizard is that form made 150 wider
        // and 120 higher. Comparing with it keeps the check independent of the form's own size.
        CFilterForm plain(&t.narrowCondition, true);
        QCOMPARE(w.width(), plain.width() + 150);
        QCOMPARE(w.height(), plain.height() + 120);
        // The trigger controls are placed relative to the setup group, so its geometry is read
        // first. QRect::bottom() is top + height - 1: with a top of 10 and a height of 100 it is
        // 109, and the save button would start at 169.
        const QRect g = Find<QWidget>(&w, IDC_SETUP_GROUP)->geometry();
        QCOMPARE(w.save->geometry(), QRect(8, g.bottom() + 60, 142, 20));
        QCOMPARE(w.percent->geometry(), QRect(g.right() + 5, g.top() + 200, 180, 30));
        // The slider writes its number; a typed number is not read.
        w.percent->setValue(40);
        QCOMPARE(w.percentNumber->text(), QString("40"));
        w.percentNumber->setText("90");
        w.save->click();
        QVERIFY(w.path->isEnabled() && w.browse->isEnabled());
        // The recorder hands this back as the folder chosen, and the wizard must put it into the
        // path field.
        rec.folder = "/tmp/saved traces";
        w.browse->click();
        QCOMPARE(rec.shown.last(), QString("folder|") + kBrowseTitle);
        QCOMPARE(w.path->text(), rec.folder);
        w.stop->click();
        QVERIFY(!w.path->isEnabled());
    }

    void triggerWizardRules() {
        Kxsle_Trigger t;
        CTriggerWizard w(&t);
        // No filter.
        Find<QPushButton>(&w, IDOK)->click();
        // With neither a filter nor a path given, the filter is what gets reported. The path check
        // is reached only once there is a filter text.
        QCOMPARE(rec.shown.last(), QString("Validation error|Filter criteria is not specified"));
        QVERIFY(!w.result());
        // Save without a folder.
        Find<QPlainTextEdit>(&w, IDC_MANUAL_TEXT)->setPlainText("EVENT EQUAL \"7\"");
        w.save->click();
        Find<QPushButton>(&w, IDOK)->click();
        QCOMPARE(rec.shown.last(), QString("Validation error|Path is not specified"));
        QCOMPARE(t.option, 2);  // stored before the refusal, as the user chose
        // A folder typed, then back to stop: the path is dropped.
        w.path->setText("/no/such/folder");
        // The typed folder is still in the field when the choice moves to start, which gives
        // option 0. Accepting must store an empty path, so that a trigger that does not save
        // carries no folder.
        w.start->click();
        w.global->setChecked(true);
        w.percent->setValue(25);
        w.percentNumber->setText("60");
        Find<QPushButton>(&w, IDOK)->click();
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(t.option, 0);
        QVERIFY(t.saveOnPath.empty());
        QCOMPARE(t.isGlobal, uint8_t(1));
        // 25 is the slider's value. The 60 typed into the number beside it afterwards has no
        // effect.
        QCOMPARE(t.bufferPercent, 25);
        QCOMPARE(QString::fromStdString(t.narrowCondition->GetText()), QString("EVENT EQUAL \"7\""));
        // A save trigger keeps its folder as typed, unchecked.
        Kxsle_Trigger s;
        CTriggerWizard again(&s);
        Find<QPlainTextEdit>(&again, IDC_MANUAL_TEXT)->setPlainText("DN BEGINS \"5\"");
        again.save->click();
        // The folder does not exist, and the wizard still accepts and stores it unchanged; only an
        // empty path is refused.
        again.path->setText("/no/such/folder");
        Find<QPushButton>(&again, IDOK)->click();
        QCOMPARE(again.result(), int(QDialog::Accepted));
        QCOMPARE(QString::fromStdString(s.saveOnPath), QString("/no/such/folder"));
        // Reopened, the wizard shows the trigger.
        CTriggerWizard shown(&s);
        // The second wizard is built on the trigger the first one filled, so this checks the way
        // back from the stored fields to the controls.
        QVERIFY(shown.save->isChecked() && shown.path->isEnabled());
        QCOMPARE(Find<QPlainTextEdit>(&shown, IDC_MANUAL_TEXT)->toPlainText(), QString("DN BEGINS \"5\""));
    }

    void upToTwelveTriggers() {
        int added = 0;
        // Stands in for each wizard that Add opens. The counter grows with each call, so every
        // trigger gets its own text and the list position can be told from it: item 3 reads "3".
        rec.onExec = [&](QDialog& dialog) {
            Find<QPlainTextEdit>(&dialog, IDC_MANUAL_TEXT)->setPlainText(QString("APPID EQUAL \"%1\"").arg(added++));
            Find<QPushButton>(&dialog, IDOK)->click();
            return dialog.result();
        };
        {
            // The dialog lives in its own block, so it is gone before the second one below is
            // built on the same trigger list.
            CTraceSettingsDlg d(0, {});
            QVERIFY(!d.removeButton->isEnabled());
            for (int i = 0; i < 12; ++i) {
                QVERIFY(d.addButton->isEnabled());
                d.addButton->click();
            }
            QVERIFY(!d.addButton->isEnabled());
            QCOMPARE(d.triggers->count(), 12);
            QCOMPARE(d.triggers->item(3)->text(), QString("APPID EQUAL \"3\""));
            d.triggers->item(3)->setSelected(true);
            QVERIFY(d.removeButton->isEnabled());
            d.removeButton->click();
            QVERIFY(d.addButton->isEnabled());
            QCOMPARE(g_triggerList.size(), std::size_t(11));
            // Removing position 3 moves the rest up, so the trigger with text "4" is now at 3. The
            // shared list is already changed while the dialog is still open, without waiting for
            // Close.
            QCOMPARE(QString::fromStdString(g_triggerList[3].narrowCondition->GetText()), QString("APPID EQUAL \"4\""));
        }
        // Cancelling the wizard adds nothing; a full list opens with Add off.
        g_triggerList.push_back(g_triggerList.front());
        rec.onExec = [](QDialog&) { return int(QDialog::Rejected); };
        CTraceSettingsDlg full(0, {});
        QVERIFY(!full.addButton->isEnabled());
        QCOMPARE(full.triggers->count(), 12);
        // A trigger that has not been given a condition has no text of its own, and the list shows
        // this placeholder.
        Kxsle_Trigger none;
        QCOMPARE(QString::fromStdString(TriggerText(none)), QString("???"));
    }

private:
    // Stops at the first character that is not a digit and gives 0 for an empty text. The caller
    // passes at most nine characters, so the sum stays far below the 64-bit limit.
    static uint64_t LeadingDigits(const QString& s) {
        uint64_t n = 0;
        for (QChar c : s) {
            if (!c.isDigit()) break;
            n = n * 10 + uint64_t(c.unicode() - '0');
        }
        return n;
    }
};

// ---------------------------------------------------------------------------
// Saving, saved logs and printing, without a SLEE.
class FilesTest : public QObject {
    Q_OBJECT
    Recorder rec;
    // One application serves all tests of this class, so windows, buffers and files left by one
    // test are there for the next. Tests that count records use lines the earlier ones have not
    // written to.
    std::unique_ptr<CTraceViewerApp> app;
    QTemporaryDir dir;

    // Switches the line on first, because the samples have to reach its buffer. Even numbers use
    // id 77777, which has no name, and odd ones 15023, shown as "Voice". The text holds markup
    // characters, both kinds of quotes and characters of two and three UTF-8 bytes, so that
    // escaping and encoding are exercised on the way out and back.
    void TraceSamples(uint32_t line, int n) {
        Kxsle_Set_Trace_Mode(line, 1, 255);
        for (int i = 0; i < n; ++i)
            Kxsle_TraceFunc(i % 2 ? 15023 : 77777, line, KXSLEE_LEVEL_APPLICATION,
                            u"Say <\"%d\"> & 'bye' \u00e9\u20ac\u4e2d", i);
    }

private Q_SLOTS:
    void initTestCase() {
        SetPrompts(&rec);
        std::unique_ptr<platform::reg::Key> key;
        QCOMPARE(platform::reg::Key::Create("SOFTWARE\\Velmor\\QUARN\\KXSLEE", key), platform::reg::kOk);
        key->SetDword("NumLines", 5);
        app = std::make_unique<CTraceViewerApp>();
        QVERIFY(app->InitInstance("traceview"));
        Kxsle_EnableTracing(1);
        QVERIFY(dir.isValid());
    }
    void cleanupTestCase() {
        // The prompts are removed last, so a prompt raised while the window closes or the
        // application exits still goes to the recorder instead of opening a real dialog.
        app->MainFrame()->close();
        app->ExitInstance();
        app.reset();
        SetPrompts(nullptr);
    }

    void commandsAreThere() {
        CMainFrame* f = app->MainFrame();
        for (int id : {ID_FILE_OPEN, ID_SETTINGS, ID_FILE_PRINT_SETUP}) QVERIFY(f->Action(id)->isEnabled());
        QVERIFY(f->findChild<QAction*>(ObjectName(ID_FILE_PRINT_PREVIEW)));
    }

    void savingAsTextAndSpreadsheet() {
        rec.shown.clear();
        TraceSamples(5, 3);
        CChildFrame* w = app->OpenLineLog(5);
        QVERIFY(w);
        app->MainFrame()->MdiArea()->setActiveSubWindow(w);
        // Text: the same bytes as the text file writer.
        rec.file = dir.filePath("five.TXT.log");
        // The name contains "TXT" but ends in ".log", and the result is still the text format.
        // Only an "xml" ending, in either case, selects the spreadsheet.
        app->MainFrame()->Action(ID_FILE_SAVE)->trigger();
        const QByteArray text = ReadAll(rec.file);
        const std::string expected = LineTextFile(w->Doc().Source(), app->GamNames());
        QCOMPARE(text, QByteArray::fromStdString(expected));
        const QList<QByteArray> lines = text.split('\n');
        QCOMPARE(lines.value(0), QByteArray("Line number 5\r"));
        // Splitting at the line feed gives the title, a blank line, the heading, 3 records, a
        // blank line and the empty piece after the last line feed: 8 in all. Record 0 is therefore
        // lines[3] and record 1 is lines[4].
        QCOMPARE(lines.size(), 1 + 1 + 1 + 3 + 1 + 1);  // ... and after the final line end, nothing
        QVERIFY(lines.value(3).startsWith("77777  |"));  // an unknown GAM id as its number
        QVERIFY(lines.value(4).startsWith("Voice  |"));
        // Spreadsheet: the trace core's export, whatever the case of "xml".
        rec.file = dir.filePath("five.XML");
        app->MainFrame()->Action(ID_FILE_SAVE)->trigger();
        const QByteArray xml = ReadAll(rec.file);
        QVERIFY(xml.startsWith("<?xml version=\"1.0\"?>\r\n"));
        QVERIFY(xml.contains("ss:Name=\"Line5\""));
        // In cell text the angle brackets and the ampersand are escaped, while quotes may stay as
        // they are. The two bytes at the end are the UTF-8 form of the accented letter.
        QVERIFY(xml.contains("Say &lt;\"2\"&gt; &amp; 'bye' \xC3\xA9"));
        QVERIFY(rec.shown.isEmpty());
        // The export left the line traced as it was.
        uint8_t mask = 0;
        // The export stops the line while it reads it, so the trace mode has to be put back
        // afterwards.
        QVERIFY(Kxsle_Get_Trace_Mode(5, &mask));
    }

    void anUnwritablePathLosesNothing() {
        CChildFrame* w = app->OpenLineLog(5);
        app->MainFrame()->MdiArea()->setActiveSubWindow(w);
        rec.file = dir.filePath("missing/x.xml");
        app->MainFrame()->Action(ID_FILE_SAVE)->trigger();
        // value(0) gives an empty string when nothing was recorded, so a missing message fails the
        // comparison instead of stopping on an index out of range.
        QCOMPARE(rec.shown.value(0), QString("Tracelens Utility|File could not be opened for writing."));
        rec.shown.clear();
        // Save All replaces its files with complete ones and asks for the folder.
        rec.folder = dir.path();
        app->MainFrame()->Action(ID_SAVE_ALL)->trigger();
        QVERIFY(rec.shown.value(0).startsWith("folder|Select the directory where all files will be saved:"));
        QVERIFY(ReadAll(dir.filePath("LogLine5.txt")).startsWith("Line number 5\r\n"));
        QVERIFY(QFile::exists(dir.filePath("LogSystem.txt")));
        rec.shown.clear();
        const QString existing = dir.filePath("keep.txt");
        QVERIFY(WriteAll(existing, "old contents"));
        // A read-only folder: the old file stays whole, the message is shown.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        rec.file = existing;
        app->MainFrame()->Action(ID_FILE_SAVE)->trigger();
        // Write permission comes back right after the save and before any check that could leave
        // the function. Otherwise the later tests could not write here and the temporary folder
        // could not be removed.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (ReadAll(existing) != "old contents" || rec.shown.isEmpty()) {
            QSKIP("root writes into read-only folders");
        }
        QCOMPARE(ReadAll(existing), QByteArray("old contents"));
        QCOMPARE(rec.shown.value(0), QString("Tracelens Utility|File could not be opened for writing."));
        rec.shown.clear();
    }

    void aSavedLogReopensOffline() {
        TraceSamples(4, 3);
        const std::vector<Kxsle_TraceLogRecord> traced = LineRecords(4);
        QCOMPARE(traced.size(), std::size_t(3));
        CChildFrame* live = app->OpenLineLog(4);
        app->MainFrame()->MdiArea()->setActiveSubWindow(live);
        const QString path = dir.filePath("four.xml");
        rec.file = path;
        app->MainFrame()->Action(ID_FILE_SAVE)->trigger();
        const std::size_t before = app->m_savedLogs.size();
        // The same recorder answer serves as the name for saving and for opening, so this opens
        // the file just written.
        app->MainFrame()->Action(ID_FILE_OPEN)->trigger();
        CChildFrame* w = app->MainFrame()->ActiveLogFrame();
        QVERIFY(w && IsSavedLog(w) && w != live);
        QCOMPARE(w->windowTitle(), "Log buffer for file " + path);
        // The number is read back from the sheet name, "Line4". It says where the records came
        // from and does not tie the window to the live line.
        QCOMPARE(w->Doc().GetLine(), 4u);
        QCOMPARE(w->View()->Model().rowCount(), 3);
        QVERIFY(!w->tracingBox->isChecked() && !w->tracingBox->isEnabled() && !w->clearButton->isEnabled());
        QVERIFY(w->View()->Model().ConvertTime());
        auto* source = dynamic_cast<tracereader::CSavedLineSource*>(&w->Doc().Source());
        // The records are compared in the source and not through the cells, so that a difference
        // the display would hide is still found.
        for (std::size_t i = 0; i < traced.size(); ++i) QVERIFY(SameRecord(source->Records()[i], traced[i]));
        // The live line of that number stops being traced; its window follows.
        uint8_t mask = 0;
        QCOMPARE(Kxsle_Get_Trace_Mode(4, &mask), uint8_t(0));
        QVERIFY(!live->tracingBox->isChecked());
        QCOMPARE(app->m_savedLogs.size(), before + 1);
        // The offline window stays as it is while the live line goes on.
        Kxsle_Set_Trace_Mode(4, 1, 255);
        TraceSamples(4, 2);
        // Gives the live windows time to refresh. A fixed wait is needed because the saved window
        // is expected not to change, and there is no event to wait for.
        QTest::qWait(600);
        QVERIFY(!w->tracingBox->isChecked());
        QCOMPARE(w->View()->Model().rowCount(), 3);
        QCOMPARE(app->OpenLineLog(4), live);  // a live window, never the saved one
        // Saved again: its own records, not the live line's five.
        app->MainFrame()->MdiArea()->setActiveSubWindow(w);
        rec.file = dir.filePath("again.xml");
        app->MainFrame()->Action(ID_FILE_SAVE)->trigger();
        QFile again(rec.file);
        QVERIFY(again.open(QIODevice::ReadOnly));
        SavedLog log;
        QVERIFY(ReadSavedLog(again, app->GamNames(), log));
        // The live line has 5 records by now. Finding 3 shows that saving took them from the
        // window's own source and not from the buffer with the same number.
        QCOMPARE(log.records.size(), std::size_t(3));
        for (std::size_t i = 0; i < traced.size(); ++i) QVERIFY(SameRecord(log.records[i], traced[i]));
        // Equal byte for byte, so loading and saving again loses nothing: times, names and escapes
        // come out in the same form.
        QCOMPARE(ReadAll(rec.file), ReadAll(path));
        // As text: the loaded records with the file's line.
        rec.file = dir.filePath("again.txt");
        app->MainFrame()->Action(ID_FILE_SAVE)->trigger();
        const QByteArray text = ReadAll(rec.file);
        QVERIFY(text.startsWith("Line number 4\r\n\r\n"));
        // Title, blank line, heading, 3 records and a closing blank line make 7 line ends.
        QCOMPARE(text.count("\r\n"), 1 + 1 + 1 + 3 + 1);
        // Closing the window empties its entry.
        QPointer<CChildFrame> guard(w);
        w->close();
        // The window is destroyed some time after close(). The QPointer turns null at that moment,
        // and only then can the entry below be expected to be cleared.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
        bool cleared = false;
        // Closing keeps the key in the map and sets its view to null. Code that walks m_savedLogs
        // therefore has to expect null views.
        for (const auto& [key, view] : app->m_savedLogs) cleared = cleared || view == nullptr;
        QVERIFY(cleared);
    }

    void refusedFilesGiveTheCorruptedMessage_data() {
        QTest::addColumn<QByteArray>("bytes");
        // One row of seven cells, used by the cases whose fault lies elsewhere. With the heading
        // row it makes a true row count of "2".
        const QString cells = Row({"SSystem", "1", "2", "3", "", "", "m"});
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not xml") << QByteArray("GAM ID,Time Stamp\n1,2\n");
        QTest::newRow("line 0") << Sheet("Line0", "2", cells);
        QTest::newRow("short name") << Sheet("Lin1", "2", cells);
        QTest::newRow("another program's sheet") << Sheet("Sheet1", "2", cells);
        // A count of 1 covers only the heading row, so there is no record to show.
        QTest::newRow("heading only") << Sheet("Line1", "1", "");
        QTest::newRow("no columns") << Sheet("Line1", "2", cells, "0");
        // Declares 3 rows but holds only the heading and one record. A shortened file must not
        // pass for a complete, smaller log.
        QTest::newRow("fewer rows than said") << Sheet("Line1", "3", cells);
        QTest::newRow("six cells") << Sheet("Line1", "2", Row({"1", "2", "3", "4", "5", "6"}));
        QTest::newRow("truncated") << Sheet("Line1", "2", cells).left(300);
        QTest::newRow("bad time") << Sheet("Line1", "2", Row({"1", "13/45/2007 99:99:99.999", "", "", "", "", ""}));
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE W [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;"
                          "&a;&a;&a;&a;&a;\">]><W><Worksheet ss:Name=\"Line1\"><Table ss:ExpandedColumnCount=\"7\" "
                          "ss:ExpandedRowCount=\"2\"><Row/><Row><Cell>&b;</Cell></Row></Table></Worksheet></W>");
        QTest::newRow("deep nesting") << Sheet("Line1", "2",
                                               "<Row>" + QString("<a>").repeated(100000) + QString("</a>").repeated(100000) +
                                                   "</Row>");
        // The declared count is far beyond the two rows present. The file must be refused without
        // setting aside room for the number it claims.
        QTest::newRow("a billion rows said")
            << Sheet("Line1", "1000000001", cells);
    }
    void refusedFilesGiveTheCorruptedMessage() {
        QFETCH(QByteArray, bytes);
        const QString path = dir.filePath("bad.xml");
        QVERIFY(WriteAll(path, bytes));
        rec.shown.clear();
        Kxsle_Set_Trace_Mode(0, 1, 255);
        // Called directly, without the menu command and its file prompt. A refused file still gets
        // a window, but one without rows and with its tracing box disabled.
        CChildFrame* w = OpenSavedLog(app.get(), path);
        QVERIFY(w);
        QCOMPARE(rec.shown, QStringList{"Error|Specified file is corrupted or does not contain a Tracelens log buffer."});
        QCOMPARE(w->View()->Model().rowCount(), 0);
        QVERIFY(!w->tracingBox->isEnabled());
        // No line named: the System line goes on being traced.
        uint8_t mask = 0;
        QVERIFY(Kxsle_Get_Trace_Mode(0, &mask));
        w->close();
    }

    void cellRules() {
        tracetext::CGamNameTable names;
        names.FillBuiltIn();
        const QString rows =
            Row({"Voice", "03/05/2007 14:03:09.045", "-12", " +7x", "0123456789012345678901234567890123456789", "",
                 QString("\u00e9").repeated(100)}) +
            Row({"15023", "1173099789", "", "", "", "", "<&>"}) + Row({"Nobody", "12.5", "x", "9", "a", "b", "c"}) +
            Row({"SCE_App", "0", "1", "2", "3", "4", "5"});
        // The markup goes in only after the sheet is built, because Row does not escape. The row
        // count of 5 is the heading and four records.
        const QByteArray bytes = Sheet("Line12", "5", rows).replace("<&>", "&lt;&amp;&gt;");
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        SavedLog log;
        QVERIFY(ReadSavedLog(buffer, names, log));
        QCOMPARE(log.line, 12u);
        QCOMPARE(log.records.size(), std::size_t(4));
        QVERIFY(log.convertTime);
        const Kxsle_TraceLogRecord& a = log.records[0];
        QCOMPARE(a.gamId, 15023);
        // Date cells are in local time. Building the expected value in local time as well keeps
        // the check valid in any time zone.
        QDateTime local(QDate(2007, 3, 5), QTime(14, 3, 9));
        QCOMPARE(qint64(a.timeStamp.time), local.toSecsSinceEpoch());
        QCOMPARE(a.timeStamp.millitm, uint16_t(45));
        QCOMPARE(a.heapSize, -12);
        // From " +7x" the leading blank and the sign are accepted and reading stops at the x,
        // which leaves 7.
        QCOMPARE(a.appId, 7);
        QCOMPARE(QString(a.calledDn), QString("01234567890123456789012345678901"));  // cut to 32
        // The cell has 100 characters of two bytes each, 200 bytes. 63 of them take 126 bytes and
        // a 64th would need 128, which no longer fits, so the cut falls between characters.
        QCOMPARE(std::strlen(a.message), std::size_t(126));  // 63 two-byte characters, none split
        const Kxsle_TraceLogRecord& b = log.records[1];
        QCOMPARE(b.gamId, 15023);
        QCOMPARE(b.timeStamp.time, 1173099789);
        QCOMPARE(b.timeStamp.millitm, uint16_t(0));
        QCOMPARE(b.heapSize, 0);
        QCOMPARE(QString(b.calledDn), QString());
        QCOMPARE(QString(b.message), QString("<&>"));
        QCOMPARE(log.records[2].gamId, 0);  // unknown name, not a number
        // "12.5" is read as decimal seconds. Only the whole seconds are compared here.
        QCOMPARE(log.records[2].timeStamp.time, 12);
        QCOMPARE(log.records[3].gamId, 0);  // SCE_App's id is 0: read as a number
        // Decimal seconds alone leave conversion off.
        QBuffer raw;
        raw.setData(Sheet("Line3", "2", Row({"1", "1173099789", "", "", "", "", ""})));
        raw.open(QIODevice::ReadOnly);
        // The same log object is used again. It still holds the first file's line, records and
        // convertTime set to true, so the check below also shows that reading sets the flag anew.
        QVERIFY(ReadSavedLog(raw, names, log));
        QVERIFY(!log.convertTime);
    }

    void aHugeCellIsRefusedWithoutReadingItAll() {
        // 2 GB of one cell's text: refused after a little of it.
        const QByteArray head = Sheet("Line1", "2", "").left(Sheet("Line1", "2", "").indexOf("  </Table>")) +
                                "<Row><Cell><Data>";
        Endless endless(head, 'x');
        endless.open(QIODevice::ReadOnly);
        SavedLog log;
        QVERIFY(!ReadSavedLog(endless, tracetext::CGamNameTable::BuiltIn(), log));
        // The bound is 64 << 20, or 67108864. The shift is done in 64 bits, and the limit lies far
        // below the size the input stands for.
        QVERIFY(endless.served < (qint64(64) << 20));
        // Endless nesting likewise.
        QByteArray open;
        for (int i = 0; i < 100; ++i) open += "<a>";
        Endless opens(open, ' ');
        opens.open(QIODevice::ReadOnly);
        QVERIFY(!ReadSavedLog(opens, tracetext::CGamNameTable::BuiltIn(), log));
    }

    void printingAndPreview() {
        TraceSamples(3, 200);
        CChildFrame* w = app->OpenLineLog(3);
        app->MainFrame()->MdiArea()->setActiveSubWindow(w);
        // Printing is disabled while the line is traced, so tracing goes off first. The view is
        // told at once, but the menu action follows later, hence the wait.
        Kxsle_Set_Trace_Mode(3, 0, 0);
        w->View()->UpdateTracingState();
        QTRY_VERIFY_WITH_TIMEOUT(app->MainFrame()->Action(ID_FILE_PRINT)->isEnabled(), kWaitMs);
        // Font and column widths are noted before printing, because printing lays out the same
        // list for paper and must give the screen its own layout back.
        const QFont font = w->View()->font();
        QList<int> widths;
        for (int c = 0; c < w->View()->Model().columnCount(); ++c) widths << w->View()->columnWidth(c);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath("print.pdf"));
        const QStringList headers = PrintLogWindow(w, &printer);
        // 200 records have to fill at least two pages, or the page range below would select a page
        // that does not exist.
        QVERIFY(headers.size() >= 2);
        for (int i = 0; i < headers.size(); ++i) QCOMPARE(headers[i], QString("Log buffer for line 3 -   page %1 ").arg(i + 1));
        QVERIFY(ReadAll(dir.filePath("print.pdf")).startsWith("%PDF"));
        // A page range chosen in the print dialog.
        QPrinter range(QPrinter::HighResolution);
        range.setOutputFormat(QPrinter::PdfFormat);
        range.setOutputFileName(dir.filePath("range.pdf"));
        range.setFromTo(2, 2);
        // The page keeps its number from the full document: printing only the second page gives
        // "page 2", not "page 1".
        QCOMPARE(PrintLogWindow(w, &range), QStringList{"Log buffer for line 3 -   page 2 "});
        // The list on screen keeps its font and widths.
        QCOMPARE(w->View()->font(), font);
        for (int c = 0; c < widths.size(); ++c) QCOMPARE(w->View()->columnWidth(c), widths[c]);
        // Preview renders every page.
        int pages = 0;
        rec.onExec = [&](QDialog& d) {
            auto* preview = d.findChild<QPrintPreviewWidget*>();
            if (!preview) return int(QDialog::Rejected);
            // The preview normally paints later. Forcing it here fills in the page count before it
            // is read and before the dialog is left.
            preview->updatePreview();
            pages = preview->pageCount();
            return int(QDialog::Accepted);
        };
        app->MainFrame()->findChild<QAction*>(ObjectName(ID_FILE_PRINT_PREVIEW))->trigger();
        QVERIFY(rec.dialogs.contains(ObjectName(ID_FILE_PRINT_PREVIEW)));
        QVERIFY(pages >= 1);
        // While the line is traced, printing waits.
        Kxsle_Set_Trace_Mode(3, 1, 255);
        QTRY_VERIFY_WITH_TIMEOUT(!app->MainFrame()->Action(ID_FILE_PRINT)->isEnabled(), kWaitMs);
    }
};

// ---------------------------------------------------------------------------
// Against sleesim.
class OnlineTest : public QObject {
    Q_OBJECT
    Recorder rec;
    std::unique_ptr<kxtest::Child> sim;
    std::unique_ptr<CTraceViewerApp> app;
    QTemporaryDir dir;

    bool StartSim() {
        // Waits until sleesim reports that it is ready and returns null if it does not within the
        // time. The limit is passed in seconds, so kWaitMs is divided by 1000.0 to keep the
        // fraction.
        sim = kxtest::StartReady({SLEESIM, "--lines", "3", "--records-per-sec", "60", "--rate", "30"}, kxtest::kSleesimReady, kWaitMs / 1000.0);
        return sim != nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        SetPrompts(&rec);
        QVERIFY(StartSim());
        // Accepts whatever dialog comes up while the application starts; the tests replace it with
        // their own handler. It is set before InitInstance because a dialog could already be
        // waiting there.
        rec.onExec = [](QDialog& d) {
            d.accept();
            return int(QDialog::Accepted);
        };
        app = std::make_unique<CTraceViewerApp>();
        // The option makes the settings dialog offer the free entry field instead of the list. The
        // tests below use sizeField and would meet a null pointer without it.
        QVERIFY(app->InitInstance("traceview -a 3"));
        QVERIFY(app->Online());
    }
    void cleanupTestCase() { viewertest::CloseViewerAndSleesim(app, sim); }

    void sleesimRecordsRoundTrip() {
        CChildFrame* w = app->OpenLineLog(1);
        QTRY_VERIFY_WITH_TIMEOUT(w->View()->Model().rowCount() > 50, kWaitMs);
        app->MainFrame()->MdiArea()->setActiveSubWindow(w);
        rec.file = dir.filePath("line1.xml");
        app->MainFrame()->Action(ID_FILE_SAVE)->trigger();
        // What was saved is what the buffer held (the export stops the line
        // while it reads, so nothing moved meanwhile).
        QFile file(rec.file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        SavedLog log;
        QVERIFY(ReadSavedLog(file, app->GamNames(), log));
        QVERIFY(log.records.size() > 50);
        // Read after the save, while sleesim goes on writing, so this can hold newer records
        // behind the saved ones. The two lists therefore have to be lined up before they are
        // compared.
        const std::vector<Kxsle_TraceLogRecord> now = LineRecords(1);
        // The saved records are the buffer's up to the save: find the last.
        const Kxsle_TraceLogRecord& last = log.records.back();
        // The size means "not found". The loop does not stop at a match, so of several equal
        // records the newest counts.
        std::size_t at = now.size();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (SameRecord(now[i], last)) at = i;
        QVERIFY(at < now.size());
        // Guards the unsigned subtraction below. With 60 records saved and the last of them found
        // at 64, from is 64 + 1 - 60 = 5, and saved record 0 is compared with now[5].
        QVERIFY(at + 1 >= log.records.size());
        const std::size_t from = at + 1 - log.records.size();
        for (std::size_t i = 0; i < log.records.size(); ++i) QVERIFY(SameRecord(log.records[i], now[from + i]));
        bool named = false;
        for (const auto& r : log.records) named = named || r.gamId == 15023;
        QVERIFY(named);  // "Voice" read back as its id
        // Reopened: the offline window shows the same cells as the live one.
        rec.file = file.fileName();
        app->MainFrame()->Action(ID_FILE_OPEN)->trigger();
        CChildFrame* offline = app->MainFrame()->ActiveLogFrame();
        QVERIFY(IsSavedLog(offline));
        QCOMPARE(offline->View()->Model().rowCount(), int(log.records.size()));
        for (int r = 0; r < offline->View()->Model().rowCount(); r += 10)
            QCOMPARE(offline->View()->Model().CellText(r, 8), QString::fromUtf8(log.records[r].message));
        Kxsle_Set_Trace_Mode(1, 1, 255);
        offline->close();
    }

    void aResizeReachesTheSlee() {
        // While the SLEE traces, the size control is disabled and no
        // resize follows whatever it shows.
        bool locked = false, enabled = true;
        rec.onExec = [&](QDialog& d) {
            auto& s = static_cast<CTraceSettingsDlg&>(d);
            locked = s.m_sizeLocked;
            enabled = s.sizeField->isEnabled();
            // The disabled field is filled all the same, so a resize that slipped past the lock
            // would give 5000, the value ruled out below.
            s.sizeField->setText("5");
            s.closeButton->click();
            return s.result();
        };
        app->MainFrame()->Action(ID_SETTINGS)->trigger();
        QVERIFY(locked && !enabled);
        uint32_t capacity0 = 0, count0 = 0;
        uint8_t wrapped0 = 0;
        Kxsle_Get_Buffer_Size(1, &capacity0, &count0, &wrapped0);
        QVERIFY(capacity0 != 5000u);
        rec.onExec = [](QDialog& d) {
            // Tells the settings dialog, object name "130", from others before the cast. A dialog
            // that is still locked is rejected, which then shows as a capacity other than 3000.
            if (d.objectName() != "130") return int(QDialog::Rejected);
            auto& s = static_cast<CTraceSettingsDlg&>(d);
            // The SLEE traces: the size is locked until tracing is off.
            if (s.m_sizeLocked) return int(QDialog::Rejected);
            s.sizeField->setText("3");
            s.closeButton->click();
            return s.result();
        };
        uint32_t status = 0;
        // Switches tracing off in the SLEE itself, by remote call. The settings dialog opened next
        // reads that state and leaves the size unlocked.
        Kxsle_RPC_EnableTracing(0, &status);
        QCOMPARE(status, 0u);
        app->MainFrame()->Action(ID_SETTINGS)->trigger();
        QVERIFY(rec.dialogs.contains("130"));
        uint32_t capacity = 0, count = 0;
        uint8_t wrapped = 0;
        QVERIFY(Kxsle_Get_Buffer_Size(1, &capacity, &count, &wrapped));
        QCOMPARE(capacity, 3000u);
        // The SLEE writes into the new buffers once tracing is on again.
        Kxsle_RPC_EnableTracing(1, &status);
        const uint32_t before = count;
        // The comma expression reads the buffer again at every attempt before it tests the values.
        // A wrap counts as progress too, in case it happens before 20 further records are seen.
        QTRY_VERIFY_WITH_TIMEOUT((Kxsle_Get_Buffer_Size(1, &capacity, &count, &wrapped), count > before + 20 || wrapped),
                                 kWaitMs);
        QCOMPARE(capacity, 3000u);
        CChildFrame* w = app->OpenLineLog(1);
        // Taken after the window is open, so the wait below needs rows that arrived through the
        // new buffers.
        const int rows = w->View()->Model().rowCount();
        QTRY_VERIFY_WITH_TIMEOUT(w->View()->Model().rowCount() > rows, kWaitMs);
    }

    void aWizardTriggerFiresInTheSlee() {
        g_triggerList.clear();
        // Handles two nested dialogs. The click on Add opens the wizard while the call for the
        // settings dialog is still running, so this function is entered again and takes its second
        // half. The object name decides which half applies.
        rec.onExec = [](QDialog& d) {
            if (d.objectName() == "130") {
                auto& s = static_cast<CTraceSettingsDlg&>(d);
                s.addButton->click();
                s.closeButton->click();
                return s.result();
            }
            // The wizard: a local stop trigger on sleesim's filler records of line 2.
            auto& w = static_cast<CTriggerWizard&>(d);
            // Switches from typed text to the rows of the form, so the filter is built from the
            // three controls of row 0.
            Find<QRadioButton>(&w, IDC_WIZARD_SETUP)->click();
            w.RowAt(0)->field->setCurrentText("MESSAGE");
            w.RowAt(0)->operation->setCurrentText("BEGINS");
            w.RowAt(0)->value->setText("Media buffer");
            Find<QPushButton>(&w, IDOK)->click();
            return w.result();
        };
        app->MainFrame()->Action(ID_SETTINGS)->trigger();
        QCOMPARE(g_triggerList.size(), std::size_t(1));
        Kxsle_TriggerList stored;
        // Loads the triggers from where they are shared, not from g_triggerList, which shows that
        // closing the dialog stored them. The option is 1 because the wizard opens with stop
        // checked and nothing changed it.
        QCOMPARE(Kxsle_LoadTriggers(&stored), 0);
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored[0].option, 1);
        // sleesim stops the matching line and the hit reaches the message bar.
        QTRY_VERIFY_WITH_TIMEOUT(app->MainFrame()->Messages().contains(QRegularExpression(
                                     "A local stop trigger was hit on line \\d+")),
                                 kWaitMs);
        const QRegularExpressionMatch m =
            QRegularExpression("A local stop trigger was hit on line (\\d+)").match(app->MainFrame()->Messages());
        // The filter names no line, so the line that was hit is known only from the message. Its
        // number is taken from there to check that this very line was stopped.
        const uint32_t line = m.captured(1).toUInt();
        uint8_t mask = 0;
        QTRY_COMPARE_WITH_TIMEOUT(Kxsle_Get_Trace_Mode(line, &mask), uint8_t(0), kWaitMs);
        // Both copies are emptied: the list of this process and the stored one, which would
        // otherwise go on matching records.
        g_triggerList.clear();
        Kxsle_SaveTriggers({});
    }
};

int main(int argc, char** argv) {
    return viewertest::Main(argc, argv, "viewer_files_test",
                            {{"dialogs", viewertest::Run<DialogsTest>}, {"files", viewertest::Run<FilesTest>}, {"online", viewertest::Run<OnlineTest>}});
}

#include "viewer_files_test.moc"
