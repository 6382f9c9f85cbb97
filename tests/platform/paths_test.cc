// Windows-style paths of the design mapped to this machine.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/settings.h"

namespace {

// Drive letters without an override map below the state directory, so "D:/velmor/temp" becomes
// stateDir + "/drives/d/velmor/temp". Paths starting with a slash stay untouched, backslashes
// included.
TEST(MapPath, DrivesRelativeAndLinuxPaths) {
    unsetenv("KXSLEE_DRIVE_D");
    // The trailing slash is deliberate: joining it with "data\\x.dat" must not give a double
    // slash.
    setenv("KXSLEE_DRIVE_E", "/srv/e-drive/", 1);
    const std::string d = platform::GetSettings().stateDir + "/drives/d";
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"d:\\velmor\\temp\\17.txt", d + "/velmor/temp/17.txt"},
        {"D:/velmor/temp", d + "/velmor/temp"},
        {"d:", d},
        {"d:\\", d},
        {"d:velmor", d + "/velmor"},
        {"d:\\a\\.\\b\\\\c", d + "/a/b/c"},
        // Windows stops at a drive's root, and so does the mapping.
        {"d:\\..\\..\\etc\\passwd", d + "/etc/passwd"},
        {"d:\\a\\..\\..\\b", d + "/b"},
        {"e:\\data\\x.dat", "/srv/e-drive/data/x.dat"},
        {"/var/tmp/a\\b", "/var/tmp/a\\b"},
        {"..\\data\\gamnames.dat", "../data/gamnames.dat"},
        {"plain.txt", "plain.txt"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::MapPath(c.in), c.out) << c.in;
    unsetenv("KXSLEE_DRIVE_E");
    // With the variable gone the default root returns at once, so the mapping cannot keep an
    // earlier answer.
    EXPECT_EQ(platform::MapPath("e:\\x"), platform::GetSettings().stateDir + "/drives/e/x");
}

TEST(MapPath, OnlyLettersAreDrives) {
    EXPECT_EQ(platform::DriveRoot('1'), "");
    // A digit is no drive letter, so only the backslash changes.
    EXPECT_EQ(platform::MapPath("1:\\a"), "1:/a");
    EXPECT_EQ(platform::DriveRoot('Q'), platform::DriveRoot('q'));
}

}  // namespace
