// Triggers in one process: storing, loading, matching and acting.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <atomic>
#include <thread>

#include "platform/registry.h"
#include "platform/threadmsg.h"
#include "platform/process.h"
#include "tracecore.h"

namespace {

Kxsle_Trigger Make(const char16_t* text, int option, int percent = 0, bool global = false, std::string path = {}) {
    Kxsle_Trigger t;
    t.condition = boost::make_shared<filter::wide::CManualFilter>(text);
    t.option = option;
    t.bufferPercent = percent;
    t.isGlobal = global;
    t.saveOnPath = std::move(path);
    return t;
}

class Triggers : public ::testing::Test {
protected:
    void SetUp() override {
        Kxsle_Set_Line_Count(6);
        for (uint32_t l = 0; l <= 6; ++l) {
            Kxsle_Set_Trace_Mode(l, 1, 0x0F);
            Kxsle_Empty_Buffer(l);
        }
        Kxsle_EnableTracing(1);
        m_queue = platform::ThreadMessageQueue::Open();
        ASSERT_TRUE(m_queue);
        Kxsle_Set_Trigger_Notification(platform::ThreadId(), 0xC123);
    }
    void TearDown() override {
        Kxsle_SaveTriggers({});
        Kxsle_Set_Trigger_Notification(0, 0);
        Kxsle_EnableTracing(0);
    }
    bool Received(uint64_t wParam, int64_t lParam) {
        platform::ThreadMessage m;
        if (!m_queue->Receive(m, 2000)) return false;
        EXPECT_EQ(m.message, 0xC123u);
        EXPECT_EQ(m.wParam, wParam);
        EXPECT_EQ(m.lParam, lParam);
        return m.wParam == wParam && m.lParam == lParam;
    }
    bool Quiet() {
        platform::ThreadMessage m;
        return !m_queue->Receive(m, 50);
    }
    std::unique_ptr<platform::ThreadMessageQueue> m_queue;
};

TEST_F(Triggers, StoredAsTheRegistryValuesAndLoadedBack) {
    Kxsle_TriggerList list;
    list.push_back(Make(u"APPID EQUAL \"12\"", 2, 50, true, "D:\\traces"));
    Kxsle_Trigger narrow;
    narrow.narrowCondition = boost::make_shared<filter::narrow::CManualFilter>("MESSAGE HAS \"h\xC3\xA9llo\"");
    narrow.option = 0;
    list.push_back(narrow);
    Kxsle_SaveTriggers(list);

    std::unique_ptr<platform::reg::Key> key;
    ASSERT_EQ(platform::reg::Key::Open("software\\velmor\\QUARN\\kxslee", key), 0);
    std::vector<uint8_t> data;
    uint32_t type = 0;
    ASSERT_EQ(key->QueryValue("TriggerNumber", &type, &data), 0);
    EXPECT_EQ(type, platform::reg::kRegDword);
    EXPECT_EQ(data, (std::vector<uint8_t>{2, 0, 0, 0}));
    ASSERT_EQ(key->QueryValue("Trigger_0_Filter", &type, &data), 0);
    EXPECT_EQ(type, platform::reg::kRegBinary);
    std::u16string expected = u"APPID EQUAL \"12\"";
    ASSERT_EQ(data.size(), (expected.size() + 1) * 2);
    EXPECT_EQ(data[0], 'A');
    EXPECT_EQ(data[1], 0);
    EXPECT_EQ(data[data.size() - 1], 0);
    ASSERT_EQ(key->QueryValue("Trigger_0_BufferSize", &type, &data), 0);
    EXPECT_EQ(data, (std::vector<uint8_t>{50, 0, 0, 0}));
    ASSERT_EQ(key->QueryValue("Trigger_0_IsGlobal", &type, &data), 0);
    EXPECT_EQ(data, (std::vector<uint8_t>{1}));
    EXPECT_EQ(key->QueryValue("Trigger_1_SaveOnPath", &type, &data), platform::reg::kNotFound);

    Kxsle_TriggerList loaded;
    ASSERT_EQ(Kxsle_LoadTriggers(&loaded), 0);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].condition->GetText(), expected);
    EXPECT_EQ(loaded[0].option, 2);
    EXPECT_EQ(loaded[0].bufferPercent, 50);
    EXPECT_EQ(loaded[0].isGlobal, 1);
    EXPECT_EQ(loaded[0].saveOnPath, "D:\\traces");
    EXPECT_EQ(loaded[1].condition->GetText(), u"MESSAGE HAS \"h\u00e9llo\"");
    EXPECT_TRUE(loaded[1].condition->IsManual());

    // Copies hold filters of their own.
    Kxsle_Trigger copy = loaded[0];
    EXPECT_NE(copy.condition.get(), loaded[0].condition.get());
    EXPECT_EQ(copy.condition->GetText(), expected);
}

