// The end of the host's process while the library is in use, each case in a
// child process bounded in time: exit() beside threads that wait inside the
// library, the host's own at-exit handlers and static destructors that still
// call it (natively and under valgrind's memcheck), and every way in which a
// core ends the process, from every kind of thread.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "child_process.h"
#include "probe_lines.h"

namespace {

struct ExitCase {
    const char *name;
    std::vector<std::string> steps;
    bool unload;
    int status;                      // the exit status, or -SIGNAL for a signal
    std::vector<std::string> lines;  // the probe's own lines, in order
};

void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

struct ProbeRun : ProbeLines {
    ChildResult child;
};

ProbeRun Probe(const ExitCase &c, bool underValgrind = false) {
    ChildOptions options;
    options.env["TALVO_UNLOAD_RUNTIME"] = c.unload ? std::optional<std::string>("1") : std::nullopt;
    options.env["ENABLE_TALVO_LOG"] = std::nullopt;
    options.timeoutSeconds = underValgrind ? 240 : 60;
    std::vector<std::string> argv;
    if (underValgrind) {
        argv = {VALGRIND, "-q", "--suppressions=" VALGRIND_SUPPRESSIONS};
    }
    argv.push_back(EXIT_PROBE);
    argv.push_back(EXIT_DRIVER);
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    ProbeRun run;
    run.child = RunChild(argv, options);
    run.lines = Lines(run.child.out);
    return run;
}

std::string Describe(const ProbeRun &r) {
    return "exit " + std::to_string(r.child.exitCode) + " signal " +
           std::to_string(r.child.signal) + " timed out " + std::to_string(r.child.timedOut) +
           "\n" + r.child.out.substr(0, 4000) + "\n" + r.child.err.substr(0, 6000);
}

void ExpectEnd(const ProbeRun &r, const ExitCase &c) {
    ASSERT_FALSE(r.child.timedOut) << Describe(r);
    if (c.status >= 0) {
        EXPECT_TRUE(r.child.exited && r.child.exitCode == c.status) << Describe(r);
    } else {
        EXPECT_EQ(r.child.signal, -c.status) << Describe(r);
    }
    EXPECT_EQ(r.Steps(), c.lines) << Describe(r);
}

// exit() never waits for the library: a thread waiting for a core's load, or
// a last free waiting for a call in flight, used to hold the exit for ever
// (the destruction of the condition variable that it waited on waited for
// it).
class ExitBesideWaiters : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitBesideWaiters, EndsTheProcess) {
    const ExitCase &c = GetParam();
    ExpectEnd(Probe(c), c);
}

INSTANTIATE_TEST_SUITE_P(
    Exit, ExitBesideWaiters,
    ::testing::Values(ExitCase{"WhileAThreadWaitsForACoresLoad",
                               {"load", "env", "hold-load", "exit@3"},
                               false,
                               3,
                               {"= env 0"}},
                      ExitCase{"FromAnotherThreadWhileAThreadWaitsForACoresLoad",
                               {"load", "env", "hold-load", "exit-thread@3"},
                               false,
                               3,
                               {"= env 0"}},
                      ExitCase{"WhileALastFreeWaitsForACall",
                               {"load", "env", "hold-call", "free-thread", "exit@3"},
                               true,
                               3,
                               {"= env 0"}},
                      ExitCase{"FromAnotherThreadWhileALastFreeWaitsForACall",
                               {"load", "env", "hold-call", "free-thread", "exit-thread@3"},
                               true,
                               3,
                               {"= env 0"}}),
    [](const auto &info) { return std::string(info.param.name); });

// An at-exit handler or a static destructor of the host's, registered before
// the library was loaded, runs after everything that the library registered
// and still calls it: the same answers as before exit began, or -1 once the
// core's Environment.Exit shut the runtime down. Each case natively and
// under memcheck, which must find no invalid access (valgrind.supp is for
// the runtime's own, of which none is left). Before, such a free wrote into the
// destroyed list of retired contexts, an unloading one read the destroyed
// list of attached threads, and a first use of a class library read the
// destroyed directory string in the assembly preload hook.
const ExitCase kEndOfProcessCases[] = {
    {"AtExitHandlerFreesItsEnvironment",
     {"atexit@free", "load", "env", "free", "env"},
     false,
     0,
     {"= env 0", "= free 0", "= env 0", "= end-fetch 5", "= end-free 0"}},
    {"UnloadingAtExitHandlerFreesItsEnvironment",
     {"atexit@free", "load", "env"},
     true,
     0,
     {"= env 0", "= end-fetch 5", "= end-free 0"}},
    {"StaticDestructorFreesItsEnvironment",
     {"static@free", "load", "env", "free", "env"},
     false,
     0,
     {"= env 0", "= free 0", "= env 0", "= end-fetch 5", "= end-free 0"}},
    {"UnloadingStaticDestructorFreesItsEnvironment",
     {"static@free", "load", "env"},
     true,
     0,
     {"= env 0", "= end-fetch 5", "= end-free 0"}},
    {"AtExitHandlerUsesAClassLibraryFirst",
     {"atexit@xml", "load", "env"},
     false,
     0,
     {"= env 0", "= end-xml 1", "= end-free 0"}},
    {"UnloadingStaticDestructorUsesAClassLibraryFirst",
     {"static@xml", "load", "env"},
     true,
     0,
     {"= env 0", "= end-xml 1", "= end-free 0"}},
    {"AtExitHandlerAfterEnvironmentExit",
     {"atexit@free", "load", "env", "core@1007@fresh"},
     false,
     7,
     {"= env 0", "= end-fetch -1", "= end-free -1"}},
    {"UnloadingStaticDestructorAfterEnvironmentExit",
     {"static@free", "load", "env", "core@1007@attached"},
     true,
     7,
     {"= env 0", "= end-fetch -1", "= end-free -1"}},
};

