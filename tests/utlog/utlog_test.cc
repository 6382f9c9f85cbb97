// The exported calls in one process, against the real shared objects,
// registry store and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "helpers.h"
#include "utlog.h"

using namespace uttest;

namespace {

std::u16string U(const std::string& s) { return platform::ToUtf16(s); }
std::string Pid() { return std::to_string(getpid()); }

// Registers for the length of a test and ends the registration after it.
struct Component {
    Utlog_Handle h = nullptr;
    // U(name) is a temporary that is gone after the call. The tests read the names from the handle
    // later, so registration has to keep its own copy.
    explicit Component(const std::string& name, uint32_t mode = 0, const char16_t* header = u"the header") {
        Utlog_InitTrace(U(name).c_str(), mode, 42, header, &h);
    }
    // Runs also when a fatal assertion leaves the test early, so no registration stays behind to
    // disturb a later count in the main control block.
    ~Component() { Utlog_EndTrace(nullptr, &h); }
};

// The same instance is asked for twice, once with the process id already in the name and once
// without. The suffix is added only where it is missing, so both calls lead to one name, one
// handle and one attachment.
TEST(UtlogRegistration, NamesAreDerivedOnceAndTheSameComponentGetsTheSameHandle) {
    Component a("Comp_" + Pid());
    ASSERT_NE(a.h, nullptr);
    Utlog_Handle again = nullptr;
    Utlog_InitTrace(u"Comp", 0, 0, nullptr, &again);
    EXPECT_EQ(again, a.h);
    EXPECT_EQ(Field(a.h->instanceName), "Comp_" + Pid());
    EXPECT_EQ(Field(a.h->baseName), "Comp");
    // The second registration passed no header and leaves the first one in place.
    EXPECT_EQ(Field(a.h->headerText), "the header");
    EXPECT_EQ(Field(a.h->ctrlBlockName), "CUtlog_BUF_CTRL_Comp_" + Pid());
    EXPECT_EQ(a.h->userWord, 42u);

    auto status = Status("Comp_" + Pid());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->attachedCount, 1u);  // the second registration did not attach again
    EXPECT_EQ(status->bufferSize, UTLOG_MEGABYTE);
    EXPECT_EQ(Field(status->savePath, UTLOG_PATH_CHARS), "D:\\temp\\traces\\");

    auto main = Open<Utlog_MainCtrl>("Utlog_MainCtrl");
    ASSERT_TRUE(main);
    // An exact count: two calls of Utlog_InitTrace made one entry, and no other registration may
    // be in the list.
    ASSERT_EQ(main->count, 1);
    EXPECT_EQ(Field(main->instanceName[0]), "Comp_" + Pid());
    EXPECT_EQ(Field(main->headerText[0]), "the header");

    // Utlog_EndTrace sets the caller's variable to null, so a copy is kept to show that calls with
    // an ended handle return 0. One end is enough for both registrations.
    Utlog_Handle ended = a.h;
    Utlog_EndTrace(u"", &a.h);
    EXPECT_EQ(a.h, nullptr);
    EXPECT_EQ(main->count, 0);
    EXPECT_EQ(Utlog_TraceText(ended, 1, 1, 1, 1, "after the end"), 0u);
    EXPECT_EQ(Utlog_GetTracingState(ended), 0u);
    Utlog_EndTrace(u"", &ended);  // a second end does nothing
}

TEST(UtlogRegistration, UnusableNamesAndHeadersAreRefused) {
    const std::u16string longName(250, u'n');
    const std::u16string longHeader(256, u'h');
    struct Case {
        const char16_t* name;
        const char16_t* header;
    } cases[] = {{nullptr, nullptr},         {u"", nullptr},       {u"a\\b", nullptr},
                 {u"a/b", nullptr},          {longName.c_str(), nullptr},
                 {u"Fine", longHeader.c_str()}};
    for (const Case& c : cases) {
        // Starts as something other than null, so the check below proves that a refused call
        // writes null to the output.
        Utlog_Handle h = reinterpret_cast<Utlog_Handle>(1);
        Utlog_InitTrace(c.name, 0, 0, c.header, &h);
        EXPECT_EQ(h, nullptr);
    }
    auto main = Open<Utlog_MainCtrl>("Utlog_MainCtrl");
    // If no registration has succeeded so far, the object need not exist. When it does, the
    // refused calls must have left no entry in it.
    if (main) {
        EXPECT_EQ(main->count, 0);
    }
}

