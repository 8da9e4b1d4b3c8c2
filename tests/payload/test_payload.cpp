// The embedded payload: registration of the assembly table, with the exact
// messages of its failures; the compat library that answers for the runtime's
// native helpers when a driver manager loads the driver RTLD_LOCAL, and only
// from beside the library; and a start from the payload alone.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

// ---- Registration --------------------------------------------------------

TEST(PayloadRegistration, BuiltinTableRegistersEveryAssemblyInflated) {
    ChildResult r = RunChild({REGISTRATION_CHILD, "builtin"});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // Both the core library and the first record open from memory, under
    // their paths in Mono's profile directory.
    EXPECT_EQ(r.out,
              "registered=1\n"
              "corlib=" MONO_PROFILE_DIR
              "/mscorlib.dll from memory\n"
              "I18N.CJK=" MONO_PROFILE_DIR "/I18N.CJK.dll from memory\n");
}

struct FailureCase {
    const char *label;
    std::vector<std::string> args;
    std::string zlibCode;  // written to standard output before the message
    std::string message;   // standard error, exactly
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.label; }

class FailedRegistration : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedRegistration, ReportsTheRecordAndRegistersNoAssembly) {
    const FailureCase &c = GetParam();
    std::vector<std::string> argv = {REGISTRATION_CHILD};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildResult r = RunChild(argv);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    EXPECT_EQ(r.err, c.message);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), c.zlibCode.empty() ? 3u : 4u) << r.out;
    if (!c.zlibCode.empty()) {
        EXPECT_EQ(lines[0], c.zlibCode);
    }
    size_t i = c.zlibCode.empty() ? 0 : 1;
    EXPECT_EQ(lines[i], "registered=0");
    // Not even the records inflated before the failure are registered: the
    // runtime takes its assemblies from the installation.
    EXPECT_EQ(lines[i + 1], "corlib=" MONO_PROFILE_DIR "/mscorlib.dll from file");
    EXPECT_EQ(lines[i + 2].rfind("I18N.CJK=/", 0), 0u) << lines[i + 2];
    EXPECT_NE(lines[i + 2].find(" from file"), std::string::npos) << lines[i + 2];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRegistration,
    ::testing::Values(FailureCase{"CorruptThirdRecord",
                                  {"corrupt", "3"},
                                  "-3",
                                  "mkbundle: Error 2 decompressing data for I18N.Other.dll\n"},
                      FailureCase{"ImageOneByteLonger",
                                  {"size", "5", "-1"},
                                  "",
                                  "mkbundle: Error 4 decompressing data for I18N.West.dll\n"},
                      FailureCase{"ImageOneByteShorter",
                                  {"size", "5", "1"},
                                  "",
                                  "mkbundle: Error 4 decompressing data for I18N.West.dll\n"},
                      // Window bits 31 take gzip alone, not zlib's own wrapper.
                      FailureCase{"ZlibStreamNotGzip",
                                  {"zlib"},
                                  "-3",
                                  "mkbundle: Error 2 decompressing data for I18N.CJK.dll\n"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.label; });

// ---- The core's work through the shipped library --------------------------

constexpr const char *kFileText = "read through System.Native";

struct CoreRun {
    ChildResult child;
    std::map<std::string, std::string> values;  // the host's "name=value" lines
};

ChildOptions HostOptions(const std::string &workingDirectory = "") {
    ChildOptions options;
    // The library's log would share standard output with the report.
    options.env["ENABLE_TALVO_LOG"] = std::nullopt;
    options.env["LC_ALL"] = "C";
    options.workingDirectory = workingDirectory;
    return options;
}

// The data file the core reads, in a directory that lives until the test
// program ends.
std::string DataFile() {
    static const TempDir dir("payload-data");
    std::string path = dir / "data.txt";
    WriteFile(path, kFileText);
    return path;
}

CoreRun Parse(ChildResult child) {
    CoreRun run{std::move(child), {}};
    for (const std::string &line : Lines(run.child.out)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) run.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return run;
}

CoreRun RunCore(const ChildOptions &options) {
    return Parse(RunChild({PAYLOAD_HOST, "run", PAYLOAD_DRIVER, DataFile()}, options));
}

