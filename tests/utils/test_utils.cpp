// The driver-side utility routines. They are not exported from the shipped
// library, so the tests reach them through the test library; GetSelfPath then
// names that library, which holds its code.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <string>

#include "child_process.h"
#include "core_paths.h"
#include "driver_utils.h"
#include "temp_dir.h"

namespace {

std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// ---------------------------------------------------------------- InsertString

struct InsertCase {
    const char *name;
    std::string before;  // the buffer's first bytes; the rest is '#'
    int size;
    int position;
    const char *text;
    std::string after;
};

TEST(InsertString, ShiftsTheWholeBufferAndKeepsWithinSize) {
    using namespace std::string_literals;
    const InsertCase cases[] = {
        {"into a string", "abc\0\0\0\0\0"s, 8, 1, "XY", "aXYbc\0\0\0"s},
        {"bytes after the terminator move too", "abc\0def\0"s, 8, 1, "XY", "aXYbc\0d\0"s},
        {"text cut to the room left", "abc\0"s, 4, 1, "XYZ", "aXY\0"s},
        {"beyond the string's end", "ab\0\0\0\0\0\0"s, 8, 4, "XY", "ab\0\0XY\0\0"s},
        {"text longer than the buffer", "abc\0\0\0\0\0"s, 8, 0, "0123456789", "0123456\0"s},
        {"at the last byte only terminates", "abcdefgh"s, 8, 7, "XY", "abcdefg\0"s},
        {"null text", "abcdefgh"s, 8, 1, nullptr, "abcdefgh"s},
        {"size 0", "abcdefgh"s, 0, 0, "XY", "abcdefgh"s},
        {"negative size", "abcdefgh"s, -8, 0, "XY", "abcdefgh"s},
        {"negative position", "abcdefgh"s, 8, -1, "XY", "abcdefgh"s},
        {"position at size", "abcdefgh"s, 8, 8, "XY", "abcdefgh"s},
        {"position past size", "abcdefgh"s, 8, 9, "XY", "abcdefgh"s},
    };
    for (const InsertCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.before + std::string(16, '#');
        EXPECT_EQ(0, InsertString(buffer.data(), c.size, c.position, c.text));
        EXPECT_EQ(c.after + std::string(16, '#'), buffer);
    }
    EXPECT_EQ(0, InsertString(nullptr, 8, 0, "XY"));
}

// ----------------------------------------------------------------- GetSelfPath

// The test library's path as the loader recorded it when it loaded it.
std::string LoaderPathOfTestLibrary() {
    void *handle = dlopen(TALVORT_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return "";
    link_map *map = nullptr;
    std::string path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
    dlclose(handle);
    return path;
}

TEST(GetSelfPath, NamesTheLibraryThatHoldsIt) {
    const std::string expected = LoaderPathOfTestLibrary();
    ASSERT_FALSE(expected.empty());
    char out[PATH_MAX + 1] = {};
    EXPECT_EQ(0, GetSelfPath(nullptr, out, sizeof out));
    EXPECT_EQ(expected, out);
    EXPECT_EQ(RealPath(TALVORT_TEST_LIBRARY), RealPath(out));
}

TEST(GetSelfPath, CutsToOutSize) {
    const std::string expected = LoaderPathOfTestLibrary();
    ASSERT_GT(expected.size(), 16u);
    std::string out(32, '#');
    EXPECT_EQ(0, GetSelfPath(nullptr, out.data(), 16));
    EXPECT_EQ(expected.substr(0, 15) + '\0' + std::string(16, '#'), out);
}

TEST(GetSelfPath, LeavesOutAloneForNoRoom) {
    std::string out(8, '#');
    EXPECT_EQ(0, GetSelfPath(nullptr, out.data(), 0));
    EXPECT_EQ(0, GetSelfPath(nullptr, out.data(), -1));
    EXPECT_EQ(std::string(8, '#'), out);
    EXPECT_EQ(0, GetSelfPath(nullptr, nullptr, 16));
}

// --------------------------------------------------------- GetRuntimeVersionOf

TEST(GetRuntimeVersionOf, AsksTheLibrarysRtVersion) {
    const struct {
        const char *path;
        int expected;
    } cases[] = {
        {TALVORT_LIBRARY, TALVORT_RUNTIME_VERSION},
        {TALVORT_TEST_LIBRARY, TALVORT_RUNTIME_VERSION},
        {VERSION_FIXTURE, 42},
        {"libz.so.1", -1},  // opens, has no RT_Version
        {"/nonexistent/libnothing.so", -1},
        {nullptr, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(c.expected, GetRuntimeVersionOf(c.path));
    }
    void *stillOpen = dlopen(VERSION_FIXTURE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(nullptr, stillOpen) << "the library asked was left open";
    if (stillOpen != nullptr) dlclose(stillOpen);
}

// A driver manager has loaded the library RTLD_LOCAL; asking it for a
// function must leave it there. Promoted into the global scope, it would win
// the lazily bound lookups of every host module from then on.
TEST(LibraryLookups, LeaveALocallyLoadedLibraryOutOfTheGlobalScope) {
    void *loaded = dlopen(VERSION_FIXTURE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, loaded) << dlerror();
    ASSERT_EQ(nullptr, dlsym(RTLD_DEFAULT, "VersionFixtureMarker"));

    EXPECT_EQ(42, GetRuntimeVersionOf(VERSION_FIXTURE));
    EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "VersionFixtureMarker")) << "after GetRuntimeVersionOf";
    char core[16] = {};
    GetCoreNameFromDriver(VERSION_FIXTURE, core, sizeof core);
    EXPECT_STREQ("FixtureCore", core);
    EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "VersionFixtureMarker"))
        << "after GetCoreNameFromDriver";
    dlclose(loaded);
}