// Gives 0 for a missing key, a missing value or a value that is not 4 bytes long, so a store
// without profiles counts as 0.
uint32_t NumberOfProfiles() {
    std::unique_ptr<platform::reg::Key> list;
    std::vector<uint8_t> data;
    uint32_t type = 0;
    // The order of the conditions matters: list can be queried only once Open has returned 0.
    if (platform::reg::Key::Open("SOFTWARE\\Velmor\\UnifiedTracing\\Profiles", list) != 0 ||
        list->QueryValue("NumberOfProfiles", &type, &data) != 0 || data.size() != 4)
        return 0;
    // The lowest byte comes first. The top byte is widened to uint32_t because 128 or more shifted
    // by 24 would leave the range of int.
    return data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
}

TEST(UtlogProfiles, FirstRegistrationWritesDefaultsAndLaterOnesReadThem) {
    // Other tests may have added profiles to the same store, so only the difference to this number
    // is checked.
    const uint32_t before = NumberOfProfiles();
    {
        Component a("Profiled");
        ASSERT_NE(a.h, nullptr);
        std::unique_ptr<platform::reg::Key> key;
        ASSERT_EQ(platform::reg::Key::Open(Profile("Profiled", "TraceSettings"), key), 0);
        std::vector<uint8_t> data;
        uint32_t type = 0;
        ASSERT_EQ(key->QueryValue("StartupTraceFlag", &type, &data), 0);
        EXPECT_EQ(type, platform::reg::kRegBinary);
        EXPECT_EQ(data, std::vector<uint8_t>(4, 0));
        ASSERT_EQ(key->QueryValue("BufferSize_MB", &type, &data), 0);
        EXPECT_EQ(data, (std::vector<uint8_t>{1, 0, 0, 0}));
        ASSERT_EQ(key->QueryValue("ContinousSaveFlag", &type, &data), 0);
        ASSERT_EQ(key->QueryValue("ContinuousSavePath", &type, &data), 0);
        EXPECT_EQ(type, platform::reg::kRegSz);
        EXPECT_EQ(Utlog_GetTracingState(a.h), 0u);
    }
    // The first component ended with its block, so the next registration reads the store again
    // instead of returning an existing handle.
    SetDword(Profile("Profiled", "TraceSettings"), "BufferSize_MB", 3);
    SetDword(Profile("Profiled", "TraceSettings"), "StartupTraceFlag", 1);
    {
        Component a("Profiled");
        auto status = Status("Profiled_" + Pid());
        ASSERT_TRUE(status);
        // 3 x 1,008,000 = 3,024,000 bytes. The startup flag turns tracing on during registration,
        // without a call to Utlog_SetTracingState.
        EXPECT_EQ(status->bufferSize, 3 * UTLOG_MEGABYTE);
        EXPECT_EQ(Utlog_GetTracingState(a.h), 1u);
        EXPECT_EQ(Utlog_TraceText(a.h, 1, 1, 1, 1, "traced at once"), 1u);
    }
    EXPECT_EQ(NumberOfProfiles(), before + 1);  // the second registration added no entry

    // A buffer of 0 "megabytes" cannot be switched on.
    SetDword(Profile("Empty", "TraceSettings"), "BufferSize_MB", 0);
    Component e("Empty");
    Utlog_SetTracingState(e.h, 1);
    EXPECT_EQ(Utlog_GetTracingState(e.h), 0u);
    EXPECT_EQ(Utlog_TraceText(e.h, 1, 1, 1, 1, "nowhere"), 0u);
}

