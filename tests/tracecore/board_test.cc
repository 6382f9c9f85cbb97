// The call information board: call status in the control block, the per-line
// board, the service information area, the dump and the heap measurement.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/settings.h"
#include "platform/threadmsg.h"
#include "tracecore.h"
#include "../support/child_process.h"

#ifndef BOARD_PEER
#error BOARD_PEER must name the peer program
#endif

// Exercises the call information board by writing through the setters and checking both the
// getters and the raw shared memory, so that a setter and getter that agree on a wrong place are
// still caught. The fixture limits call status to eight lines and registers the test thread, and
// status changes then arrive in a message queue that NextStatus reads in order. Board and control
// block outlive a single test, so tests clear or overwrite the entries they depend on. The dump
// and heap tests are steered by environment variables, and the last test runs a peer program to
// show that changes cross process borders.
extern char** environ;

namespace {

// The message number registered in SetUp; NextStatus reports a message with another number as a
// failure.
constexpr uint32_t kStatusMessage = 0xC123;

// The board as another reader sees it: a view of its own on the section.
class Board {
public:
    // A section that cannot be opened, or is smaller than the whole board, leaves m_entries null.
    // A test must therefore assert ok() before it indexes an entry.
    Board() {
        if (m_file.Open(u"SLEE_LINEINFO") && m_file.Get_Size() >= KXSLEE_LINEINFO_SIZE)
            m_entries = static_cast<Kxsle_LineInfo*>(m_file.Get_Memory());
    }
    Kxsle_LineInfo& operator[](int line) { return m_entries[line]; }
    bool ok() const { return m_entries != nullptr; }
    // A number of an entry; entries are packed, so numbers sit at any alignment.
    int32_t Value(int line, std::size_t offset) const {
        int32_t v;
        // Copying the bytes works at any address, while reading through a misaligned int32_t
        // pointer would be undefined behaviour.
        std::memcpy(&v, reinterpret_cast<const char*>(m_entries + line) + offset, sizeof v);
        return v;
    }

private:
    // m_entries points into memory obtained from this object, so it has to live as long as the
    // pointer is used.
    CMemoryFile m_file;
    Kxsle_LineInfo* m_entries = nullptr;
};

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Kxsle_Set_Line_Count(8), 1);
        // The queue is opened before the thread is registered, so that no status change is posted
        // to a thread that has nothing to receive it with.
        m_queue = platform::ThreadMessageQueue::Open();
        ASSERT_NE(m_queue, nullptr);
        Kxsle_Set_Line_Status_Window(platform::ThreadId(), kStatusMessage);
    }
    void TearDown() override {
        // The registration is withdrawn while m_queue still exists, because the queue is destroyed
        // only with the fixture, after TearDown. Tracing is switched off as well, since some tests
        // turn it on.
        Kxsle_Set_Line_Status_Window(0, 0);
        Kxsle_EnableTracing(0);
    }
    // The next status notification; lines of messages that are not ours fail.
    bool NextStatus(uint64_t& line, int timeoutMs = 5000) {
        platform::ThreadMessage m;
        // A timeout returns false and leaves line as it was. A message with wrong contents is
        // recorded as a failure but still returned, so the caller goes on with its line number.
        if (!m_queue->Receive(m, timeoutMs)) return false;
        EXPECT_EQ(m.message, kStatusMessage);
        EXPECT_EQ(m.lParam, 0);
        line = m.wParam;
        return true;
    }
    std::unique_ptr<platform::ThreadMessageQueue> m_queue;
};

// The starting values are markers: -1 and "?" remain when Kxsle_Get_Line_Status answers nothing,
// which tells an ignored line from one whose texts are empty. The arrays hold 32 or 20 characters
// and a terminator.
struct CallStatus {
    int32_t appId = -1;
    char calling[33] = "?";
    char called[33] = "?";
    char dsp[21] = "?";
    char ds30[21] = "?";
};

CallStatus LineStatus(uint32_t line) {
    CallStatus s;
    Kxsle_Get_Line_Status(line, &s.appId, s.calling, s.called, s.dsp, s.ds30);
    return s;
}

