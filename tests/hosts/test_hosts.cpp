// The library inside whole host processes, each run in a child bounded in
// time: a host that forks after the runtime started or before, and a host
// whose current directory holds libtool files for the runtime's images.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>

#include "child_process.h"
#include "probe_lines.h"
#include "temp_dir.h"

namespace {

struct ProbeRun : ProbeLines {
    ChildResult child;
};

ProbeRun Probe(const std::string &mode, const std::string &cwd = "",
               std::map<std::string, std::optional<std::string>> env = {}) {
    ChildOptions options;
    options.env = env;
    options.env["ENABLE_TALVO_LOG"] = "1";
    options.workingDirectory = cwd;
    options.timeoutSeconds = 90;
    ProbeRun run;
    run.child = RunChild({HOST_PROBE, mode, HOSTS_DRIVER}, options);
    run.lines = Lines(run.child.out);
    EXPECT_TRUE(run.child.exited && run.child.exitCode == 0)
        << "exit " << run.child.exitCode << " signal " << run.child.signal << "\n"
        << run.child.err << run.child.out.substr(0, 4000);
    return run;
}

// The runtime's collector and finalizer threads are not in a forked child:
// its calls are refused at once, each with a log line, and the parent goes on.
TEST(Fork, AfterTheStartEveryCallInTheChildReturnsMinusOneAtOnce) {
    ProbeRun r = Probe("fork-after");
    const std::vector<std::string> expected = {
        "= parent-env 0",  "= parent-fetch 1", "= child-env -1",   "= child-fetch -1",
        "= child-free -1", "= child exit 0",   "= parent-fetch 1", "= parent-free 0"};
    EXPECT_EQ(r.Steps(), expected) << r.child.out;
    EXPECT_EQ(r.Count("Runtime.mono.fork.Error"), 3u);
    EXPECT_EQ(r.Count("Runtime.mono.init"), 1u);
}

// A child forked before any start is a process like any other: it starts its
// own runtime, collects and finalizes, and so does the parent afterwards.
TEST(Fork, BeforeTheStartTheChildStartsItsOwnRuntime) {
    ProbeRun r = Probe("fork-before");
    const std::vector<std::string> expected = {
        "= child-env 0",  "= child-fetch 1",  "= child-free 0", "= child exit 0",
        "= parent-env 0", "= parent-fetch 1", "= parent-free 0"};
    EXPECT_EQ(r.Steps(), expected) << r.child.out;
    EXPECT_EQ(r.Count("Runtime.mono.init"), 2u);
    EXPECT_FALSE(r.Has("Runtime.mono.fork.Error"));
}

// The start sets the runtime's thread suspension in the process environment,
// over the host's own value, as a string that the host may free (Perl frees
// them all at exit; the Perl client end to end shows that).
TEST(Environment, TheStartSetsPreemptiveSuspensionOverTheHostsValue) {
    for (const char *hostValue : {"", "coop"}) {
        std::map<std::string, std::optional<std::string>> env;
        if (hostValue[0] != '\0')
            env["MONO_THREADS_SUSPEND"] = hostValue;
        else
            env["MONO_THREADS_SUSPEND"] = std::nullopt;
        ProbeRun r = Probe("start", "", env);
        EXPECT_TRUE(r.Has("= suspend preemptive")) << hostValue << "\n" << r.child.out;
    }
}

// The runtime's ahead-of-time loader would read "<image>.so.la" from the
// current directory and open the library that it names.
TEST(PlantedFiles, LibtoolFilesInTheCurrentDirectoryAreNotRead) {
    TempDir scratch("hosts-planted");
    const std::string &directory = scratch.Path();
    std::string planted = PLANTED_LIBRARY;
    std::string plantedDir = planted.substr(0, planted.rfind('/'));
    std::string plantedName = planted.substr(planted.rfind('/') + 1);
    for (const char *image : {"mscorlib.dll", "System.dll", "Morvex.dll"}) {
        WriteFile(directory + "/" + image + ".so.la",
                  "dlname='" + plantedName + "'\nlibdir='" + plantedDir + "'\ninstalled=yes\n");
    }
    ProbeRun r = Probe("start", directory);
    const std::vector<std::string> expected = {"= parent-env 0", "= parent-fetch 1",
                                               "= parent-free 0", "= suspend preemptive"};
    EXPECT_EQ(r.Steps(), expected) << r.child.out;
    EXPECT_NE(access((directory + "/planted-library-was-loaded").c_str(), F_OK), 0)
        << "a library named by a planted libtool file was loaded";
}

}  // namespace