TEST(UtlogRecords, TextAndBinaryRecordsAreSavedAndReadBackField_ForField) {
    Component c("Records", 0, u"records header");
    ASSERT_NE(c.h, nullptr);
    EXPECT_EQ(Utlog_TraceText(c.h, 1, 2, 3, 4, "off"), 0u);  // tracing is off by default
    // The state is kept as the number given, 5, and not reduced to on or off.
    Utlog_SetTracingState(c.h, 5);
    EXPECT_EQ(Utlog_ifTraceEnabled(c.h), 5u);

    // A text record holds at most 128 bytes with its final null. 126 characters make 127 bytes and
    // stay whole; 200 are cut to 127 characters plus the null.
    const std::string s126(126, 'x'), s200(200, 'y');
    EXPECT_EQ(Utlog_TraceText(c.h, 10, 20, 0x1FF, 0x2FE, "%s", s126.c_str()), 1u);
    EXPECT_EQ(Utlog_TraceTextEx(c.h, 11, 21, 31, 4711, "5551234", "5559876", 41, "%s", s200.c_str()), 1u);
    EXPECT_EQ(Utlog_TraceText(c.h, 12, 0, 0, 0, "%s", ""), 1u);
    const char part2[3] = {1, 2, 3};
    // A length of 1 with a null pointer is stored as length 0; the second part is still written.
    EXPECT_EQ(Utlog_TraceBinaryEx(c.h, 13, 0, 0, 9, nullptr, "77", 0, 1, nullptr, 3, part2), 1u);
    Utlog_TraceFuncText(c.h, 14, 0, 0, 0, "call %d from %s", 7, "there");
    Utlog_TraceFuncBinary(c.h, 15, 0, 0, 0, 3, part2, 0, nullptr);

    // Too large for the 16-bit length, or for the buffer: dropped, nothing moves.
    std::vector<char> big(70000, 'b');
    EXPECT_EQ(Utlog_TraceBinary(c.h, 1, 1, 1, 1, 65536, big.data(), 0, nullptr), 0u);
    auto status = Status("Records_" + Pid());
    ASSERT_TRUE(status);
    // Read after the refused record. Six records were written, so a counter of 6 shows that
    // neither the refusal nor the call made while tracing was off used up a number.
    const uint32_t offset = status->writeOffset, counter = status->recordCounter;
    EXPECT_EQ(counter, 6u);
    // Both parts have the largest length allowed. With the 40-byte header that makes 131,110
    // bytes, well within the 1,008,000 of the buffer, so the six earlier records survive.
    EXPECT_EQ(Utlog_TraceBinary(c.h, 1, 1, 1, 1, 65535, big.data(), 65535, big.data()), 1u);
    EXPECT_NE(status->writeOffset, offset);

    // Switched off, the buffer keeps its records and can still be saved.
    Utlog_SetTracingState(c.h, 0);
    ASSERT_NE(Utlog_SaveBuffer(c.h), 0u);
    const utlogdump::TrcFile f = ReadTrc(TraceFile("D:\\temp\\traces\\Records_" + Pid()));
    EXPECT_EQ(platform::ToUtf8(f.header), "records header");
    EXPECT_EQ(f.damagedSlots, 0u);
    ASSERT_EQ(f.records.size(), 7u);
    EXPECT_EQ(f.records[0].sequence, 1u);
    EXPECT_EQ(f.records[0].data1.size(), 127u);
    EXPECT_EQ(f.records[0].Text(), s126);
    EXPECT_EQ(f.records[0].tag1, 10u);
    EXPECT_EQ(f.records[0].tag3, 0xFFu);  // the low 8 bits
    EXPECT_EQ(f.records[0].tag4, 0xFEu);
    EXPECT_EQ(f.records[1].data1.size(), 128u);
    EXPECT_EQ(f.records[1].Text(), s200.substr(0, 127));
    EXPECT_EQ(f.records[1].appId, 4711u);
    EXPECT_EQ(f.records[1].dn, "5551234");
    EXPECT_EQ(f.records[1].clid, "5559876");
    EXPECT_EQ(f.records[2].data1, std::string(1, '\0'));
    EXPECT_EQ(f.records[3].kind, UTLOG_KIND_BINARY);
    EXPECT_EQ(f.records[3].data1, "");
    EXPECT_EQ(f.records[3].data2, std::string(part2, 3));
    EXPECT_EQ(f.records[4].Text(), "call 7 from there");
    EXPECT_EQ(f.records[5].data1, std::string(part2, 3));
    EXPECT_EQ(f.records[6].data1.size(), 65535u);
    EXPECT_EQ(f.records[6].sequence, 7u);
}

TEST(UtlogState, AToolsRequestIsTakenOverAtTheNextCall) {
    Component c("Requested");
    auto status = Status("Requested_" + Pid());
    ASSERT_TRUE(status);
    EXPECT_EQ(Utlog_SaveBuffer(c.h), 0u);  // never traced: no buffer to save
    // Written straight into the shared status block, as another process would do it. The next call
    // takes the request over, maps the buffer and sets currentState.
    status->requestedState = 1;
    EXPECT_EQ(Utlog_TraceText(c.h, 1, 1, 1, 1, "mapped on demand"), 1u);
    EXPECT_EQ(status->currentState, 1u);
    EXPECT_EQ(c.h->dataBufferMapped, 1u);
    status->requestedState = 0;
    // Asking for the state takes over a request too, not just writing a record.
    EXPECT_EQ(Utlog_GetTracingState(c.h), 0u);
    EXPECT_EQ(Utlog_TraceText(c.h, 1, 1, 1, 1, "off again"), 0u);
    EXPECT_EQ(Utlog_TraceText(nullptr, 1, 1, 1, 1, "no handle"), 0u);
}

