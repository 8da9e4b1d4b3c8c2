// Signals after the runtime's start: a fault that is not the runtime's goes to
// what the host had (its handler or the default action) on every kind of
// thread, faults in managed code still become managed exceptions, the
// signals the runtime does not need keep the host's disposition, and the
// crash reporter never runs a debugger against the host.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

const std::string kDriver = SIGNAL_DRIVER;
const std::string kStart = "env+@" + kDriver;

// What the runtime writes when it takes a signal for itself.
const char *const kRuntimeReports[] = {"Native Crash Reporting", "Native stacktrace",
                                       "Full thread dump", "Debug info from gdb"};

struct ProbeRun {
    ChildResult child;
    std::string marker;   // what the host's handler wrote
    bool gdbRan = false;  // the "gdb" first on PATH was run

    std::string Output() const { return child.out + child.err; }
    bool Reported() const {
        for (const char *report : kRuntimeReports) {
            if (Output().find(report) != std::string::npos) return true;
        }
        return false;
    }
};

// Runs the probe with a "gdb" first on PATH that only leaves a mark, so that
// every run also shows whether the crash reporter ran a debugger.
ProbeRun Probe(std::vector<std::string> steps, const std::map<std::string, std::string> &env = {}) {
    TempDir scratch("talvort-signals");
    const std::string &dir = scratch.Path();
    WriteFile(dir + "/gdb", "#!/bin/sh\ntouch \"$(dirname \"$0\")/gdb-ran\"\n");
    chmod((dir + "/gdb").c_str(), 0755);
    ChildOptions options;
    options.env["SIGNAL_MARKER"] = dir + "/marker";
    options.env["PATH"] = dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    options.env["ENABLE_TALVO_LOG"] = std::nullopt;
    options.timeoutSeconds = 30;
    for (const auto &[name, value] : env) options.env[name] = value;
    steps.insert(steps.begin(), SIGNAL_PROBE);
    ProbeRun run{RunChild(steps, options), "", false};
    struct stat info;
    if (stat((dir + "/marker").c_str(), &info) == 0) run.marker = ReadFile(dir + "/marker");
    run.gdbRan = stat((dir + "/gdb-ran").c_str(), &info) == 0;
    return run;
}

std::string Describe(const ProbeRun &run) {
    return "exit " + std::to_string(run.child.exitCode) + " signal " +
           std::to_string(run.child.signal) + (run.child.timedOut ? " timed out" : "") + "\n" +
           run.Output().substr(0, 3000);
}

int Number(const std::string &name) {
    static const std::map<std::string, int> numbers = {
        {"SEGV", SIGSEGV}, {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"ILL", SIGILL},
        {"ABRT", SIGABRT}, {"QUIT", SIGQUIT}, {"PIPE", SIGPIPE},
    };
    return numbers.at(name);
}

const char *const kSignalNames[] = {"SEGV", "BUS", "FPE", "ILL", "ABRT", "QUIT", "PIPE"};
const char *const kThreads[] = {"start", "fresh", "attached"};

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
// host kept the defaults they stay (SIGPIPE was set to SIG_IGN).
TEST(Dispositions, TheSignalsTheRuntimeDoesNotNeedKeepTheHosts) {
    const std::vector<std::string> given = {"BUS", "ILL", "ABRT", "QUIT", "PIPE"};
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
    run = Probe({kStart, "disposition@PIPE", "disposition@QUIT", "disposition@ABRT"});
    for (const char *signal : {"PIPE", "QUIT", "ABRT"}) {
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
    std::string fault;  // the core's case: 1 null dereference, 2 division by zero
    int caught;         // what the core returns when it caught the right exception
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
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, ManagedFault, testing::ValuesIn(ManagedCases()),
                         [](const testing::TestParamInfo<ManagedCase> &info) {
                             return std::string(info.param.fault == "1" ? "NullReference"
                                                                        : "DivideByZero") +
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

// The runtime suspends its threads with three real-time signals that still
// have the default disposition. A host that owns them all gets no runtime:
// the start is refused and calls return -1, and the host goes on.
TEST(RealTimeSignals, AHostThatOwnsThemAllGetsNoRuntime) {
    ProbeRun run =
        Probe({"rt-taken", kStart, "managed@" + kDriver + "@1@start", "disposition@PIPE"});
    ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << Describe(run);
    EXPECT_NE(run.child.out.find("= managed@" + kDriver + "@1@start -1"), std::string::npos)
        << run.child.out;
    EXPECT_NE(run.child.out.find("= disposition@PIPE default"), std::string::npos) << run.child.out;
}

}  // namespace
