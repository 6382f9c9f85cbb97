// The viewer's data layer without windows: a log window's document and its
// list model on the real trace core (records written by this process), and
// what the application object and the main window decide.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstring>
#include <string>
#include <vector>

#include "appcore.h"
#include "find.h"
#include "logmodel.h"
#include "platform/registry.h"
#include "tracecore.h"
#include "tracereader/admin.h"
#include "tracetext/filter_messages.h"
#include "viewlogdoc.h"

namespace traceview {
namespace {

constexpr uint32_t kCapacity = 50;

// Writes numbered records "Record <n>" on a line of the real trace core.
void Write(uint32_t line, int from, int n, int32_t gam = 15022) {
    for (int i = from; i < from + n; ++i)
        Kxsle_TraceFunc(gam, static_cast<int32_t>(line), KXSLEE_LEVEL_APPLICATION, u"Record %d", i);
}

std::string Message(const Kxsle_TraceLogRecord& r) { return std::string(r.message, strnlen(r.message, sizeof r.message)); }

// The numbers of the records a document shows, in row order.
std::vector<int> Shown(const CViewlogDoc& doc) {
    std::vector<int> numbers;
    for (std::size_t i = 0; i < doc.RowCount(); ++i) numbers.push_back(std::stoi(Message(doc.RowRecord(i)).substr(7)));
    return numbers;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

class LiveDoc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Kxsle_Set_Line_Count(8);
        Kxsle_Set_Default_Buffer_Size(kCapacity);
        for (uint32_t line = 1; line <= 8; ++line) {
            Kxsle_Set_Trace_Mode(line, 1, 0xFF);
            Kxsle_Get_Buffer(line);
        }
        Kxsle_EnableTracing(1);
    }
};

TEST_F(LiveDoc, RefreshesTakeEveryRecordOnceAcrossWrapsAndKeepOneBuffersWorth) {
    CViewlogDoc doc;
    doc.SetLine(1);
    EXPECT_EQ(doc.AppendNewRecords().newRows, 0u);  // an empty buffer adds nothing
    Write(1, 0, 30);
    EXPECT_EQ(doc.AppendNewRecords().newRows, 30u);
    EXPECT_EQ(Shown(doc), Range(0, 29));
    Write(1, 30, 35);  // the line wraps
    const CViewlogDoc::Plan p = doc.AppendNewRecords();
    EXPECT_EQ(p.newRows, 35u);
    EXPECT_EQ(p.dropRows, 15u);
    EXPECT_EQ(Shown(doc), Range(15, 64));
    EXPECT_EQ(doc.AppendNewRecords().newRows, 0u);  // nothing new: nothing again
    Write(1, 65, 3);
    doc.AppendNewRecords();
    EXPECT_EQ(Shown(doc), Range(18, 67));
    // More than a buffer between two refreshes: the newest buffer's worth.
    Write(1, 68, 120);
    doc.AppendNewRecords();
    EXPECT_EQ(Shown(doc), Range(138, 187));
    EXPECT_GT(doc.LostRecords(), 0u);
}

TEST_F(LiveDoc, ClearingShowsOnlyWhatIsWrittenAfterIt) {
    CViewlogDoc doc;
    doc.SetLine(2);
    Write(2, 0, 70);
    doc.AppendNewRecords();
    EXPECT_TRUE(doc.ClearBuffer());
    EXPECT_EQ(doc.RowCount(), 0u);
    doc.AppendNewRecords();
    EXPECT_EQ(doc.RowCount(), 0u);
    Write(2, 100, 5);
    doc.AppendNewRecords();
    EXPECT_EQ(Shown(doc), Range(100, 104));
}

TEST_F(LiveDoc, ABufferClearedByAnotherWindowKeepsWhatWasShown) {
    CViewlogDoc doc;
    doc.SetLine(3);
    Write(3, 0, 10);
    doc.AppendNewRecords();
    Kxsle_Empty_Buffer(3);
    Write(3, 10, 4);
    doc.AppendNewRecords();
    EXPECT_EQ(Shown(doc), Range(0, 13));
}

TEST_F(LiveDoc, TheFilterSelectsRowsFromTheKeptRecords) {
    CViewlogDoc doc;
    doc.SetLine(4);
    Write(4, 0, 20);
    doc.AppendNewRecords();
    std::string message;
    doc.SetFilter(tracetext::CompileFilter("MESSAGE HAS \"Record 1\"", false, message));
    ASSERT_TRUE(doc.Filter()) << message;
    doc.RebuildRows();
    EXPECT_EQ(doc.RowCount(), 20u);  // not on yet
    doc.SetFilterOn(true);
    doc.RebuildRows();
    std::vector<int> expected{1};
    for (int i = 10; i <= 19; ++i) expected.push_back(i);
    EXPECT_EQ(Shown(doc), expected);
    Write(4, 20, 20);
    doc.AppendNewRecords();  // new records pass the same filter
    EXPECT_EQ(Shown(doc).size(), 11u);
    doc.SetFilterOn(false);
    doc.RebuildRows();
    EXPECT_EQ(Shown(doc), Range(0, 39));
}

TEST_F(LiveDoc, ALineWithoutABufferShowsNothing) {
    CViewlogDoc doc;
    doc.SetLine(200);  // above the line count
    EXPECT_EQ(doc.AppendNewRecords().newRows, 0u);
    EXPECT_EQ(doc.RowCount(), 0u);
}

TEST_F(LiveDoc, TheTextFileListsTheBufferOldestFirst) {
    Write(5, 0, 3, 15037);
    CViewlogDoc doc;
    doc.SetLine(5);
    const std::string text = LineTextFile(doc.Source(), tracetext::CGamNameTable::BuiltIn());
    EXPECT_EQ(text.rfind("Line number 5\r\n\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Prompt"), std::string::npos);
    EXPECT_LT(text.find("Record 0"), text.find("Record 2"));
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

// Last of the suite: it gives every buffer of this installation a new size.
TEST_F(LiveDoc, AResizeWhileFollowingLosesAndRepeatsNothing) {
    CViewlogDoc doc;
    doc.SetLine(6);
    Write(6, 0, 30);
    doc.AppendNewRecords();
    // Resized in this process (as the settings dialog does): no SLEE takes
    // the new buffers over, so this process must keep holding them.
    ASSERT_TRUE(tracereader::ResizeAllBuffers(80).resized);
    Write(6, 30, 10);
    uint32_t size = 0, count = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(6, &size, &count, &wrapped);
    EXPECT_EQ(size, 80u);
    EXPECT_EQ(count, 40u);
    doc.AppendNewRecords();
    EXPECT_EQ(Shown(doc), Range(0, 39));
    // The window now keeps the new buffer's worth.
    Write(6, 40, 100);
    doc.AppendNewRecords();
    EXPECT_EQ(Shown(doc), Range(60, 139));
}

// Records made by hand, for the cells and the differences between rows.
Kxsle_TraceLogRecord Made(int32_t gam, int32_t seconds, uint16_t millis, int32_t heap, int32_t appId,
                          const char* message) {
    Kxsle_TraceLogRecord r{};
    r.gamId = gam;
    r.timeStamp.time = seconds;
    r.timeStamp.millitm = millis;
    r.heapSize = heap;
    r.appId = appId;
    std::strcpy(r.calledDn, "0800555000");
    std::strcpy(r.callingDn, "0612345678");
    std::strcpy(r.message, message);
    return r;
}

// Find counts a wrapped buffer's records from the oldest (slot count % size),
// folds A..Z only, and its hit leads to the row that shows that record.
TEST_F(LiveDoc, FindCountsFromTheOldestRecordOfAWrappedBuffer) {
    uint32_t cap = 0, count = 0;
    uint8_t wrapped = 0;
    ASSERT_TRUE(Kxsle_Get_Buffer_Size(7, &cap, &count, &wrapped));
    ASSERT_TRUE(cap >= 30 && cap <= 5000 && count == 0);
    CViewlogDoc doc;
    doc.SetLine(7);
    const int n = static_cast<int>(cap) + 20;
    Write(7, 0, n);  // wraps: records 20 .. n-1 are left, the oldest in slot 20
    doc.AppendNewRecords();
    tracereader::CLiveLineSource source(7);
    const std::string newest = "record " + std::to_string(n - 1);
    struct Case {
        std::string text;
        uint32_t passOver, position;
    } cases[] = {
        {"RECORD 20", 0, 1},     // the oldest
        {newest, 0, cap},        // the newest
        {"Record 2", 0, 1},      // 20, 21, ... 29
        {"Record 2", 1, 2},
        {"Record 2", 10, 0},     // nothing after record 29 (cap < 200)
        {"", 7, 8},              // an empty text is found in the first record compared
        {"record 19", 0, 0},     // overwritten
        {newest, cap - 1, cap},
        {newest, cap, 0},        // everything passed over
    };
    for (const Case& c : cases) EXPECT_EQ(SearchBuffer(source, c.text, c.passOver), c.position) << c.text << " after " << c.passOver;
    // Only A..Z fold: other bytes compare as they are.
    EXPECT_EQ(FoldAscii("AZ\xc3\x84" "az["), std::string("az\xc3\x84" "az["));
    // The hit's row in a document that keeps one buffer's worth.
    Kxsle_TraceLogRecord hit;
    uint32_t records = 0;
    ASSERT_TRUE(BufferRecordAt(source, 11, hit, records));
    EXPECT_EQ(records, cap);
    const long row = doc.RowOfBufferRecord(11, records, hit);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Message(doc.RowRecord(static_cast<std::size_t>(row))), "Record 30");
    // A line without a buffer has nothing to find.
    tracereader::CLiveLineSource none(200);
    EXPECT_EQ(SearchBuffer(none, "", 0), 0u);
}

TEST(LogModel, CellsShowNamesTimesAndDifferences) {
    auto source = std::make_unique<tracereader::CSavedLineSource>(
        1, std::vector<Kxsle_TraceLogRecord>{Made(15022, 1173099789, 45, 1000, 1002, "first"),
                                             Made(4711, 1173099790, 5, 1500, -1, "second"),
                                             Made(0, 1173099789, 900, 1200, 7, "third")});
    CViewlogDoc doc(std::move(source));
    tracetext::CGamNameTable names;
    names.FillBuiltIn();
    CLogTableModel model(doc, names);
    model.Refresh();
    ASSERT_EQ(model.rowCount(), 3);
    model.SetColumnSet(0x1FF);
    ASSERT_EQ(model.columnCount(), 9);
    const QStringList headings{"Time Stamp", "Time Delta", "GAM ID",     "Heap size", "Heap delta",
                               "App ID",     "Called DN",  "Calling DN", "Message"};
    for (int c = 0; c < 9; ++c) EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headings[c]);
    auto cell = [&](int row, int column) { return model.data(model.index(row, column), Qt::DisplayRole).toString(); };
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/2007 \\d\\d:\\d\\d:\\d\\d\\.045$").match(cell(0, 0)).hasMatch())
        << cell(0, 0).toStdString();
    model.SetConvertTime(false);
    EXPECT_EQ(cell(0, 0), "1173099789.045");
    EXPECT_EQ(cell(0, 1), "0");
    EXPECT_EQ(cell(1, 1), "960");
    EXPECT_EQ(cell(2, 1), "-105");
    EXPECT_EQ(cell(0, 2), "Channel");
    EXPECT_EQ(cell(1, 2), "4711");  // no name: the id
    EXPECT_EQ(cell(2, 2), "SCE_App");
    EXPECT_EQ(cell(0, 4), "1000");  // from the start: the heap size itself
    EXPECT_EQ(cell(1, 4), "500");
    EXPECT_EQ(cell(2, 4), "-300");
    EXPECT_EQ(cell(1, 5), "-1");
    EXPECT_EQ(cell(0, 6), "0800555000");
    EXPECT_EQ(cell(0, 7), "0612345678");
    EXPECT_EQ(cell(2, 8), "third");

