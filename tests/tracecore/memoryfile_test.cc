/*
 * Checks named memory sections through CMemoryFile: creating, attaching by name, assigning and
 * letting go. Create reports success as 0 but Open as 1, so the expected values differ in sense.
 * Each test uses its own section names and so doesn't meet another's contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tracecore.h"

namespace {

TEST(MemoryFile, CreateAttachOpenDestroy) {
    CMemoryFile a;
    EXPECT_EQ(a.Get_Memory(), nullptr);
    a.Destroy();  // empty: no-op
    EXPECT_EQ(a.Open(u"mf_missing"), 0);
    EXPECT_EQ(a.Get_Memory(), nullptr);

    ASSERT_EQ(a.Create(u"mf_one", 100, 1), 0u);
    auto* p = static_cast<unsigned char*>(a.Get_Memory());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.Get_Size(), 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << "fresh sections are zero-filled";
    std::memcpy(p, "hello", 6);

    // A second Create of the same name attaches: contents and size stay, size argument ignored.
    CMemoryFile b;
    ASSERT_EQ(b.Create(u"mf_one", 5000, 0), 0u);
    EXPECT_EQ(b.Get_Size(), 100u);
    EXPECT_STREQ(static_cast<char*>(b.Get_Memory()), "hello");

    CMemoryFile c;
    ASSERT_EQ(c.Open(u"mf_one"), 1);
    EXPECT_STREQ(static_cast<char*>(c.Get_Memory()), "hello");

    a.Destroy();
    // Repeating the call must be harmless, and b and c still hold the section here.
    a.Destroy();
    EXPECT_EQ(a.Get_Memory(), nullptr);
    b.Destroy();
    c.Destroy();
    // The last holder let go: the section is gone.
    EXPECT_EQ(c.Open(u"mf_one"), 0);
}

TEST(MemoryFile, AssignmentGivesASecondHoldOnTheSameBytes) {
    CMemoryFile a, b;
    ASSERT_EQ(a.Create(u"mf_assign", 64, 1), 0u);
    b = a;
    ASSERT_NE(b.Get_Memory(), nullptr);
    // Written after the assignment, so b sees it only if both share the bytes.
    static_cast<char*>(a.Get_Memory())[0] = 'z';
    EXPECT_EQ(static_cast<char*>(b.Get_Memory())[0], 'z');
    a.Destroy();
    EXPECT_EQ(static_cast<char*>(b.Get_Memory())[0], 'z');
}

TEST(MemoryFile, ZeroSizeCreateFails) {
    CMemoryFile a;
    // Any non-zero result counts as failure; no particular code is required.
    EXPECT_NE(a.Create(u"mf_zero", 0, 1), 0u);
    EXPECT_EQ(a.Get_Memory(), nullptr);
}

}  // namespace