// ---- Call status in the control block -------------------------------------

TEST_F(BoardTest, CallInfoIsCutAndPostedOnlyForTelephoneLines) {
    // Ignored: line 0, lines above highestLine, lines out of any range; and
    // with no status message registered nothing is posted even for a good line.
    Kxsle_SetCallInfo(0, "100", "200");
    Kxsle_SetCallInfo(9, "100", "200");
    Kxsle_SetCallInfo(-1, "100", "200");
    Kxsle_SetRunningAppID(0, 7);
    Kxsle_SetRunningAppID(9, 7);
    Kxsle_SetDSPInfo(9, "dsp", "ds30");
    Kxsle_Set_Line_Status_Window(platform::ThreadId(), 0);
    Kxsle_SetCallInfo(4, "quiet", "quiet");
    Kxsle_Set_Line_Status_Window(platform::ThreadId(), kStatusMessage);

    const std::string forty(40, '7');
    Kxsle_SetCallInfo(5, forty.c_str(), "0800123456");
    uint64_t line = 0;
    ASSERT_TRUE(NextStatus(line));
    EXPECT_EQ(line, 5u) << "an ignored call posted something";

    CallStatus s = LineStatus(5);
    EXPECT_EQ(std::string(s.calling), forty.substr(0, 32));
    EXPECT_STREQ(s.called, "0800123456");
    EXPECT_STREQ(LineStatus(4).calling, "quiet");
    EXPECT_EQ(LineStatus(9).appId, -1) << "line above highestLine was answered";

    // A multi-byte character that does not fit is left out whole.
    const std::string utf8 = std::string(31, 'a') + "\xc3\xa9";  // 31 + "é"
    // The text is 33 bytes long and its last character takes bytes 32 and 33, so a plain cut at 32
    // would keep half of it. The null called number is stored as an empty text and replaces
    // 0800123456.
    Kxsle_SetCallInfo(5, utf8.c_str(), nullptr);
    ASSERT_TRUE(NextStatus(line));
    s = LineStatus(5);
    EXPECT_EQ(std::string(s.calling), std::string(31, 'a'));
    EXPECT_STREQ(s.called, "");
}

TEST_F(BoardTest, RunningAppIdRunsTheTriggerCheckOnlyWithTracingExactlyOn) {
    // The trigger check takes the line's buffer; a line this process never
    // mapped shows whether it ran.
    ASSERT_EQ(Kxsle_Get_Mapped_Slots(3), 0u);
    ASSERT_EQ(Kxsle_Get_Mapped_Slots(6), 0u);

    Kxsle_EnableTracing(2);  // on, but not exactly 1
    Kxsle_SetRunningAppID(6, 17);
    uint64_t line = 0;
    ASSERT_TRUE(NextStatus(line));
    EXPECT_EQ(line, 6u);
    EXPECT_EQ(LineStatus(6).appId, 17);
    // The application ID was stored and posted although no buffer was mapped, so storing and
    // notifying do not depend on the trigger check.
    EXPECT_EQ(Kxsle_Get_Mapped_Slots(6), 0u);

    Kxsle_EnableTracing(1);
    Kxsle_SetRunningAppID(3, 42);
    ASSERT_TRUE(NextStatus(line));
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(LineStatus(3).appId, 42);
    EXPECT_GT(Kxsle_Get_Mapped_Slots(3), 0u);
}

