// The spreadsheet export, read back by an independent XML parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tracecore.h"
#include "../support/child_process.h"

namespace {

// Binary mode brings the \r\n line ends into the byte comparison unchanged. A path that cannot be
// opened gives an empty string, so the comparison that follows fails instead of this helper.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each call rewrites the same export.xml in the state folder, so a caller has to read one export
// before it asks for the next. Closing the file before returning flushes it, which lets another
// process read the whole document from the path.
std::string ExportLine(int line, int* result = nullptr) {
    const std::string path = std::string(std::getenv("KXSLEE_STATE_DIR")) + "/export.xml";
    FILE* f = std::fopen(path.c_str(), "w");
    int r = Kxsle_SaveXMLBuffer(line, f);
    std::fclose(f);
    if (result) *result = r;
    return path;
}

// Python's standard XML parser reads the file and prints each data row's
// cells, one row per line, cells separated by a tab.
std::string ParseRows(const std::string& path) {
    // The first line printed is the table's declared ExpandedRowCount and the rows follow, heading
    // row included, so a test can hold the declared count against what is there. ElementTree gives
    // None for an empty cell; the "or ''" keeps its column in place.
    const std::string script =
        "import sys,xml.etree.ElementTree as E\n"
        "ns={'s':'urn:schemas-microsoft-com:office:spreadsheet'}\n"
        "t=E.parse(sys.argv[1]).getroot().find('s:Worksheet/s:Table',ns)\n"
        "print(t.get('{urn:schemas-microsoft-com:office:spreadsheet}ExpandedRowCount'))\n"
        "for r in t.findall('s:Row',ns): print('\\t'.join((c.find('s:Data',ns).text or '') for c in "
        "r.findall('s:Cell',ns)))";
    const kxtest::ChildResult r = kxtest::Run({"/usr/bin/python3", "-c", script, path});
    // Error output is joined on so that a document Python cannot parse shows its traceback in the
    // text the tests compare and print.
    return r.out + r.err;
}

class SpreadsheetExport : public ::testing::Test {
protected:
    void SetUp() override {
        Kxsle_Set_Line_Count(6);
        for (uint32_t l = 0; l <= 6; ++l) {
            Kxsle_Set_Trace_Mode(l, 1, 0xFF);
            Kxsle_Empty_Buffer(l);
        }
        Kxsle_EnableTracing(1);
    }
    void TearDown() override { Kxsle_EnableTracing(0); }
};

TEST_F(SpreadsheetExport, DocumentIsByteExactAroundTheRows) {
    int result = -1;
    const std::string doc = Slurp(ExportLine(2, &result));
    EXPECT_EQ(result, 1);
    const std::string head =
        "<?xml version=\"1.0\"?>\r\n"
        "<?mso-application progid=\"Excel.Sheet\"?>\r\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\r\n"
        " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\r\n"
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
        " xmlns:html=\"http://www.w3.org/TR/REC-html40\">\r\n"
        " <Worksheet ss:Name=\"Line2\">\r\n"
        "  <Table ss:ExpandedColumnCount=\"7\" ss:ExpandedRowCount=\"1\" x:FullColumns=\"1\" x:FullRows=\"1\">\r\n"
        "   <Column ss:Index=\"1\" ss:AutoFitWidth=\"0\" ss:Width=\"75\"/>\r\n"
        "   <Column ss:Index=\"2\" ss:AutoFitWidth=\"0\" ss:Width=\"150\"/>\r\n"
        "   <Column ss:Index=\"3\" ss:AutoFitWidth=\"0\" ss:Width=\"60\"/>\r\n"
        "   <Column ss:Index=\"4\" ss:AutoFitWidth=\"0\" ss:Width=\"50\"/>\r\n"
        "   <Column ss:Index=\"5\" ss:AutoFitWidth=\"0\" ss:Width=\"60\"/>\r\n"
        "   <Column ss:Index=\"6\" ss:AutoFitWidth=\"0\" ss:Width=\"70\"/>\r\n"
        "   <Column ss:Index=\"7\" ss:AutoFitWidth=\"0\" ss:Width=\"300\"/>\r\n"
        "   <Row>\r\n"
        "    <Cell><Data ss:Type=\"String\">GAM ID</Data></Cell>\r\n"
        "    <Cell><Data ss:Type=\"String\">Time Stamp</Data></Cell>\r\n"
        "    <Cell><Data ss:Type=\"String\">Heap size</Data></Cell>\r\n"
        "    <Cell><Data ss:Type=\"String\">App ID</Data></Cell>\r\n"
        "    <Cell><Data ss:Type=\"String\">Called DN</Data></Cell>\r\n"
        "    <Cell><Data ss:Type=\"String\">Calling DN</Data></Cell>\r\n"
        "    <Cell><Data ss:Type=\"String\">Message</Data></Cell>\r\n"
        "   </Row>\r\n"
        "  </Table>\r\n"
        " </Worksheet>\r\n"
        "</Workbook>";
    // Equality over the whole text also pins the \r\n ends, the missing line end after the closing
    // tag, and a row count of 1 for an empty line, which is the heading row.
    EXPECT_EQ(doc, head);
}

TEST_F(SpreadsheetExport, RowsReadBackFieldForFieldOldestFirst) {
    setenv("TZ", "UTC", 1);
    Kxsle_TraceLogRecord* b = Kxsle_Get_Buffer(3);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Kxsle_Resize_Buffer(5), 1);
    // Record i lands in slot i % 5, so records 5 and 6 replace 0 and 1. The oldest one left is 2,
    // in slot 2, and slot 1 holds record 6, the newest.
    for (int i = 0; i < 7; ++i) Kxsle_TraceFunc(100 + i, 3, 1, u"msg %d <a&b> \u00e9", i);
    // Wrapped buffer of 5 with writeCount 2: rows for slots 2, 3, 4, 0, 1.
    b = Kxsle_Get_Buffer(3);
    // Slot 1 is edited because it is exported last, where the checks after the loop find it. With
    // TZ set to UTC the expected clock time does not depend on the machine.
    b[1].timeStamp.time = 1173103389;  // 2007-03-05 14:03:09 UTC
    b[1].timeStamp.millitm = 45;
    std::strcpy(b[1].calledDn, "555<0100>");
    // Index 5 of "msg 6 <a&b>" is the space after the 6. It should come back as U+FFFD, which is
    // why the loop below leaves record 6 out of its message check.
    b[1].message[5] = '\x01';  // a control character XML forbids
    const std::string rows = ParseRows(ExportLine(3));
    std::istringstream in(rows);
    std::string line;
    std::getline(in, line);
    // Five records and the heading row.
    EXPECT_EQ(line, "6") << rows;
    std::getline(in, line);
    EXPECT_EQ(line, "GAM ID\tTime Stamp\tHeap size\tApp ID\tCalled DN\tCalling DN\tMessage");
    for (int i = 2; i < 7; ++i) {
        ASSERT_TRUE(std::getline(in, line)) << rows;
        EXPECT_EQ(line.substr(0, 4), std::to_string(100 + i) + "\t") << line;
        if (i < 6) {
            EXPECT_NE(line.find("msg " + std::to_string(i) + " <a&b> \u00e9"), std::string::npos) << line;
        }
    }
    // The loop ended on record 6, so line still holds that row. The 45 milliseconds must be padded
    // to .045.
    EXPECT_NE(line.find("03/05/2007 14:03:09.045"), std::string::npos) << line;
    EXPECT_NE(line.find("555<0100>"), std::string::npos) << line;
    EXPECT_NE(line.find("msg 6\xEF\xBF\xBD<a&b>"), std::string::npos) << line;
    // SetUp does not reset the buffer size, so the test returns it to 2000 itself.
    ASSERT_EQ(Kxsle_Resize_Buffer(2000), 1);
    unsetenv("TZ");
}

