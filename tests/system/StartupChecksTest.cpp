// The six system checks of the start, through a fake services object.
#include "system/StartupChecks.h"
#include "window/MainFixture.h"

#include <gtest/gtest.h>

namespace {

using windowtest::StartServices;

struct FailingCheck {
    const char* name;
    void (*arrange)(StartServices&);
    const char* prompt;
    int style;
    const char* title;
};

const FailingCheck kFailing[] = {
    {"version4", [](StartServices& s) { s.major = 4; }, "This program requires Windows 2000 or later", 64,
     "Operating system does not support this program"},
    {"versionQueryFails", [](StartServices& s) { s.major = 0; }, "This program requires Windows 2000 or later", 64,
     "Operating system does not support this program"},
    {"secondInstance", [](StartServices& s) { s.prevInstance = true; }, "Bye bye!", 64,
     "Ploverix is already running."},
    {"noKernel", [](StartServices& s) { s.kernel = 0; }, "Could not find kernel32.dll library.", 16,
     "Missing library."},
    {"noFreeSpaceFunction",
     [](StartServices& s) { s.procs["GetDiskFreeSpaceExA"] = s.procs["GetDiskFreeSpaceA"] = false; },
     "Program requires use of either GetDiskFreeSpaceA or GetDiskFreeSpaceExA API function.", 16,
     "Missing API function"},
    {"noShellLibrary", [](StartServices& s) { s.shell = 0; }, "Program requires that shlwapi.dll be installed.", 16,
     "Could not find shlwapi.dll library"},
    {"noPathFileExists", [](StartServices& s) { s.procs["PathFileExistsA"] = false; },
     "Program requires that shlwapi.dll be installed.", 16, "Could not find PathFileExistsA API function"},
};

class FailingStart : public ::testing::TestWithParam<FailingCheck> {};

// Catches a wrong text, style or title of a refusal, or a check that lets the start go on.
TEST_P(FailingStart, RefusesWithItsOwnBox) {
    StartServices sys;
    GetParam().arrange(sys);
    win::ServicesOverride use(sys);
    bool useEx = false;
    auto refusal = startup::CheckSystem(useEx, "Ploverix");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->prompt, GetParam().prompt);
    EXPECT_EQ(refusal->style, GetParam().style);
    EXPECT_EQ(refusal->title, GetParam().title);
    // The shell library is released only after its function was found.
    EXPECT_TRUE(sys.freed.empty());
}

INSTANTIATE_TEST_SUITE_P(Checks, FailingStart, ::testing::ValuesIn(kFailing),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a version check that looks at the minor version or refuses 5.0, and a record
// not prepared as the query expects it.
TEST(StartupChecks, AcceptsVersionFiveAndLaterAndPreparesTheRecord) {
    for (win::DWORD major : {5u, 6u, 10u}) {
        StartServices sys;
        sys.major = major;
        win::ServicesOverride use(sys);
        bool useEx = false;
        EXPECT_FALSE(startup::CheckSystem(useEx, "Ploverix").has_value()) << major;
        EXPECT_EQ(sys.sizeSeen, 148u);
        EXPECT_TRUE(sys.spacesSeen);
        EXPECT_EQ(sys.freed, std::vector<win::HMODULE>{sys.shell});
    }
}

// Catches looking up the old free-space query when the extended one exists, or not
// falling back to it when only the old one exists.
TEST(StartupChecks, ChoosesTheFreeSpaceQuery) {
    {
        StartServices sys;
        win::ServicesOverride use(sys);
        bool useEx = false;
        ASSERT_FALSE(startup::CheckSystem(useEx, "Ploverix"));
        EXPECT_TRUE(useEx);
        EXPECT_EQ(sys.lookups, (std::vector<std::string>{"GetDiskFreeSpaceExA", "PathFileExistsA"}));
    }
    {
        StartServices sys;
        sys.procs["GetDiskFreeSpaceExA"] = false;
        win::ServicesOverride use(sys);
        bool useEx = true;
        ASSERT_FALSE(startup::CheckSystem(useEx, "Ploverix"));
        EXPECT_FALSE(useEx);
    }
}

// Catches a counter of frequency 0 taken for a high-resolution one.
TEST(StartupChecks, CounterFrequency) {
    for (int64_t f : {int64_t(0), int64_t(1'000'000'000)}) {
        StartServices sys;
        sys.frequency = f;
        win::ServicesOverride use(sys);
        const startup::CounterFrequency counter = startup::ReadCounterFrequency();
        EXPECT_EQ(counter.HaveHiResCounter, f != 0);
        EXPECT_EQ(counter.CounterFrequencyRaw, f);
        EXPECT_EQ(counter.CounterFrequency, double(f));
    }
}

}  // namespace