    model.SetColumnSet(kDefaultColumnSet);
    EXPECT_EQ(model.columnCount(), 7);
    model.SetColumnSet(0);
    EXPECT_EQ(model.columnCount(), 0);
    model.SetColumnSet(0x4);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Message");
}

TEST(AppCore, TheSizeEntryOptionNeedsABlankOnEachSide) {
    const std::pair<const char*, int32_t> cases[] = {
        {"traceview -a 3", 3},        {"traceview -a 3 more", 3}, {"traceview -a   12x", 12},
        {"traceview -a3", 0},         {"traceview -a", 0},        {"traceview -a x", 0},
        {"traceview", 0},             {"traceview -b 1 -a 7 -a 9", 7},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseSizeEntryMode(text), expected) << text;
    const char* argv[] = {"traceview", "-a", "3"};
    EXPECT_EQ(ParseSizeEntryMode(CommandLineText(3, argv)), 3);
    std::string longArg(300, 'x');
    const char* longArgv[] = {"traceview", longArg.c_str(), "-a", "3"};
    EXPECT_EQ(CommandLineText(4, longArgv).size(), 259u);
    EXPECT_EQ(ParseSizeEntryMode(CommandLineText(4, longArgv)), 0);  // cut off
}

TEST(AppCore, MessageLinesAndTheDropSameRule) {
    const std::string p1 = "03/05/2007 14:03:09: ", p2 = "03/05/2007 14:03:11: ";
    std::string text = AppendMessageLine("", p1, " - SLEE is on-line.", false);
    EXPECT_EQ(text, p1 + " - SLEE is on-line.\r\n");
    text = AppendMessageLine(text, p1, "A local stop trigger was hit on line 5", true);
    text = AppendMessageLine(text, p1, "A local stop trigger was hit on line 6", true);
    text = AppendMessageLine(text, p2, "A local stop trigger was hit on line 5", true);
    EXPECT_EQ(text, p1 + " - SLEE is on-line.\r\n" + p1 + "A local stop trigger was hit on line 6\r\n" + p2 +
                        "A local stop trigger was hit on line 5\r\n");
    // Without the rule the same line is added again.
    EXPECT_EQ(AppendMessageLine("x\r\n", p1, "x", false), "x\r\n" + p1 + "x\r\n");
    EXPECT_EQ(MessageTimePrefix(0).size(), p1.size());
}