TEST(UtlogTriggers, ALocalSaveWaitsForItsShareOfTheBuffer) {
    const std::string key = Profile("Mailbox", "TriggerSettings");
    SetDword(key, "ApplyTriggers", 1);
    SetDword(key, "NumStopTriggers", 2);
    StoreTrigger("Mailbox", 0, u"MESSAGE HAS \"never\"", 0, 3, 0);  // action 3: not loaded
    // Still loaded although trigger 0 is left out: one unusable entry does not end the loading.
    StoreTrigger("Mailbox", 1, u"MESSAGE HAS \"alarm\"", 0, 2, 50, u"D:\\traces\\");
    SetDword(Profile("Mailbox", "TraceSettings"), "StartupTraceFlag", 1);
    Component c("Mailbox", UTLOG_SHARED_BY_NAME);
    ASSERT_EQ(Utlog_GetTracingState(c.h), 1u);
    const std::string file = TraceFile("D:\\traces\\Mailbox");

    const char bytes[4] = {'a', 'l', 'a', 'r'};
    EXPECT_EQ(Utlog_TraceBinary(c.h, 1, 1, 1, 1, 4, bytes, 0, nullptr), 1u);  // binary never matches
    EXPECT_EQ(Utlog_TraceText(c.h, 1, 1, 1, 1, "never"), 1u);
    EXPECT_EQ(Utlog_TraceText(c.h, 1, 1, 1, 1, "alarm!"), 1u);
    // 50 % of 1,008,000 bytes: 7,000 one-slot records after the match.
    for (int i = 0; i < 6999; ++i) Utlog_TraceText(c.h, 1, 1, 1, 1, "r");
    EXPECT_FALSE(std::filesystem::exists(file));
    Utlog_TraceText(c.h, 1, 1, 1, 1, "r");
    ASSERT_TRUE(std::filesystem::exists(file));
    // Three records up to and including the match and 7,000 after it, one slot each: 504,216 bytes
    // behind the 512-byte header.
    EXPECT_EQ(std::filesystem::file_size(file), 512u + 7003u * 72u);
    EXPECT_EQ(Utlog_GetTracingState(c.h), 1u);  // tracing goes on

    // Switching triggers off in the store and asking for a reload stops matching.
    SetDword(key, "ApplyTriggers", 0);
    // Raising this number asks for the reload, which the component carries out at its next call.
    // The old file is removed so that a new save would show.
    c.h->triggerReloadNumber += 1;
    std::filesystem::remove(file);
    Utlog_TraceText(c.h, 1, 1, 1, 1, "alarm again");
    // One more than the 7,000 records a match waits for, so a trigger still in force would have
    // saved by now.
    for (int i = 0; i < 7001; ++i) Utlog_TraceText(c.h, 1, 1, 1, 1, "r");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(UtlogTriggers, ALocalStopWithNoShareActsInTheMatchingCall) {
    SetDword(Profile("Stopper", "TriggerSettings"), "ApplyTriggers", 1);
    SetDword(Profile("Stopper", "TriggerSettings"), "NumStopTriggers", 1);
    // A local (0) stop (1) with a share of 0, which leaves nothing to wait for.
    StoreTrigger("Stopper", 0, u"APPID EQUAL \"12\" AND EVENT EQUAL \"\"", 0, 1, 0);
    Component c("Stopper");
    Utlog_SetTracingState(c.h, 1);
    EXPECT_EQ(Utlog_TraceTextEx(c.h, 1, 1, 1, 11, nullptr, nullptr, 1, "other app"), 1u);
    EXPECT_EQ(Utlog_GetTracingState(c.h), 1u);
    // The matching record is written before the stop, so the call still returns 1, and tracing is
    // off once it has returned.
    EXPECT_EQ(Utlog_TraceTextEx(c.h, 1, 1, 1, 12, nullptr, nullptr, 1, "the app"), 1u);
    EXPECT_EQ(Utlog_GetTracingState(c.h), 0u);
    EXPECT_EQ(Utlog_TraceText(c.h, 1, 1, 1, 1, "stopped"), 0u);
}

}  // namespace
