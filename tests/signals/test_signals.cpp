// Signals after the runtime's start: a fault that is not the runtime's goes to
// what the host had (its handler or the default action) on every kind of
// thread, faults in managed code still become managed exceptions, the
// signals the runtime does not need keep the host's disposition, and the
// crash reporter never runs a debugger against the host.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "probe_run.h"

namespace {

using namespace signal_probe;

int Number(const std::string &name) {
    static const std::map<std::string, int> numbers = {
        {"SEGV", SIGSEGV}, {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"ILL", SIGILL},
        {"ABRT", SIGABRT}, {"QUIT", SIGQUIT}, {"PIPE", SIGPIPE},
    };
    return numbers.at(name);
}

const char *const kSignalNames[] = {"SEGV", "BUS", "FPE", "ILL", "ABRT", "QUIT", "PIPE"};

struct SignalCase {
    std::string signal;
    std::string thread;
};
void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.signal << " on " << c.thread; }

std::vector<SignalCase> AllCases() {
    std::vector<SignalCase> cases;
    for (const char *signal : kSignalNames) {
        for (const char *thread : kThreads) cases.push_back({signal, thread});
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<SignalCase> &info) {
    return info.param.signal + "_" + info.param.thread;
}

// ---- the host's own signals ----------------------------------------------

class HostHandler : public testing::TestWithParam<SignalCase> {};

// The host installed its handler before the first environment; the signal
// arises in the host's own code after the runtime's start.
TEST_P(HostHandler, RunsAfterTheStart) {
    const SignalCase &c = GetParam();
    ProbeRun run = Probe({"handler@" + c.signal, kStart, "fault@" + c.signal + "@" + c.thread});
    EXPECT_TRUE(run.child.exited && run.child.exitCode == 3) << Describe(run);
    EXPECT_EQ(run.marker, "handled " + c.signal + "\n") << Describe(run);
    EXPECT_FALSE(run.Reported()) << Describe(run);
    EXPECT_FALSE(run.gdbRan);
}

INSTANTIATE_TEST_SUITE_P(Signals, HostHandler, testing::ValuesIn(AllCases()), CaseName);

class DefaultAction : public testing::TestWithParam<SignalCase> {};

// With no handler of the host's, the process ends by the signal itself, at
// once, and the runtime says nothing: a host's own abort() is no crash of
// managed code, and `kill -QUIT` is no request for a thread dump.
TEST_P(DefaultAction, EndsTheProcessByTheSignal) {
    const SignalCase &c = GetParam();
    ProbeRun run = Probe({kStart, "fault@" + c.signal + "@" + c.thread});
    EXPECT_FALSE(run.child.exited) << Describe(run);
    EXPECT_EQ(run.child.signal, Number(c.signal)) << Describe(run);
    EXPECT_FALSE(run.Reported()) << Describe(run);
    EXPECT_FALSE(run.gdbRan);
}

INSTANTIATE_TEST_SUITE_P(Signals, DefaultAction, testing::ValuesIn(AllCases()), CaseName);

// A one-shot handler (SA_RESETHAND) that only reports and returns: the
// fault comes again and meets the default action.
TEST(HostHandlerOnce, RunsOnceThenTheDefaultActionEndsTheProcess) {
    for (const char *thread : kThreads) {
        ProbeRun run = Probe({"handler-once@SEGV", kStart, std::string("fault@SEGV@") + thread});
        EXPECT_FALSE(run.child.exited) << thread << "\n" << Describe(run);
        EXPECT_EQ(run.child.signal, SIGSEGV) << thread << "\n" << Describe(run);
        EXPECT_EQ(run.marker, "once SEGV\n") << thread;
    }
}

// A SIGFPE sent to a host that ignores it stays ignored, and the runtime
// keeps its managed faults afterwards.
TEST(HostIgnores, ASentSignalLeavesTheRuntimeItsFaults) {
    std::string divide = "managed@" + kDriver + "@2@start";
    ProbeRun run = Probe({"ignore@FPE", kStart, "send@FPE", divide});
    ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << Describe(run);
    EXPECT_NE(run.child.out.find("= survived FPE"), std::string::npos) << run.child.out;
    EXPECT_NE(run.child.out.find("= " + divide + " 20"), std::string::npos) << run.child.out;
}

// Handler, flags and mask as the host had them before the start; where the
// host kept the defaults they stay. (SIGPIPE gets a dispatcher: see
// BrokenConnection.)
TEST(Dispositions, TheSignalsTheRuntimeDoesNotNeedKeepTheHosts) {
    const std::vector<std::string> given = {"BUS", "ILL", "ABRT", "QUIT"};
    std::vector<std::string> steps;
    for (const std::string &signal : given) steps.push_back("handler@" + signal);
    for (const std::string &signal : given) steps.push_back("disposition@" + signal);
    steps.push_back(kStart);
    for (const std::string &signal : given) steps.push_back("disposition@" + signal);
    ProbeRun run = Probe(steps);
    ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << Describe(run);
    std::vector<std::string> lines = Lines(run.child.out);
    ASSERT_EQ(lines.size(), 2 * given.size() + 1) << run.child.out;
    for (size_t i = 0; i < given.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("= disposition@" + given[i] + " host ", 0), 0u) << lines[i];
        EXPECT_EQ(lines[given.size() + 1 + i], lines[i]);
    }
    run = Probe({kStart, "disposition@QUIT", "disposition@ABRT", "disposition@BUS"});
    for (const char *signal : {"QUIT", "ABRT", "BUS"}) {
        EXPECT_NE(run.child.out.find(std::string("= disposition@") + signal + " default"),
                  std::string::npos)
            << run.child.out;
    }
}