TEST(AppCore, TriggerHitTexts) {
    EXPECT_EQ(TriggerHitText(5, 1), "A local stop trigger was hit on line 5");
    EXPECT_EQ(TriggerHitText(5 | (1u << 16), 0), "A global start trigger was hit on line 5");
    EXPECT_EQ(TriggerHitText(0, 2), "A local save on trigger was hit on line 0");
    EXPECT_EQ(TriggerHitText(7, 3), "A local  trigger was hit on line 7");
    EXPECT_EQ(LineLogTitle(0), "System log buffer");
    EXPECT_EQ(LineLogTitle(12), "Log buffer for line 12");
}

}  // namespace
}  // namespace traceview

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The line count comes from the registry while the control block has
    // none; this runs first, before any test sets a count.
    {
        std::unique_ptr<platform::reg::Key> key;
        if (platform::reg::Key::Create("SOFTWARE\\Velmor\\QUARN\\KXSLEE", key) != platform::reg::kOk ||
            key->SetDword("NumLines", 6) != platform::reg::kOk) {
            std::fprintf(stderr, "cannot write the registry\n");
            return 1;
        }
        if (Kxsle_Get_Line_Count() != 0 || traceview::ReadLineCount() != 6 || Kxsle_Get_Line_Count() != 6) {
            std::fprintf(stderr, "the line count was not taken from the registry\n");
            return 1;
        }
        key->SetDword("NumLines", 9);  // a count in the control block wins
        if (traceview::ReadLineCount() != 6) {
            std::fprintf(stderr, "the registry was read although the control block holds a count\n");
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