TEST_F(SpreadsheetExport, TraceModeIsRestoredAndBadLinesGiveAnEmptySheet) {
    // 0x21 differs from the 0xFF of SetUp, so a mask put back from a default would show.
    Kxsle_Set_Trace_Mode(4, 1, 0x21);
    int result = -1;
    ExportLine(4, &result);
    EXPECT_EQ(result, 1);
    uint8_t mask = 0;
    EXPECT_EQ(Kxsle_Get_Trace_Mode(4, &mask), 1);
    EXPECT_EQ(mask, 0x21);
    // Switching off with mask 0 is expected to keep the stored 0x21, and the export must leave the
    // line off.
    Kxsle_Set_Trace_Mode(4, 0, 0);
    ExportLine(4, &result);
    EXPECT_EQ(Kxsle_Get_Trace_Mode(4, &mask), 0);
    EXPECT_EQ(mask, 0x21);

    const std::string doc = Slurp(ExportLine(9, &result));  // above the line count
    EXPECT_EQ(result, 0);
    EXPECT_NE(doc.find("ss:ExpandedRowCount=\"1\""), std::string::npos);
    EXPECT_EQ(ParseRows(ExportLine(9)).substr(0, 2), "1\n");
}

TEST_F(SpreadsheetExport, AFullLineOfTenThousandRecordsParses) {
    Kxsle_Get_Buffer(5);
    ASSERT_EQ(Kxsle_Resize_Buffer(10000), 1);
    // The records fill the buffer exactly and none is overwritten: 10000 and the heading make
    // 10001. Message is the last column, so "record 9999" is followed directly by the line end.
    for (int i = 0; i < 10000; ++i) Kxsle_TraceFunc(1, 5, 1, u"record %d", i);
    const std::string rows = ParseRows(ExportLine(5));
    EXPECT_EQ(rows.substr(0, 6), "10001\n");
    EXPECT_NE(rows.find("record 9999\n"), std::string::npos);
    ASSERT_EQ(Kxsle_Resize_Buffer(2000), 1);
}

}  // namespace