// Only the signals the runtime needs on the thread that ran managed code
// stay unblocked there: a managed fault with SIGSEGV blocked would end the
// process.
TEST(Dispositions, TheStartingThreadKeepsTheSignalsTheHostBlocked) {
    std::string nullReference = "managed@" + kDriver + "@1@start";
    ProbeRun run = Probe({"block@QUIT", "block@PIPE", "block@SEGV", kStart, "blocked@QUIT",
                          "blocked@PIPE", "blocked@SEGV", nullReference});
    ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << Describe(run);
    for (const std::string &expected :
         std::vector<std::string>{"= blocked@QUIT 1", "= blocked@PIPE 1", "= blocked@SEGV 0",
                                  "= " + nullReference + " 10"}) {
        EXPECT_NE(run.child.out.find(expected), std::string::npos) << expected << "\n"
                                                                   << run.child.out;
    }
}

// The runtime's shutdown puts back what it found at its start; the host
// keeps what it has by then, and the dispatcher gives way to its handlers.
TEST(Dispositions, TheShutdownLeavesTheHostsHandlers) {
    ProbeRun run =
        Probe({"handler@SEGV", "disposition@SEGV", kStart, "handler@QUIT", "disposition@QUIT",
               "env-@" + kDriver, "disposition@SEGV", "disposition@QUIT", "disposition@FPE",
               "disposition@PIPE", "fault@SEGV@fresh"},
              {{"TALVO_UNLOAD_RUNTIME", "1"}});
    EXPECT_TRUE(run.child.exited && run.child.exitCode == 3) << Describe(run);
    std::vector<std::string> lines = Lines(run.child.out);
    ASSERT_EQ(lines.size(), 8u) << run.child.out;
    EXPECT_EQ(lines[0].rfind("= disposition@SEGV host ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2].rfind("= disposition@QUIT host ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[4], lines[0]);
    EXPECT_EQ(lines[5], lines[2]);
    EXPECT_EQ(lines[6].rfind("= disposition@FPE default ", 0), 0u) << lines[6];
    EXPECT_EQ(lines[7].rfind("= disposition@PIPE default ", 0), 0u) << lines[7];
    EXPECT_EQ(run.marker, "handled SEGV\n");
}

// ---- faults in managed code ----------------------------------------------

struct ManagedCase {
    // the core's case: 1 null dereference, 2 division by zero, 8 unbounded
    // recursion
    std::string fault;
    int caught;  // what the core returns when it caught the right exception
    std::string thread;
};
void PrintTo(const ManagedCase &c, std::ostream *out) {
    *out << "case " << c.fault << " on " << c.thread;
}

class ManagedFault : public testing::TestWithParam<ManagedCase> {};

// The host's own SIGSEGV and SIGFPE handlers are in place: a managed fault
// must not reach them.
TEST_P(ManagedFault, BecomesAManagedException) {
    const ManagedCase &c = GetParam();
    std::string step = "managed@" + kDriver + "@" + c.fault + "@" + c.thread;
    ProbeRun run = Probe({"handler@SEGV", "handler@FPE", kStart, step, step});
    ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << Describe(run);
    EXPECT_EQ(Lines(run.child.out),
              std::vector<std::string>({"= " + kStart + " 0",
                                        "= " + step + " " + std::to_string(c.caught),
                                        "= " + step + " " + std::to_string(c.caught)}));
    EXPECT_EQ(run.marker, "");
}

std::vector<ManagedCase> ManagedCases() {
    std::vector<ManagedCase> cases;
    for (const char *thread : kThreads) {
        cases.push_back({"1", 10, thread});
        cases.push_back({"2", 20, thread});
        cases.push_back({"8", 40, thread});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, ManagedFault, testing::ValuesIn(ManagedCases()),
                         [](const testing::TestParamInfo<ManagedCase> &info) {
                             const std::string &fault = info.param.fault;
                             return std::string(fault == "1"   ? "NullReference"
                                                : fault == "2" ? "DivideByZero"
                                                               : "StackOverflow") +
                                    "_" + info.param.thread;
                         });

// A wild write in managed code is no exception but a crash of the runtime's
// own: it reports it and ends the process, without running a debugger.
TEST(ManagedCrash, IsReportedWithoutADebugger) {
    ProbeRun run = Probe({kStart, "managed@" + kDriver + "@3@start"});
    EXPECT_FALSE(run.child.exited) << Describe(run);
    EXPECT_EQ(run.child.signal, SIGABRT) << Describe(run);
    EXPECT_NE(run.Output().find("Native Crash Reporting"), std::string::npos) << Describe(run);
    EXPECT_FALSE(run.gdbRan) << Describe(run);
}

// ---- what the runtime needs ------------------------------------------------

// The runtime suspends its threads with three real-time signals. A host that
// handles every one (a Go program does) still gets a working runtime: calls,
// managed exceptions, the thread pool and full collections, which suspend the
// runtime's other threads, work on every kind of thread; and every
// real-time signal that the host itself sends reaches the host's handler.
TEST(RealTimeSignals, AHostThatHandlesThemAllKeepsThemAndGetsARuntime) {
    std::vector<std::string> steps = {"rt-taken", kStart};
    std::vector<std::string> expected = {"= " + kStart + " 0"};
    for (const char *thread : kThreads) {
        for (const auto &[fault, result] : std::vector<std::pair<std::string, std::string>>{
                 {"1", "10"}, {"6", "30"}, {"7", "50"}}) {
            std::string step = "managed@" + kDriver + "@" + fault + "@" + thread;
            steps.push_back(step);
            expected.push_back("= " + step + " " + result);
        }
    }
    steps.insert(steps.end(), {"rt-send", "rt-count"});
    expected.push_back("= rt-count 1");
    ProbeRun run = Probe(steps);
    ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << Describe(run);
    EXPECT_EQ(Lines(run.child.out), expected);
}

// Host threads fault and recover, with the host's own handler, over and over
// while the first environment starts the runtime (a JVM's threads divide by
// zero and dereference null so): not one fault reaches the runtime.
TEST(StartWindow, HostThreadsFaultingThroughTheStartKeepTheirHandler) {
    for (const char *signal : {"FPE", "SEGV"}) {
        std::string null = "managed@" + kDriver + "@1@start";
        ProbeRun run = Probe({std::string("recover@") + signal,
                              std::string("storm@") + signal + "@3", kStart, "calm", null});
        ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << signal << "\n" << Describe(run);
        EXPECT_EQ(Lines(run.child.out),
                  std::vector<std::string>({"= " + kStart + " 0", "= calm 1", "= " + null + " 10"}))
            << signal;
        EXPECT_FALSE(run.Reported()) << Describe(run);
    }
}

// A core that writes to a peer that has gone, with the host's SIGPIPE at its
// default action or with a handler of the host's: the write fails, the core
// gets its exception and the host goes on, on every kind of thread and on the
// thread pool. (A host's own write to a closed pipe still gets the host's
// disposition: HostHandler and DefaultAction.)
TEST(BrokenConnection, IsTheCoresExceptionNotTheHostsSignal) {
    for (const char *host : {"default", "handler"}) {
        std::vector<std::string> steps;
        if (std::string(host) == "handler") steps.push_back("handler@PIPE");
        steps.push_back(kStart);
        std::vector<std::string> expected = {"= " + kStart + " 0"};
        for (const char *thread : kThreads) {
            for (const char *where : {"5", "6"}) {
                std::string step = "managed@" + kDriver + "@" + where + "@" + thread;
                steps.push_back(step);
                expected.push_back("= " + step + " 30");
            }
        }
        ProbeRun run = Probe(steps);
        ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << host << "\n" << Describe(run);
        EXPECT_EQ(Lines(run.child.out), expected) << host;
        EXPECT_EQ(run.marker, "") << host;
    }
}

}  // namespace