// -------------------------------------------------- CallGetPrivateProfileString

TEST(CallGetPrivateProfileString, GivesZeroWithoutTheFunction) {
    void *zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, zlib);
    for (void *library : {static_cast<void *>(nullptr), zlib}) {
        std::string out(8, '#');
        EXPECT_EQ(0, CallGetPrivateProfileString(library, "S", "Driver", "d", out.data(), 8,
                                                 "ODBCINST.INI"));
        EXPECT_EQ(std::string(8, '#'), out);
    }
    dlclose(zlib);
}

TEST(CallGetPrivateProfileString, PassesItsArgumentsThrough) {
    // A section that no configuration has: the installer copies the default.
    // What it returns for a default is the installer's own affair.
    void *library = dlopen(kOdbcInstallerLibraries.unixodbc, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    char out[64] = {};
    CallGetPrivateProfileString(library, "No such section 1b7e", "Driver", "the-fallback", out,
                                sizeof out, "ODBCINST.INI");
    EXPECT_STREQ("the-fallback", out);
    dlclose(library);
}

// ------------------------------------------------------- GetDriverFromOdbcInst

// Each driver manager reads its own ODBCINST.INI in a temporary directory.
// unixODBC takes ODBCINSTINI as a file name inside ODBCSYSINI, while iODBC
// takes it as a path; the relative "odbcinst.ini" thus names the unixODBC
// directory's file for one and the working directory's, the iODBC
// directory, for the other. unixODBC keeps what it has read for the
// process, so every case runs the probe in a process of its own.
struct DriverLookup {
    int result = -1;
    std::string out;
    std::string stillLoaded;
};

DriverLookup LookUpDriver(const std::string &section, const std::string &iodbcIni,
                          const std::string &unixodbcIni) {
    TempDir scratch("talvort-odbcinst");
    const std::string &dir = scratch.Path();
    const std::string iodbc = dir + "/iodbc", unixodbc = dir + "/unixodbc", home = dir + "/home";
    for (const std::string &d : {iodbc, unixodbc, home}) std::filesystem::create_directories(d);
    WriteFile(iodbc + "/odbcinst.ini", iodbcIni);
    WriteFile(unixodbc + "/odbcinst.ini", unixodbcIni);

    ChildOptions options;
    options.workingDirectory = iodbc;
    options.env = {{"HOME", home},
                   {"ODBCSYSINI", unixodbc},
                   {"ODBCINSTINI", "odbcinst.ini"},
                   {"SYSODBCINSTINI", iodbc + "/odbcinst.ini"},
                   {"ODBCINI", iodbc + "/odbcinst.ini"},
                   {"ENABLE_TALVO_LOG", std::nullopt}};
    ChildResult child = RunChild({UTILS_PROBE, section, "256"}, options);
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.err;

    DriverLookup lookup;
    for (const std::string &line : Lines(child.out)) {
        if (line.rfind("result ", 0) == 0) lookup.result = std::stoi(line.substr(7));
        if (line.rfind("out ", 0) == 0) lookup.out = line.substr(4);
        if (line.rfind("still-loaded ", 0) == 0) lookup.stillLoaded = line.substr(13);
    }
    return lookup;
}

TEST(GetDriverFromOdbcInst, AsksIodbcFirstThenUnixodbc) {
    const std::string iodbcDriver = "/opt/iodbc-side/libdriver.so";
    const std::string unixDriver = "/opt/unixodbc/libdriver.so";
    const std::string iodbcIni =
        "[Other]\nDriver=/opt/other.so\n\n[Talvo]\nDriver=" + iodbcDriver + "\n";
    const std::string unixIni = "[Talvo]\nDescription=x\nDriver=" + unixDriver + "\n";
    const struct {
        const char *name;
        std::string section, iodbcIni, unixIni;
        int result;
        std::string out;
    } cases[] = {
        {"only unixODBC knows it", "Talvo", "", unixIni, static_cast<int>(unixDriver.size()),
         unixDriver},
        {"both know it: iODBC answers", "Talvo", iodbcIni, unixIni,
         static_cast<int>(iodbcDriver.size()), iodbcDriver},
        {"neither knows it", "Unknown", iodbcIni, unixIni, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DriverLookup lookup = LookUpDriver(c.section, c.iodbcIni, c.unixIni);
        EXPECT_EQ(c.result, lookup.result);
        EXPECT_EQ(c.out, lookup.out);
        EXPECT_EQ("0 0", lookup.stillLoaded) << "an installer library was left open";
    }
}

}  // namespace