TEST_F(BoardTest, DspNamesFillTwentyBytesAndSetTheResourceNames) {
    Board board;
    ASSERT_TRUE(board.ok());
    const std::string dsp = "DSP-0123456789abcdefghijK";  // 25 characters
    // This first call fills both fields with longer names. The next one must terminate "DS30-7"
    // itself, or the field would read "DS30-7-long-ds30-nam" from what was left behind.
    Kxsle_SetDSPInfo(7, "first-name-of-22-chars", "a-very-long-ds30-name-here");
    Kxsle_SetDSPInfo(7, dsp.c_str(), "DS30-7");
    uint64_t line = 0;
    // Each of the two calls posts its own message, so both are taken from the queue.
    ASSERT_TRUE(NextStatus(line));
    ASSERT_TRUE(NextStatus(line));
    EXPECT_EQ(line, 7u);

    char raw[20];
    CMemoryFile control;
    ASSERT_TRUE(control.Open(u"Kxsle_TRACE_CONTROL"));
    const auto* c = static_cast<Kxsle_TraceControl*>(control.Get_Memory());
    std::memcpy(raw, c->callStatus[7].dspInfo1, 20);
    // A name of 20 or more characters fills the field completely, so it has to be read with an
    // explicit length. LineStatus below returns the same name with a terminator added.
    EXPECT_EQ(std::string(raw, 20), dsp.substr(0, 20)) << "no terminator inside the 20 bytes";
    EXPECT_EQ(std::string(c->callStatus[7].dspInfo2), "DS30-7") << "a short name is terminated";

    CallStatus s = LineStatus(7);
    EXPECT_EQ(std::string(s.dsp), dsp.substr(0, 20));
    EXPECT_STREQ(s.ds30, "DS30-7");

    // Resource names are shorter than the DSP fields: 16 characters and a terminator. The
    // 25-character name becomes "DSP-0123456789ab" here but keeps 20 characters in the control
    // block.
    char r1[17], r2[17];
    ASSERT_EQ(Kxsle_GetResNames(7, r1, r2), r1);
    EXPECT_EQ(std::string(r1), dsp.substr(0, 16));
    EXPECT_STREQ(r2, "DS30-7");

    // Line 0 carries no call information, but its resource names are set.
    Kxsle_SetDSPInfo(0, "dsp-zero", "ds30-zero");
    EXPECT_STREQ(LineStatus(0).dsp, "?");
    ASSERT_NE(Kxsle_GetResNames(0, r1, r2), nullptr);
    EXPECT_STREQ(r1, "dsp-zero");
    EXPECT_STREQ(r2, "ds30-zero");
}

// ---- The per-line board ---------------------------------------------------

TEST_F(BoardTest, ValuesRoundTripOnLines0To256AndOthersAreIgnored) {
    // Each row ties a setter and a getter to the offset they must use, so one loop can compare
    // both with the bytes in the entry.
    struct Field {
        const char* name;
        void (*set)(int32_t, int32_t);
        int32_t (*get)(int32_t, int32_t*);
        std::size_t offset;  // of the field in the entry
    } fields[] = {
        {"lineStatus", Kxsle_SetLineStatus, Kxsle_GetLineStatus, offsetof(Kxsle_LineInfo, lineStatus)},
        {"channelStatus", Kxsle_SetChannelStatus, Kxsle_GetChannelStatus, offsetof(Kxsle_LineInfo, channelStatus)},
        {"media", Kxsle_SetMedia, Kxsle_GetMedia, offsetof(Kxsle_LineInfo, media)},
        {"srCommand", Kxsle_SetSRCommand, Kxsle_GetSRCommand, offsetof(Kxsle_LineInfo, srCommand)},
        {"confidence", Kxsle_SetConfidence, Kxsle_GetConfidence, offsetof(Kxsle_LineInfo, confidence)},
        {"custId", Kxsle_SetCustID, Kxsle_GetCustID, offsetof(Kxsle_LineInfo, custId)},
        {"langId", Kxsle_SetLangID, Kxsle_GetLangID, offsetof(Kxsle_LineInfo, langId)},
        {"sessionStatus", Kxsle_SetSessionStatus, Kxsle_GetSessionStatus, offsetof(Kxsle_LineInfo, sessionStatus)},
        {"groupCaching", Kxsle_SetGroupCaching, Kxsle_GetGroupCaching, offsetof(Kxsle_LineInfo, groupCaching)},
        {"groupStatus", Kxsle_SetGroupStatus, Kxsle_GetGroupStatus, offsetof(Kxsle_LineInfo, groupStatus)},
    };
    Board board;
    ASSERT_TRUE(board.ok());
    // Raised before every write, so the ten fields and four lines get the distinct values 1001 to
    // 1040. A stale value or a mix-up of two fields cannot pass by chance.
    int32_t value = 1000;
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        for (int line : {0, 1, 200, 256}) {  // the board is not bounded by highestLine
            ++value;
            f.set(line, value);
            EXPECT_EQ(board.Value(line, f.offset), value);
            int32_t out = 0;
            EXPECT_EQ(f.get(line, &out), value);
            EXPECT_EQ(out, value);
        }
        // The line is a 16-bit value: 0x10001 is line 1.
        f.set(0x10001, -5);
        EXPECT_EQ(board.Value(1, f.offset), -5);
        // 257 is the first line past the board and 0x7FFF the largest positive 16-bit value.
        // Setters ignore such lines; getters return 0 and leave the output alone.
        for (int bad : {257, -1, 0x7FFF}) {
            f.set(bad, 99);
            int32_t out = 12345;
            EXPECT_EQ(f.get(bad, &out), 0);
            EXPECT_EQ(out, 12345) << "output changed for line " << bad;
        }
        EXPECT_NE(board.Value(256, f.offset), 99);
    }
}