void ExpectCoreWorked(const CoreRun &run) {
    ASSERT_TRUE(run.child.exited && run.child.exitCode == 0)
        << "signal " << run.child.signal << "\n"
        << run.child.out << run.child.err;
    EXPECT_EQ(run.child.err.find("FATAL"), std::string::npos) << run.child.err;
    auto value = [&](const char *name) {
        auto it = run.values.find(name);
        return it == run.values.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(value("alloc"), "0") << run.child.out;
    EXPECT_EQ(value("env"), "0x7a1");
    EXPECT_EQ(value("fetch"), "0") << run.child.out;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    EXPECT_EQ(value("year"), std::to_string(1900 + local.tm_year));
    EXPECT_EQ(value("file"), kFileText);
    EXPECT_EQ(value("double"), "1234.5");
    EXPECT_EQ(value("random"), "ok");
    EXPECT_EQ(value("gzip"), "through GZipStream");
    EXPECT_EQ(value("pool"), "True");
    EXPECT_EQ(value("morvex"), "42");
    // Opening the compat library for those calls promotes nothing into the
    // global scope, where a host module's lazily bound calls would find it.
    EXPECT_EQ(value("global"), "none");
}

// ---- The compat library ----------------------------------------------------

// Loaded RTLD_LOCAL, our library is not in the global scope; the compat
// library's own dependency on it is what binds the helpers' mono_* symbols.
TEST(CompatLibrary, LoadsBesideALibraryLoadedLocally) {
    ChildResult r = RunChild({PAYLOAD_HOST, "compat", TALVORT_LIBRARY, TALVORT_COMPAT_LIBRARY});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    EXPECT_EQ(r.out, "SystemNative_GetAbsoluteTime=found\nCreateZStream=found\n");
}

TEST(CompatLibrary, AnswersTheCoreOfADriverLoadedLocally) {
    ExpectCoreWorked(RunCore(HostOptions()));
}

// The runtime looks for a bare library name in the current directory first;
// the helpers are mapped to the compat library's absolute path instead.
TEST(CompatLibrary, LibraryPlantedInCurrentDirectoryIsNotLoaded) {
    TempDir scratch("payload-planted");
    const std::string &directory = scratch.Path();
    std::string planted = ReadFile(PLANTED_LIBRARY);
    ASSERT_FALSE(planted.empty());
    for (const char *name : {TALVORT_COMPAT_FILE, "System.Native.so", "libSystem.Native.so",
                             "MonoPosixHelper.so", "libMonoPosixHelper.so"}) {
        WriteFile(directory + "/" + name, planted);
    }
    CoreRun run = RunCore(HostOptions(directory));
    EXPECT_NE(access((directory + "/planted-library-was-loaded").c_str(), F_OK), 0)
        << "a library planted in the current directory was loaded";
    ExpectCoreWorked(run);
}

// ---- A start from the payload alone ---------------------------------------

// Mono's installed assemblies and configuration directory are hidden behind
// empty tmpfs mounts in a private mount namespace.
TEST(SelfContainedStart, CoreRunsWithTheInstalledRuntimeHidden) {
    const std::string script =
        "mount -t tmpfs none " MONO_LIBRARY_ROOT
        " && mount -t tmpfs none /etc/mono && "
        "test ! -e " MONO_PROFILE_DIR "/mscorlib.dll && echo hidden=yes && exec \"$@\"";
    ChildResult r = RunChild({UNSHARE_PROGRAM, "-m", "/bin/sh", "-c", script, "sh", PAYLOAD_HOST,
                              "run", PAYLOAD_DRIVER, DataFile()},
                             HostOptions());
    ASSERT_NE(r.out.find("hidden=yes"), std::string::npos)
        << "cannot hide " MONO_LIBRARY_ROOT
           " and /etc/mono: this test needs to run as root, with "
           "unshare -m and tmpfs mounts permitted\n"
        << r.err;
    CoreRun run = Parse(r);
    ExpectCoreWorked(run);
    RecordProperty("start_ms", run.values["start_ms"]);
}

}  // namespace
