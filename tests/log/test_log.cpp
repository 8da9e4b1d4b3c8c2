// The log: syslog at priority 14 and standard output, switched by a non-empty
// ENABLE_TALVO_LOG read once, at the library's load.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace {

struct Written {
    std::string out;
    std::string syslog;
};

// Runs the probe with ENABLE_TALVO_LOG as given and syslog captured to a file in a fresh temporary
// directory. A failed exit fails the test and shows the child's standard error.
Written RunProbe(std::optional<std::string> setting, std::vector<std::string> args = {}) {
    TempDir dir("log");
    const std::string capture = dir / "syslog";
    ChildOptions options;
    options.env["ENABLE_TALVO_LOG"] = setting;
    options.env["SYSLOG_CAPTURE"] = capture;
    std::vector<std::string> argv = {LOG_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = RunChild(argv, options);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    return {r.out, ReadFile(capture)};
}

// With no action the probe calls no entry point, so a switched-on log writes only these two lines.
const std::string kLoadAndUnload = "Runtime.g_init()\nRuntime.g_fini()\n";

TEST(Log, UnsetOrEmptyWritesNothingAnywhere) {
    // Both an absent variable and an empty value must leave both outputs empty.
    for (auto setting : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        Written w = RunProbe(setting, {"call"});
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(w.syslog, "");
    }
}

TEST(Log, AnyNonEmptyValueSwitchesItOn) {
    // "0" and "no" show the value is never parsed, and 5000 characters show there is no length
    // limit; a failure prints only the first 10.
    for (const std::string &value :
         std::vector<std::string>{"1", "0", "no", std::string(5000, 'x')}) {
        Written w = RunProbe(value);
        EXPECT_EQ(w.out, kLoadAndUnload) << value.substr(0, 10);
    }
}

TEST(Log, SyslogGetsTheBareTextAtPriority14) {
    Written w = RunProbe("1");
    EXPECT_EQ(w.syslog, "14 Runtime.g_init()\n14 Runtime.g_fini()\n");
}

// Setting the variable after load stays unseen, and removing it after load still logs the call.
TEST(Log, TheSettingIsReadOnceAtLoad) {
    Written setLater = RunProbe(std::nullopt, {"set-after-load"});
    EXPECT_EQ(setLater.out, "");
    Written removedLater = RunProbe("1", {"unset-after-load"});
    EXPECT_NE(removedLater.out.find("RT_SQLFetch\n"), std::string::npos) << removedLater.out;
}

TEST(Log, AnArgumentWithPercentSignsIsWrittenUnchanged) {
    // Format specifiers in the path must reach both outputs literally, not be expanded.
    const std::string path = "/tmp/%s%n%d%%/libdriver.so";
    Written w = RunProbe("1", {"call", path});
    EXPECT_NE(w.out.find("\nThe driver path is : " + path + "\n"), std::string::npos) << w.out;
    EXPECT_NE(w.syslog.find("\n14 The driver path is : " + path + "\n"), std::string::npos)
        << w.syslog;
}

TEST(Log, AnEntryPointLogsItsNameOnly) {
    Written w = RunProbe("1", {"call"});
    std::vector<std::string> lines = Lines(w.out);
    // The core-load lines for the driver path fall between the call and the unload, so only the
    // first, second and last lines are checked.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Runtime.g_init()");
    EXPECT_EQ(lines[1], "RT_SQLFetch");
    EXPECT_EQ(lines.back(), "Runtime.g_fini()");
}

}  // namespace