TEST_F(BoardTest, TextsAreCutToTheirFieldsAndCopiedOutAsDesigned) {
    // Where copied equals width, the getter copies the characters alone and the caller has to
    // bound the text. Where it is one more, the getter also delivers a terminator.
    struct Field {
        const char* name;
        void (*set)(int32_t, const char*);
        char* (*get)(int32_t, char*);
        std::size_t width;   // characters stored
        std::size_t copied;  // bytes the getter writes
        std::size_t offset;  // of the field in the entry
    } fields[] = {
        {"lastPrompt", Kxsle_SetLastPrompt, Kxsle_GetLastPrompt, 32, 32, offsetof(Kxsle_LineInfo, lastPrompt)},
        {"recordName", Kxsle_SetRecord, Kxsle_GetRecord, 32, 32, offsetof(Kxsle_LineInfo, recordName)},
        {"srDigits", Kxsle_SetSRDigits, Kxsle_GetSRDigits, 12, 13, offsetof(Kxsle_LineInfo, srDigits)},
        {"ttsText", Kxsle_SetTTSText, Kxsle_GetTTSText, 64, 65, offsetof(Kxsle_LineInfo, ttsText)},
        {"langName", Kxsle_SetLangName, Kxsle_GetLangName, 30, 31, offsetof(Kxsle_LineInfo, langName)},
    };
    Board board;
    ASSERT_TRUE(board.ok());
    // 68 characters, which is longer than the widest field of 64, so every field has to cut it.
    const std::string longText = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+*/=!";
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        const char* raw = reinterpret_cast<const char*>(&board[2]) + f.offset;

        // Longer than the field: the first `width` characters, terminated.
        f.set(2, longText.c_str());
        EXPECT_EQ(std::string(raw, f.width), longText.substr(0, f.width));
        EXPECT_EQ(raw[f.width], '\0');
        // The eight bytes beyond the copied size keep '#' unless the getter writes too far. For
        // srDigits, which copies 13 bytes, out[13] is the first that must survive.
        std::vector<char> out(f.copied + 8, '#');
        ASSERT_EQ(f.get(2, out.data()), out.data());
        EXPECT_EQ(std::string(out.data(), f.width), longText.substr(0, f.width));
        if (f.copied > f.width) {
            EXPECT_EQ(out[f.width], '\0');
        }
        EXPECT_EQ(out[f.copied], '#') << "getter wrote past its field";

        // Shorter, and with a multi-byte character across the limit.
        const std::string utf8 = std::string(f.width - 1, 'x') + "\xe2\x82\xac";  // ... + "€"
        // Only one byte is free for a three-byte character. With srDigits, 11 letters and the
        // character make 14 bytes for 12 places, and 11 letters are kept.
        f.set(2, utf8.c_str());
        EXPECT_EQ(std::string(raw), std::string(f.width - 1, 'x'));
        f.set(2, "short");
        f.get(2, out.data());
        EXPECT_STREQ(out.data(), "short");

        // Whatever another process left in the field, a terminated field
        // arrives terminated.
        std::memset(reinterpret_cast<char*>(&board[2]) + f.offset, 'Z', f.width + 1);
        // The fill also overwrote the terminator in the entry. A getter that copies width + 1
        // bytes must therefore write its own zero instead of passing on the stored byte.
        f.get(2, out.data());
        EXPECT_EQ(std::string(out.data(), f.width), std::string(f.width, 'Z'));
        if (f.copied > f.width) {
            EXPECT_EQ(out[f.width], '\0');
        }

        // Out of range: nothing written, null returned.
        std::fill(out.begin(), out.end(), '#');
        EXPECT_EQ(f.get(257, out.data()), nullptr);
        EXPECT_EQ(out[0], '#');
        f.set(-3, "ignored");
    }
}

