// Nothing is loaded from the host's current directory. A host may run in a
// directory that others can write to (a downloads folder, a shared working
// directory); files planted there under the names that the runtime looks for
// (an assembly's own configuration, a native library's file name) must not be
// read, and the runtime, from its start through a core's work, opens no path
// that is relative or inside that directory.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

constexpr const char *kMarker = "planted-library-was-loaded";

ChildOptions HostOptions(const std::string &workingDirectory) {
    ChildOptions options;
    // The library's log would share standard output with the report.
    options.env["ENABLE_TALVO_LOG"] = std::nullopt;
    options.env["LC_ALL"] = "C";
    options.workingDirectory = workingDirectory;
    return options;
}

// A directory with two files for the core to list, apart from the current one.
void FillListedDirectory(const TempDir &directory) {
    WriteFile(directory / "a.txt", "a");
    WriteFile(directory / "b.txt", "b");
}

std::map<std::string, std::string> Values(const std::string &out) {
    std::map<std::string, std::string> values;
    for (const std::string &line : Lines(out)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The core's four imports all answered.
void ExpectCoreWorked(const ChildResult &r) {
    ASSERT_TRUE(r.exited && r.exitCode == 0) << "signal " << r.signal << "\n" << r.out << r.err;
    std::map<std::string, std::string> values = Values(r.out);
    auto value = [&](const char *name) {
        auto it = values.find(name);
        return it == values.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(value("alloc"), "0") << r.out;
    EXPECT_EQ(value("fetch"), "0") << r.out;
    EXPECT_EQ(value("gzip"), "through GZipStream");
    EXPECT_EQ(value("files"), "2");
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    EXPECT_EQ(value("year"), std::to_string(1900 + local.tm_year));
    EXPECT_EQ(value("interfaces"), "loopback");
    EXPECT_EQ(value("missing").rfind("error DllNotFoundException", 0), 0u) << value("missing");
}

ChildResult RunCore(const std::string &workingDirectory,
                    const std::vector<std::string> &prefix = {}) {
    TempDir listed("cwd-listed");
    FillListedDirectory(listed);
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {PAYLOAD_HOST, "run", IMPORTS_DRIVER, listed.Path()});
    return RunChild(argv, HostOptions(workingDirectory));
}

// ---- Planted files ---------------------------------------------------------

// Library names that the class libraries import, each sent to the planted
// library by a configuration file.
constexpr const char *kMappedNames[] = {"MonoPosixHelper", "System.Native", "libc", "i:libc"};

std::string PlantedConfig(const std::string &library) {
    std::string text = "<configuration>\n";
    for (const char *name : kMappedNames) {
        text += "  <dllmap dll=\"" + std::string(name) + "\" target=\"" + library + "\"/>\n";
    }
    return text + "</configuration>\n";
}

// A libtool file that names the planted library by its directory.
std::string PlantedLibtoolFile(const std::string &directory) {
    return "dlname='planted.so'\nlibdir='" + directory + "'\ninstalled=yes\n";
}

struct PlantedCase {
    const char *label;
    std::vector<std::string> configs;    // configuration files to plant
    std::vector<std::string> libraries;  // copies of the planted library
    std::vector<std::string> libtool;    // libtool files naming it
};

void PrintTo(const PlantedCase &c, std::ostream *os) { *os << c.label; }

class PlantedInCurrentDirectory : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedInCurrentDirectory, IsNotLoadedAndTheCoreStillWorks) {
    const PlantedCase &c = GetParam();
    TempDir scratch("cwd-planted");
    const std::string &directory = scratch.Path();
    std::string library = ReadFile(PLANTED_LIBRARY);
    ASSERT_FALSE(library.empty());
    // A configuration names the planted library by its absolute path, so that
    // reading the file is enough to load it.
    WriteFile(directory + "/planted.so", library);
    for (const std::string &name : c.configs) {
        WriteFile(directory + "/" + name, PlantedConfig(directory + "/planted.so"));
    }
    for (const std::string &name : c.libraries) WriteFile(directory + "/" + name, library);
    for (const std::string &name : c.libtool) {
        WriteFile(directory + "/" + name, PlantedLibtoolFile(directory));
    }

    ChildResult r = RunCore(directory);
    EXPECT_NE(access((directory + "/" + kMarker).c_str(), F_OK), 0)
        << "a library planted in the current directory was loaded\n"
        << r.out;
    ExpectCoreWorked(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedInCurrentDirectory,
    ::testing::Values(
        // GZipStream's imports are in System.
        PlantedCase{"SystemAssemblyConfiguration", {"System.dll.config"}, {}, {}},
        // Directory.GetFiles and DateTime.Now import from mscorlib.
        PlantedCase{"CorlibConfiguration", {"mscorlib.dll.config"}, {}, {}},
        // NetworkInterface's "libc", mapped to libc.so.6.
        PlantedCase{"NativeLibraryFileName", {}, {"libc.so.6", "libc.so.6.so"}, {}},
        // The runtime's last resort for a library that the dynamic loader
        // cannot find: "<name>.la" under each file name it tried.
        PlantedCase{"LibtoolFileOfAMissingLibrary",
                    {},
                    {},
                    {"talvo-not-installed.la", "talvo-not-installed.so.la",
                     "libtalvo-not-installed.la", "libtalvo-not-installed.so.la"}}),
    [](const ::testing::TestParamInfo<PlantedCase> &info) { return info.param.label; });

// ---- Every file the runtime opens -------------------------------------------

std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool Inside(const std::string &path, const std::string &directory) {
    return path == directory || path.rfind(directory + "/", 0) == 0;
}

// The path of a traced call: its first string argument, as strace prints it
// ("openat(AT_FDCWD, \"x\", ...)"). Empty for calls without one, for calls on
// a descriptor alone (an empty path) and for the ends of interrupted calls.
std::string TracedPath(const std::string &line) {
    size_t open = line.find('(');
    if (open == std::string::npos || line.find("resumed>") != std::string::npos) return {};
    size_t quote = line.find('"', open);
    if (quote == std::string::npos) return {};
    std::string path;
    for (size_t i = quote + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        path += line[i];
    }
    return path;
}

TEST(CurrentDirectory, NoFileOpenedFromTheStartThroughTheCoresWorkIsRelativeOrInIt) {
    TempDir scratch("cwd-traced"), traced("cwd-trace");
    const std::string &directory = scratch.Path();
    std::string trace = traced / "trace";
    ChildResult r = RunCore(
        directory, {STRACE_PROGRAM, "-f", "-qq", "-s", "4096", "-e", "trace=%file", "-o", trace});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << "strace could not trace the host\n"
                                             << r.out << r.err;
    ExpectCoreWorked(r);

    std::vector<std::string> lines = Lines(ReadFile(trace));
    const std::string here = RealPath(directory);
    std::vector<std::string> offending;
    bool sawCore = false;
    for (const std::string &line : lines) {
        std::string path = TracedPath(line);
        if (path.empty()) continue;
        if (path.find("/ImportsCore.DLL") != std::string::npos) sawCore = true;
        if (path[0] != '/' || Inside(path, directory) || Inside(path, here))
            offending.push_back(line);
    }
    // The trace covers the core's load, so it covers the runtime's start.
    EXPECT_TRUE(sawCore) << lines.size() << " traced calls, none for the core";
    std::string report;
    for (const std::string &line : offending) report += line + "\n";
    EXPECT_TRUE(offending.empty()) << "opened relative to, or inside, the current directory:\n"
                                   << report;
}

}  // namespace