class EndOfProcess : public ::testing::TestWithParam<std::tuple<ExitCase, bool>> {};

TEST_P(EndOfProcess, HandlersStillCallTheLibraryWithNoInvalidAccess) {
    const auto &[c, underValgrind] = GetParam();
    ProbeRun r = Probe(c, underValgrind);
    ExpectEnd(r, c);
    for (const char *error : {"Invalid read", "Invalid write", "Invalid free"}) {
        EXPECT_EQ(r.child.err.find(error), std::string::npos) << Describe(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Exit, EndOfProcess,
                         ::testing::Combine(::testing::ValuesIn(kEndOfProcessCases),
                                            ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "UnderMemcheck" : "");
                         });

// A core ends the process as in a program of the runtime's own, promptly and
// with its own status, from whatever thread: Environment.Exit on the thread
// that started the runtime, on a fresh host thread or a self-attached one
// while the starting thread waits in pthread_join, on a core's or the thread
// pool's thread, beside calls in flight and threads that stay attached or
// wait for a load; Environment.FailFast by SIGABRT; an exception that no one
// catches on a core's thread with the runtime's status 1; the C library's
// exit through a P/Invoke. Environment.Exit on a thread other than the
// starting one used to spin for ever, waiting for the starting thread (or
// any host thread attached and outside a call) to suspend itself.
class CoreEndsTheProcess : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CoreEndsTheProcess, WithItsOwnStatus) {
    const ExitCase &c = GetParam();
    ExpectEnd(Probe(c), c);
}

INSTANTIATE_TEST_SUITE_P(
    Exit, CoreEndsTheProcess,
    ::testing::Values(
        ExitCase{"EnvironmentExitOnTheStartingThread",
                 {"load", "env", "core@1007@here"},
                 false,
                 7,
                 {"= env 0"}},
        ExitCase{"EnvironmentExitOnAFreshThread",
                 {"load", "env", "core@1007@fresh"},
                 false,
                 7,
                 {"= env 0"}},
        ExitCase{"EnvironmentExitOnASelfAttachedThread",
                 {"load", "env", "core@1007@attached"},
                 false,
                 7,
                 {"= env 0"}},
        ExitCase{"EnvironmentExitBesideAThreadThatStaysAttached",
                 {"load", "env", "attach", "core@1007@here"},
                 false,
                 7,
                 {"= env 0"}},
        ExitCase{"EnvironmentExitBesideCallsInFlight",
                 {"load", "env", "attach", "steady", "steady", "hold-call", "core@1007@fresh"},
                 false,
                 7,
                 {"= env 0"}},
        ExitCase{"UnloadingEnvironmentExitBesideCallsInFlight",
                 {"load", "env", "steady", "hold-call", "core@1007@attached"},
                 true,
                 7,
                 {"= env 0"}},
        ExitCase{"EnvironmentExitWhileAnAttachedThreadWaitsForALoad",
                 {"load", "env", "hold-load@attached", "core@1007@fresh"},
                 false,
                 7,
                 {"= env 0"}},
        ExitCase{"EnvironmentExitOnACoresThread",
                 {"load", "env", "core@2007@fresh"},
                 false,
                 7,
                 {"= env 0"}},
        ExitCase{"EnvironmentExitOnAThreadPoolThread",
                 {"load", "env", "core@3007@fresh"},
                 false,
                 7,
                 {"= env 0"}},
        ExitCase{
            "FailFastBySigabrt", {"load", "env", "core@4000@fresh"}, false, -SIGABRT, {"= env 0"}},
        ExitCase{"UnhandledExceptionOnACoresThread",
                 {"load", "env", "core@5000@fresh"},
                 false,
                 1,
                 {"= env 0"}},
        ExitCase{"PInvokeOfExitOnAFreshThread",
                 {"load", "env", "steady", "core@6009@fresh"},
                 false,
                 9,
                 {"= env 0"}},
        ExitCase{"PInvokeOfExitOnTheStartingThread",
                 {"load", "env", "core@6009@here"},
                 false,
                 9,
                 {"= env 0"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