TEST_F(BoardTest, CallRecordKeepsItsArgumentOrder) {
    Board board;
    ASSERT_TRUE(board.ok());
    const std::string forty(40, 'T');
    // The two texts stand between the third and fourth numbers. Five different numbers make any
    // swap visible, and the second text is cut from 40 to 32 characters.
    Kxsle_SetMCallInfo(4, 1, 2, 3, "text one", forty.c_str(), 4, 5);
    EXPECT_EQ(board.Value(4, offsetof(Kxsle_LineInfo, mCallValue1)), 1);
    EXPECT_EQ(board.Value(4, offsetof(Kxsle_LineInfo, mCallValue2)), 2);
    EXPECT_EQ(board.Value(4, offsetof(Kxsle_LineInfo, mCallValue3)), 3);
    EXPECT_EQ(board.Value(4, offsetof(Kxsle_LineInfo, mCallValue4)), 4);
    EXPECT_EQ(board.Value(4, offsetof(Kxsle_LineInfo, mCallValue5)), 5);
    int32_t v1 = 0, v2 = 0, v3 = 0, v4 = 0, v5 = 0;
    char t1[33], t2[33];
    EXPECT_EQ(Kxsle_GetMCallInfo(4, &v1, &v2, &v3, t1, t2, &v4, &v5), 5);
    EXPECT_EQ((std::vector<int>{v1, v2, v3, v4, v5}), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_STREQ(t1, "text one");
    EXPECT_EQ(std::string(t2), forty.substr(0, 32));
    v1 = 77;
    // A line out of range returns 0 and writes nothing, so v1 keeps the 77 set just before.
    EXPECT_EQ(Kxsle_GetMCallInfo(300, &v1, &v2, &v3, t1, t2, &v4, &v5), 0);
    EXPECT_EQ(v1, 77);
}

TEST_F(BoardTest, DtmfKeepsTheLast33DigitsOldestFirst) {
    Board board;
    ASSERT_TRUE(board.ok());
    const std::string digits = "0123456789*#ABCD";
    std::string sent;
    // 35 digits are two more than the field holds. From the 34th on, each new digit pushes out the
    // oldest, so the first two, "01", are gone at the end.
    for (int i = 0; i < 35; ++i) {
        char d = digits[i % digits.size()];
        sent += d;
        Kxsle_SetDTMF(8, d);
        if (i == 4) {
            char early[34] = {};
            Kxsle_GetDTMF(8, early);
            EXPECT_STREQ(early, "01234") << "terminated while fewer than 33 are stored";
        }
    }
    EXPECT_EQ(board.Value(8, offsetof(Kxsle_LineInfo, dtmfCount)), 33);
    char out[40];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(Kxsle_GetDTMF(8, out), out);
    EXPECT_EQ(std::string(out, 33), sent.substr(2)) << "calls 3 to 35";
    // With all 33 places in use the getter adds no terminator, so the result must be read by
    // length. With fewer digits, as after the fifth call, it is a terminated string.
    EXPECT_EQ(out[33], '#');
    // Only the low 8 bits of the digit are kept.
    Kxsle_SetDTMF(8, 0x100 + '5');
    // 0x100 + '5' is 0x135, whose low byte is 0x35, the digit itself. The field was full, so it
    // lands in the last place, index 32.
    EXPECT_EQ(board[8].dtmfDigits[32], '5');
    // A count another process left out of range is not trusted.
    board[8].dtmfCount = -40;
    Kxsle_SetDTMF(8, '9');
    // A count of -40 is taken as empty: the digit goes to index 0 and the count becomes 1. Used as
    // an index, it would have written in front of the array.
    EXPECT_EQ(board.Value(8, offsetof(Kxsle_LineInfo, dtmfCount)), 1);
    EXPECT_EQ(board[8].dtmfDigits[0], '9');
}

TEST_F(BoardTest, CurrentInfoTimesTheActivityAndNamesTheCaller) {
    Board board;
    ASSERT_TRUE(board.ok());
    const int32_t before = static_cast<int32_t>(std::time(nullptr));
    Kxsle_SetCurrentInfo(6, "Playing the welcome prompt, then more", KXSLEE_CURRENT_INFO_START);
    char text[25];
    // end begins at -1, so the 0 expected below must have been written by the getter and means
    // that the activity is still running.
    int32_t pid = 0, tid = 0, start = 0, end = -1;
    ASSERT_EQ(Kxsle_GetCurrentInfo(6, text, &pid, &tid, &start, &end), text);
    EXPECT_STREQ(text, "Playing the welcome prom");  // 24 characters
    EXPECT_EQ(static_cast<uint32_t>(pid), platform::ProcessId());
    EXPECT_EQ(static_cast<uint32_t>(tid), platform::ThreadId());
    EXPECT_GE(start, before);
    EXPECT_EQ(end, 0);

    // An activity that started long ago keeps its start when it ends.
    board[6].startTime = 1000;
    Kxsle_SetCurrentInfo(6, "Done", KXSLEE_CURRENT_INFO_END);
    Kxsle_GetCurrentInfo(6, text, &pid, &tid, &start, &end);
    EXPECT_STREQ(text, "Done");
    EXPECT_EQ(start, 1000);
    EXPECT_GE(end, before);

    // Any other kind only names the caller.
    std::thread([] { Kxsle_SetCurrentInfo(6, "not stored", 3); }).join();
    Kxsle_GetCurrentInfo(6, text, &pid, &tid, &start, &end);
    EXPECT_STREQ(text, "Done");
    EXPECT_EQ(start, 1000);
    // The other thread replaced the thread ID but neither text nor start. It was joined first, so
    // its write is complete before the entry is read.
    EXPECT_NE(static_cast<uint32_t>(tid), platform::ThreadId());

    // The next activity starts afresh.
    Kxsle_SetCurrentInfo(6, "Next call", KXSLEE_CURRENT_INFO_START);
    Kxsle_GetCurrentInfo(6, text, &pid, &tid, &start, &end);
    EXPECT_GE(start, before);
    EXPECT_EQ(end, 0);
}

TEST_F(BoardTest, ServiceInfoCopiesWholeRecords) {
    uint8_t record[KXSLEE_SERVICEINFO_RECORD], out[KXSLEE_SERVICEINFO_RECORD + 4];
    // Multiplying by 7 gives neighbouring bytes different values, so a copy shifted by a byte or
    // cut short does not compare equal.
    for (unsigned i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t zeros[KXSLEE_SERVICEINFO_RECORD] = {};
    ASSERT_NE(Kxsle_SetServiceInfo(256, zeros), nullptr);
    ASSERT_NE(Kxsle_SetServiceInfo(254, zeros), nullptr);
    void* slot = Kxsle_SetServiceInfo(255, record);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(std::memcmp(slot, record, sizeof record), 0);

    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(Kxsle_GetServiceInfo(255, out), out);
    EXPECT_EQ(std::memcmp(out, record, sizeof record), 0);
    EXPECT_EQ(out[KXSLEE_SERVICEINFO_RECORD], 0xEE);
    Kxsle_GetServiceInfo(256, out);
    EXPECT_EQ(std::memcmp(out, zeros, sizeof zeros), 0) << "neighbour after touched";
    Kxsle_GetServiceInfo(254, out);
    EXPECT_EQ(std::memcmp(out, zeros, sizeof zeros), 0) << "neighbour before touched";

    EXPECT_EQ(Kxsle_SetServiceInfo(257, record), nullptr);
    EXPECT_EQ(Kxsle_SetServiceInfo(-1, record), nullptr);
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Kxsle_GetServiceInfo(257, out), nullptr);
    EXPECT_EQ(out[0], 0xEE);
}

// ---- Diagnostics ----------------------------------------------------------

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list. Names starting with a dot are skipped,
    // which also drops the "." and ".." entries.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return names;
}