TEST_F(Triggers, LoadingStopsAtAFilterThatDoesNotParse) {
    // Five stored, then two: the old values 2..4 stay but are not loaded.
    Kxsle_TriggerList five;
    for (int i = 0; i < 5; ++i) five.push_back(Make(u"APPID EQUAL \"1\"", 1));
    Kxsle_SaveTriggers(five);
    Kxsle_SaveTriggers(Kxsle_TriggerList(five.begin(), five.begin() + 2));
    Kxsle_TriggerList loaded;
    ASSERT_EQ(Kxsle_LoadTriggers(&loaded), 0);
    EXPECT_EQ(loaded.size(), 2u);

    std::unique_ptr<platform::reg::Key> key;
    ASSERT_EQ(platform::reg::Key::Open(KXSLEE_TRIGGER_KEY, key), 0);
    key->SetDword("TriggerNumber", 4);
    const uint8_t bad[] = {'(', 0, 0, 0};
    key->SetValue("Trigger_1_Filter", platform::reg::kRegBinary, bad, sizeof bad);
    key->SetValue("Trigger_2_Filter", platform::reg::kRegBinary, nullptr, 0);
    ASSERT_EQ(Kxsle_LoadTriggers(&loaded), 0);
    EXPECT_EQ(loaded.size(), 1u);

    // A trigger without a filter ends what is stored at that point.
    Kxsle_TriggerList gap = {Make(u"DN BEGINS \"5\"", 1), Kxsle_Trigger(), Make(u"DN BEGINS \"6\"", 1)};
    Kxsle_SaveTriggers(gap);
    ASSERT_EQ(Kxsle_LoadTriggers(&loaded), 0);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].condition->GetText(), u"DN BEGINS \"5\"");
}

TEST_F(Triggers, LocalStartActsAfterItsShareAndNotifies) {
    // bufferPercent 50 of 2000 slots: acts when the write position has moved 1000 slots.
    Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"wake\"", 0, 50)});
    Kxsle_Set_Trace_Mode(5, 0, 0x0F);
    Kxsle_Set_Trace_Mode(4, 0, 0x0F);
    // Line 5 is off: its records are not stored and so never move the write
    // position; the match stays pending however many calls follow.
    Kxsle_TraceFunc(1, 5, 1, u"please wake up");
    for (int i = 0; i < 10; ++i) Kxsle_TraceFunc(1, 5, 1, u"still off");
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(Kxsle_Get_Trace_Mode(5, nullptr), 0);
    // With a share of 0 the action runs in the call that matches.
    Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"wake\"", 0, 0)});
    Kxsle_TraceFunc(1, 5, 1, u"wake now");
    EXPECT_TRUE(Received(5, 0));
    uint8_t mask = 0;
    EXPECT_EQ(Kxsle_Get_Trace_Mode(5, &mask), 1);
    EXPECT_EQ(mask, 0x0F) << "switched on with the mask it had";
    EXPECT_EQ(Kxsle_Get_Trace_Mode(4, nullptr), 0) << "a local trigger acts on its own line only";
}

TEST_F(Triggers, StopWaitsForItsShareOfTheBuffer) {
    Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"stop me\"", 1, 50)});
    Kxsle_TraceFunc(1, 2, 1, u"stop me");  // match at slot 0
    for (int i = 1; i < 1000; ++i) Kxsle_TraceFunc(1, 2, 1, u"r %d", i);
    // 999 slots moved so far: still pending.
    EXPECT_EQ(Kxsle_Get_Trace_Mode(2, nullptr), 1);
    EXPECT_TRUE(Quiet());
    Kxsle_TraceFunc(1, 2, 1, u"r 1000");  // slot 1000: 218 000 bytes moved
    EXPECT_TRUE(Received(2, 1));
    EXPECT_EQ(Kxsle_Get_Trace_Mode(2, nullptr), 0);
}