TEST_F(BoardTest, DumpWritesTheActiveLinesIntoTheDriveFolder) {
    Board board;
    ASSERT_TRUE(board.ok());
    for (int l = 0; l <= KXSLEE_MAX_LINE; ++l) board[l].processId = 0;
    Kxsle_SetChannelStatus(12, 4);
    Kxsle_SetCurrentInfo(12, "Recording message", KXSLEE_CURRENT_INFO_START);
    // Moving the start back gives a known elapsed time: at least 75 seconds, with 5 more allowed
    // below for a slow run.
    board[12].startTime -= 75;

    unsetenv("KXSLEE_DRIVE_D");
    const std::string folder = platform::GetSettings().stateDir + "/drives/d/velmor/temp";
    Kxsle_DumpCurrentInfo();
    std::vector<std::string> files = FilesIn(folder);
    ASSERT_EQ(files.size(), 1u) << "in " << folder;
    const std::string stem = files[0].substr(folder.size() + 1);
    // The file is named after the time in seconds. strtol stops at the dot, and rebuilding the
    // name from the number shows that nothing else is in it.
    const long stamp = std::strtol(stem.c_str(), nullptr, 10);
    EXPECT_EQ(stem, std::to_string(stamp) + ".txt");
    EXPECT_LE(std::labs(stamp - static_cast<long>(std::time(nullptr))), 5);

    std::ifstream in(files[0]);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("process:" + std::to_string(platform::ProcessId()) + ", ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("time:", 0), 0u);
    EXPECT_EQ(lines[1].size(), 5u + 24u) << "the fixed 24-character form";
    EXPECT_EQ(lines[2], "") << "the time text brings its own line break";
    ASSERT_EQ(lines.size(), 4u) << "exactly one active line";
    const std::string& row = lines[3];
    EXPECT_EQ(row.rfind(" 12   ", 0), 0u) << row;
    int line, pid, tid, channel, day, month, h, m, sec, elapsed, used = 0;
    // %n stores how many characters were read so far and does not count as a conversion, hence 10
    // for the ten numbers. The offset marks where the activity text begins.
    ASSERT_EQ(std::sscanf(row.c_str(), "%d %d %d %d %d/%d %d:%d:%d (%d)%n", &line, &pid, &tid, &channel, &day, &month,
                          &h, &m, &sec, &elapsed, &used),
              10)
        << row;
    std::tm started{};
    const std::time_t startTime = board[12].startTime;
    localtime_r(&startTime, &started);
    EXPECT_EQ(line, 12);
    EXPECT_EQ(static_cast<uint32_t>(pid), platform::ProcessId());
    EXPECT_EQ(static_cast<uint32_t>(tid), platform::ThreadId());
    EXPECT_EQ(channel, 4);
    EXPECT_EQ((std::vector<int>{day, month, h, m, sec}),
              (std::vector<int>{started.tm_mday, started.tm_mon + 1, started.tm_hour, started.tm_min, started.tm_sec}));
    EXPECT_GE(elapsed, 75);
    EXPECT_LE(elapsed, 80);
    EXPECT_EQ(row.find("(     7"), row.find('(')) << "elapsed seconds are 7 wide: " << row;
    EXPECT_EQ(row.substr(static_cast<std::size_t>(used)), "  Recording message");

    // A drive that cannot hold the folder: no file, no failure.
    const std::string blocked = platform::GetSettings().stateDir + "/not-a-dir";
    std::ofstream(blocked) << "x";
    // The drive now names a regular file, so no folder can be created below it. The check at the
    // end confirms that the file was not replaced.
    setenv("KXSLEE_DRIVE_D", blocked.c_str(), 1);
    Kxsle_DumpCurrentInfo();
    unsetenv("KXSLEE_DRIVE_D");
    struct stat st {};
    ASSERT_EQ(stat(blocked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;  // the sanitizer's heap, not glibc's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested because a preprocessor without __has_feature could not parse its use
// on the same line as the defined() check.
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

TEST_F(BoardTest, HeapIsMeasuredOnlyWhenAskedFor) {
    unsetenv("DUMPHEAP");
    int32_t total = 4242;
    testing::internal::CaptureStdout();
    // Without DUMPHEAP the call returns 0, prints nothing and leaves total alone, even in the
    // printing mode 2.
    EXPECT_EQ(Kxsle_DumpHeap(&total, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(total, 4242);

    setenv("DUMPHEAP", "", 1);  // set, even empty, is enough
    EXPECT_EQ(Kxsle_DumpHeap(&total, 0), KXSLEE_HEAP_END);
    EXPECT_EQ(total, 0);

    // These 65536 bytes stay allocated during the measurements, which gives the total a lower
    // bound to be checked against.
    std::vector<char> held(1 << 16, 'h');  // something in use
    total = -1;
    const int32_t status = Kxsle_DumpHeap(&total, 1);
    EXPECT_TRUE(status == KXSLEE_HEAP_END || status == KXSLEE_HEAP_EMPTY) << status;
    EXPECT_GE(total, 0);
    // With a sanitizer's heap the amount in use cannot be predicted, so only the status and a
    // total that is not negative are required there.
    if (!kOwnAllocator) {
        EXPECT_EQ(status, KXSLEE_HEAP_END);
        EXPECT_GE(total, static_cast<int32_t>(held.size()));
    }

    testing::internal::CaptureStdout();
    const int32_t status2 = Kxsle_DumpHeap(&total, 2);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("pointer\tsize\tstatus\n", 0), 0u) << printed;
    const std::string last = (status2 == KXSLEE_HEAP_END ? "OK - end of heap, size=" : "OK - empty heap, size=") +
                             std::to_string(total) + "\n";
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last);

    // usedHeap follows the switch: measured only when trackHeap is exactly 1.
    Kxsle_SetTrackHeap(1);
    Kxsle_SetUsedHeap(1);
    int32_t used = -1;
    Kxsle_GetUsedHeap(&used);
    if (!kOwnAllocator) {
        EXPECT_GT(used, 0);
    }
    // 2 is on but not exactly 1, so usedHeap is set to 0 rather than keeping the amount measured
    // before.
    Kxsle_SetTrackHeap(2);
    Kxsle_SetUsedHeap(1);
    Kxsle_GetUsedHeap(&used);
    EXPECT_EQ(used, 0);
    Kxsle_SetTrackHeap(0);
    unsetenv("DUMPHEAP");
}

// ---- Across processes -----------------------------------------------------

int RunPeer(std::vector<std::string> args, pid_t& pid) {
    args.insert(args.begin(), BOARD_PEER);
    kxtest::Child peer(args);
    pid = peer.pid();
    // The peer exits with 2 when it does not recognise its arguments, so 0 also shows that the
    // intended call was made.
    return peer.Wait().exitCode;
}

TEST_F(BoardTest, AnotherProcessesCallInfoReachesTheRegisteredThread) {
    pid_t pid = 0;
    ASSERT_EQ(RunPeer({"callinfo", "2", "5551234", "0800999"}, pid), 0);
    platform::ThreadMessage m;
    ASSERT_TRUE(m_queue->Receive(m, 5000)) << "no notification from the other process";
    EXPECT_EQ(m.message, kStatusMessage);
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_EQ(m.lParam, 0);
    // The message carries the peer's process ID, which proves that it was not posted by the test
    // process itself.
    EXPECT_EQ(m.senderPid, static_cast<uint32_t>(pid));
    CallStatus s = LineStatus(2);
    EXPECT_STREQ(s.calling, "5551234");
    EXPECT_STREQ(s.called, "0800999");

    // A peer's change to a line above highestLine posts nothing: the next
    // message is the one that follows it.
    ASSERT_EQ(RunPeer({"appid", "9", "3"}, pid), 0);
    ASSERT_EQ(RunPeer({"appid", "1", "3"}, pid), 0);
    ASSERT_TRUE(m_queue->Receive(m, 5000));
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_EQ(LineStatus(1).appId, 3);
}

}  // namespace