TEST_F(Triggers, OtherOptionsOnlyNotify) {
    Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"anything\"", 3, 0, true)});
    Kxsle_TraceFunc(1, 3, 1, u"anything");
    EXPECT_TRUE(Received(3 | (1 << 16), 3));
    EXPECT_EQ(Kxsle_Get_Trace_Mode(3, nullptr), 1);
}

TEST_F(Triggers, NonAsciiTextsMatchAsStoredWithAsciiCaseFolding) {
    Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"H\u00e9LLO w\U0001F600\"", 3)});
    Kxsle_TraceFunc(1, 4, 1, u"hello w\U0001F600");  // e without the accent: no match
    EXPECT_TRUE(Quiet());
    Kxsle_TraceFunc(1, 4, 1, u"say h\u00e9llo W\U0001F600!");
    EXPECT_TRUE(Received(4, 3));
    // Folding is ASCII only: an upper-case E with accent is another character.
    Kxsle_TraceFunc(1, 4, 1, u"say h\u00c9llo W\U0001F600!");
    EXPECT_TRUE(Quiet());
}

TEST_F(Triggers, EventValueComesFromStopTrace) {
    Kxsle_SaveTriggers({Make(u"EVENT EQUAL \"42\"", 1)});
    Kxsle_TraceFunc(1, 1, 1, u"no event yet");
    EXPECT_TRUE(Quiet());
    Kxsle_EnableTracing(0);
    Kxsle_StopTrace(1, 42);  // runs the check even with tracing off
    EXPECT_TRUE(Received(1, 1));
    Kxsle_StopTrace(1, 0);
}

TEST_F(Triggers, GlobalSaveWritesOneFilePerLine) {
    const std::string folder = std::string(std::getenv("KXSLEE_STATE_DIR")) + "/saved";
    mkdir(folder.c_str(), 0770);
    Kxsle_TraceFunc(1, 1, 1, u"on line one");
    Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"save\"", 2, 0, true, folder)});
    Kxsle_TraceFunc(1, 3, 1, u"save everything");
    EXPECT_TRUE(Received(65539, 2));
    for (int l = 0; l <= 6; ++l) {
        std::ifstream f(folder + "/Line" + std::to_string(l) + ".xml");
        EXPECT_TRUE(f.good()) << "Line" << l;
    }
    std::ifstream one(folder + "/Line1.xml");
    std::string all((std::istreambuf_iterator<char>(one)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("on line one"), std::string::npos);
    EXPECT_EQ(Kxsle_Get_Trace_Mode(3, nullptr), 1) << "the export restored the trace mode";

    // A folder that cannot be written is skipped, and the notification still comes.
    Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"save\"", 2, 0, false, folder + "/missing/dir")});
    Kxsle_TraceFunc(1, 3, 1, u"save again");
    EXPECT_TRUE(Received(3, 2));
}

}  // namespace

namespace {

TEST_F(Triggers, ListsReplacedWhileOtherThreadsMatch) {
    // Writers keep matching while the list under them is replaced again and
    // again; each old list goes only when no writer uses it (the sanitizer
    // build would catch a use after free), and the last list acts.
    std::atomic<bool> stop{false};
    std::atomic<bool> sayDone{false};
    auto writer = [&](int line) {
        for (int i = 0; !stop.load(); ++i) {
            if (sayDone.load() && line == 1) {
                Kxsle_TraceFunc(1, line, 1, u"all done %d", i);
                sayDone = false;
            }
            Kxsle_TraceFunc(1, line, 1, u"busy line %d call %d", line, i);
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    for (int i = 0; i < 100; ++i)
        Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"never\"", 3), Make((u"MESSAGE HAS \"nor" + std::u16string(1, char16_t(u'a' + i % 26)) + u"\"").c_str(), 3)});
    Kxsle_SaveTriggers({Make(u"MESSAGE HAS \"all done\"", 3)});
    // Whichever call of the writer reloads first, the next "all done" acts.
    for (int tries = 0; tries < 3; ++tries) {
        sayDone = true;
        while (sayDone.load()) std::this_thread::yield();
        if (Received(1, 3)) break;
    }
    stop = true;
    a.join();
    b.join();
}

}  // namespace
