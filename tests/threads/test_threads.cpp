// The guards under threads: one start for the first environments of many
// threads, one context per path, an environment count that is never lost, a
// stop that leaves calls in flight alone, and no deadlock when a core calls
// back into the library. Each scenario runs in its own process: the runtime
// starts once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

const std::string kDrivers = THREADS_DRIVERS;
const std::string kA = kDrivers + "/liba.so";
const std::string kB = kDrivers + "/libb.so";
const std::string kC = kDrivers + "/libc.so";

struct Outcome {
    ChildResult child;
    std::map<std::string, long long> values;  // the "= key value" lines
    std::vector<std::string> lines;           // every line

    long long operator[](const std::string &key) const {
        auto it = values.find(key);
        return it == values.end() ? -999 : it->second;
    }
    // How often a text occurs in the output. Log lines of threads that log at
    // once may share a line, so the log is searched as a stream.
    int Count(const std::string &text) const {
        int n = 0;
        for (size_t at = child.out.find(text); at != std::string::npos;
             at = child.out.find(text, at + text.size())) {
            ++n;
        }
        return n;
    }
};

struct Settings {
    bool log = false;
    bool unload = false;
    std::string gateEnvDriver = "";  // the gate's call then allocates an environment of it
};

Outcome Probe(const std::vector<std::string> &args, Settings settings = {}) {
    ChildOptions options;
    options.env["ENABLE_TALVO_LOG"] = settings.log ? std::optional<std::string>("1") : std::nullopt;
    options.env["TALVO_UNLOAD_RUNTIME"] =
        settings.unload ? std::optional<std::string>("1") : std::nullopt;
    if (!settings.gateEnvDriver.empty())
        options.env["THREADS_GATE_ENV_DRIVER"] = settings.gateEnvDriver;
    options.timeoutSeconds = 90;
    std::vector<std::string> argv = {THREADS_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome o{RunChild(argv, options), {}, {}};
    o.lines = Lines(o.child.out);
    for (const std::string &line : o.lines) {
        if (line.rfind("= ", 0) != 0) continue;
        size_t space = line.find(' ', 2);
        if (space == std::string::npos) continue;
        o.values[line.substr(2, space - 2)] = atoll(line.c_str() + space + 1);
    }
    return o;
}

// A run that ended normally, with its output for the failure message.
#define EXPECT_CLEAN_EXIT(o)                                                                \
    EXPECT_TRUE((o).child.exited && (o).child.exitCode == 0 && !(o).child.timedOut)         \
        << "exit " << (o).child.exitCode << " signal " << (o).child.signal << " timed out " \
        << (o).child.timedOut << "\n"                                                       \
        << (o).child.err.substr(0, 4000) << "\n"                                            \
        << (o).child.out.substr(0, 4000)

// Eight callers on one driver, half of them attached host threads and half
// attached per call, each call allocating enough to force collections, while a
// ninth thread allocates and frees environments of a second driver. Held: the
// callers' driver holds an environment throughout, so no stop ever runs.
// Not held: every churned free is the last one and runs the stop step while
// the callers' calls are inside the core.
class Busy : public ::testing::TestWithParam<bool> {};

TEST_P(Busy, EightCallersBesideEnvironmentChurnLoseNothing) {
    bool held = GetParam();
    Outcome o = Probe({"busy", held ? "hold" : "nohold", kA, kB, "4000"});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["bad"], 0);
    EXPECT_EQ(o["badchurns"], 0);
    EXPECT_EQ(o["churns"], 1);
    EXPECT_EQ(o["starts"], 1);
    if (held) {
        EXPECT_EQ(o["idsofa"], 1) << "a second context answered for one path";
        EXPECT_EQ(o["idsofb"], 1);
        EXPECT_EQ(o["envcount"], 1);
        EXPECT_EQ(o["table"], 2);
        EXPECT_EQ(o["free"], 0);
        EXPECT_EQ(o["envcount-after"], 0);
    } else {
        EXPECT_EQ(o["envcount"], 0);
        EXPECT_LE(o["table"], 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Busy, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Held" : "NotHeld"; });

// Sixteen threads make the first calls for new paths at once, each walking
// the paths from its own starting point. Every path gets exactly one context,
// answered by one instance for all threads; past the 255 slots the rest are
// refused with the table's message and none is created twice.
struct PathsCase {
    const char *name;
    int count;
    int loaded;
};

void PrintTo(const PathsCase &c, std::ostream *os) { *os << c.name; }

class Paths : public ::testing::TestWithParam<PathsCase> {};

TEST_P(Paths, ConcurrentFirstCallsMakeOneContextEach) {
    const PathsCase &c = GetParam();
    Outcome o = Probe({"paths", kA, std::to_string(c.count), "16"}, Settings{true, false});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["split"], 0) << "threads saw different instances for one path";
    EXPECT_EQ(o["loaded"], c.loaded);
    EXPECT_EQ(o["instances"], c.loaded);
    EXPECT_EQ(o["refused"], c.count - c.loaded);
    EXPECT_EQ(o["table"], 1 + c.loaded);
    EXPECT_EQ(o["starts"], 1);
    EXPECT_EQ(o.Count("Runtime.mono.init"), 1);
    EXPECT_EQ(o.Count("Runtime.mono.init.Error"), 0);

    int paths = 0;
    for (const std::string &line : o.lines) {
        if (line.rfind("= path ", 0) != 0) continue;
        ++paths;
        size_t space = line.find(' ', 7);
        bool loaded = atoi(line.c_str() + 7) > 0;
        std::string path = line.substr(space + 1);
        EXPECT_EQ(o.Count("The driver path is : " + path), loaded ? 1 : 0) << path;
        if (!loaded) {
            EXPECT_GE(
                o.Count("Unable to load the driver '" + path + ".'. There's too much drivers."), 1)
                << path;
        }
    }
    EXPECT_EQ(paths, c.count);
}

INSTANTIATE_TEST_SUITE_P(Threads, Paths,
                         ::testing::Values(PathsCase{"Fifty", 50, 50},
                                           PathsCase{"BeyondTheSlots", 300, 254}),
                         [](const auto &info) { return std::string(info.param.name); });

// A context being loaded holds its slot: a path first used while another is
// still loading gets the next slot, though it is loaded first, and the slot
// being loaded shows no context meanwhile.
TEST(Threads, SlotsFillInTheOrderOfFirstUseNotOfLoading) {
    Outcome o = Probe({"order", kA});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["fastanswer"], 1);
    EXPECT_EQ(o["slowanswer"], 1);
    EXPECT_EQ(o["slowvisiblewhileloading"], 0);
    EXPECT_EQ(o["slotofslow"], 1);
    EXPECT_EQ(o["slotoffast"], 2);
    EXPECT_EQ(o["table"], 3);
}

// Sixteen threads allocate their first environments at once, check the count,
// call, and free them at once, twenty rounds over. The runtime starts once;
// each round runs the start step once and the stop step once, in turn.
TEST(Threads, FirstEnvironmentsAtOnceStartOnceAndCountEveryOne) {
    Outcome o = Probe({"envs", kA, kB, "16", "20"}, Settings{true, false});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["bad"], 0);
    EXPECT_EQ(o["countswrong"], 0);
    EXPECT_EQ(o["starts"], 1);
    EXPECT_EQ(o["envcount"], 0);
    EXPECT_EQ(o.Count("Runtime.mono.init"), 1);
    EXPECT_EQ(o.Count("Runtime.mono.init.Error"), 0);
    std::string steps;
    for (size_t at = 0; (at = o.child.out.find("Runtime.", at)) != std::string::npos; ++at) {
        if (o.child.out.compare(at, 14, "Runtime.init()") == 0) steps += 'i';
        if (o.child.out.compare(at, 14, "Runtime.fini()") == 0) steps += 'f';
    }
    std::string expected;
    for (int r = 0; r < 20; ++r) expected += "if";
    EXPECT_EQ(steps, expected);
}

// Frees racing allocations: while a thread holds an environment, no other
// thread's free may run the stop step, so the instance that allocated it keeps
// answering. Two threads bring the count to 0 again and again, so that most
// frees run the stop beside the other thread's allocation.
TEST(Threads, AFreeRacingAnAllocationNeverStopsUnderIt) {
    Outcome o = Probe({"race", kA, kB, "2", "5000"});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["bad"], 0);
    EXPECT_EQ(o["stoppedwhileheld"], 0);
    EXPECT_EQ(o["starts"], 1);
    EXPECT_EQ(o["envcount"], 0);
}

// With the unload on: eight threads allocate their first environments at
// once, call, and free them, then go on calling a third driver without one.
// Every call made while an environment is held is answered; the runtime is
// shut down once, beside the calls that go on.
TEST(Threads, TheLastFreeUnloadsOnceBesideCallsThatGoOn) {
    Outcome o = Probe({"unload", kA, kB, kC, "8"}, Settings{true, true});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["bad"], 0);
    EXPECT_EQ(o["oddafterfree"], 0);
    EXPECT_EQ(o["refusedafterfree"], 1);
    EXPECT_EQ(o["starts"], 1);
    EXPECT_EQ(o["envcount"], 0);
    EXPECT_EQ(o.Count("Runtime.mono.cleanup"), 1);
    EXPECT_EQ(o.Count("Runtime.mono.cleanup.Ignored"), 0);
    EXPECT_EQ(o.Count("Runtime.mono.init"), 1);
    EXPECT_EQ(o.Count("Runtime.mono.init.Error"), 0);
}

// A call of another driver waits inside its core while the last environment
// is freed. Without the unload the stop returns at once and the call goes on
// to its answer; with it, the stop waits for the call before shutting down.
class Inflight : public ::testing::TestWithParam<bool> {};

TEST_P(Inflight, TheStopLeavesACallInsideItsCoreAlone) {
    bool unload = GetParam();
    Outcome o = Probe({"inflight", kA, kC}, Settings{true, unload});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["free"], 0);
    EXPECT_EQ(o["call"], 7);
    EXPECT_EQ(o["calldonebeforefreereturned"], unload ? 1 : 0);
    EXPECT_EQ(o["later"], unload ? -1 : 7);
    EXPECT_EQ(o.Count("Runtime.mono.cleanup.Ignored"), unload ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, Inflight, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Unload" : "Kept"; });

// The call that the unloading stop waits for allocates an environment itself:
// the stop must not hold the environment lock while it waits. Until the
// shutdown is certain nothing is refused, so the nested environment is served
// by the running runtime (no second start, no error); it is freed again
// before the stop decides, which then shuts the runtime down.
TEST(Threads, ACallThatAllocatesAnEnvironmentWhileTheStopWaitsForItFinishes) {
    Outcome o = Probe({"inflight", kA, kC}, Settings{true, true, kB});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["free"], 0);
    EXPECT_EQ(o["call"], 7);
    EXPECT_EQ(o["calldonebeforefreereturned"], 1);
    EXPECT_EQ(o["later"], -1);
    EXPECT_EQ(o.Count("Runtime.mono.init"), 1);
    EXPECT_EQ(o.Count("Runtime.mono.init.Error"), 0);
    // The call's own last free is a second stop while the root domain still
    // exists: no error, and no second shutdown.
    EXPECT_EQ(o.Count("Runtime.mono.cleanup.error"), 0);
    EXPECT_EQ(o.Count("Runtime.mono.cleanup"), 2);
}

// With the unload on, the last free made elsewhere than plainly on the
// starting thread returns, and nothing crashes. The runtime is shut down once
// nothing holds it, every later call getting -1; where its shutdown would
// wait for ever (a thread that stays attached) or would pull the runtime from
// under managed frames (a thread of the runtime's own), it is kept and the
// stop says so.
struct LastStopCase {
    const char *where;
    bool shutDown;
};

void PrintTo(const LastStopCase &c, std::ostream *os) { *os << c.where; }

class LastStop : public ::testing::TestWithParam<LastStopCase> {};

TEST_P(LastStop, TheLastFreeReturnsAndShutsDownOnlyWhenNothingHoldsTheRuntime) {
    const LastStopCase &c = GetParam();
    Outcome o = Probe({"laststop", c.where, kA}, Settings{true, true});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["free"], 0);
    EXPECT_EQ(o["envcount"], 0);
    EXPECT_EQ(o["running"], c.shutDown ? 0 : 1);
    EXPECT_EQ(o["later"], c.shutDown ? -1 : 9);
    EXPECT_EQ(o.Count("Runtime.fini()"), 1);
    EXPECT_EQ(o.Count("Runtime.mono.cleanup.Ignored"), c.shutDown ? 0 : 1);
    EXPECT_EQ(o.Count("Runtime.mono.cleanup.error"), 0);
}

// The runtime's own threads that its shutdown stops never hold it: a core
// that used the thread pool, a timer or a background thread is unloaded at
// the last free on the starting thread. A core's foreground thread, which
// the shutdown would wait for, holds it, whatever its name: a thread named
// "Finalizer" is not the finalizer, neither while it runs nor once it ended.
INSTANTIATE_TEST_SUITE_P(
    Threads, LastStop,
    ::testing::Values(LastStopCase{"other", false}, LastStopCase{"attached", false},
                      LastStopCase{"managed", false}, LastStopCase{"nested", true},
                      LastStopCase{"pool", true}, LastStopCase{"timer", true},
                      LastStopCase{"background", true}, LastStopCase{"namedfinalizer", false},
                      LastStopCase{"endedfinalizer", true}),
    [](const auto &info) { return std::string(info.param.where); });

// A stop that is declined refuses nothing: the starting thread frees its only
// environment and allocates it again ten times while a host thread stays
// attached, so that every shutdown is declined, and a steady caller calls
// meanwhile (with "churn" another thread allocates an environment, calls and
// frees it while each stop decides). Every call and every environment is
// served, no start is refused or made again, and each declined stop says
// only that it kept the runtime.
class Declined : public ::testing::TestWithParam<bool> {};

TEST_P(Declined, AStopThatIsDeclinedRefusesNothing) {
    bool churn = GetParam();
    Outcome o = Probe({"declined", kA, "10", churn ? "churn" : "alone"}, Settings{true, true});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["bad"], 0) << "calls refused while a stop was declined";
    EXPECT_EQ(o["calls"], 1);
    EXPECT_EQ(o["badrounds"], 0);
    EXPECT_EQ(o["badchurns"], 0);
    EXPECT_EQ(o["running"], 1);
    EXPECT_EQ(o.Count("Runtime.mono.init"), 1);
    EXPECT_EQ(o.Count("Runtime.mono.init.Error"), 0);
    EXPECT_EQ(o.Count("Runtime.mono.cleanup.error"), 0);
    if (churn) {
        EXPECT_EQ(o["churns"], 1);
        EXPECT_GE(o.Count("Runtime.mono.cleanup.Ignored"), 10);
    } else {
        EXPECT_EQ(o.Count("Runtime.mono.cleanup.Ignored"), 10);
        EXPECT_EQ(o.Count("Runtime.mono.cleanup"), 20);  // each stop's line and its Ignored
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Declined, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Churn" : "Alone"; });

// A stop that shuts down beside a steady caller: the caller's calls are
// answered until the shutdown is certain and refused from then on, never
// answered again after a refusal.
TEST(Threads, CallsAreRefusedOnlyOnceTheShutdownIsCertain) {
    Outcome o = Probe({"steadystop", kA}, Settings{true, true});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["free"], 0);
    EXPECT_EQ(o["answered"], 1);
    EXPECT_EQ(o["answeredafterrefusal"], 0);
    EXPECT_EQ(o["odd"], 0);
    EXPECT_EQ(o["running"], 0);
    EXPECT_EQ(o.Count("Runtime.mono.cleanup.Ignored"), 0);
}

// A free whose lookup throws (the thread's first record cannot be had) still
// takes its one off the count, so the stop runs.
TEST(Threads, AFreeWhoseLookupThrowsIsCountedAllTheSame) {
    Outcome o = Probe({"laststop", "badalloc", kA}, Settings{true, false});
    EXPECT_CLEAN_EXIT(o);
    EXPECT_EQ(o["free"], -1);
    EXPECT_EQ(o["envcount"], 0);
    EXPECT_EQ(o.Count("Runtime.fini()"), 1);
    EXPECT_EQ(o["running"], 1);
    EXPECT_EQ(o["later"], 9);
}

// A core runs a whole session through unixODBC from inside a call: the driver
// manager loads a forwarding driver, which calls the library again on the same
// thread, for another driver (a new context and a counted environment) and for
// the calling driver itself. On the starting thread, on a fresh one, and on
// four at once.
TEST(Threads, ACoreCallingBackThroughTheDriverManagerNeitherDeadlocksNorCrashes) {
    Outcome o = Probe({"nested", kDrivers + "/libfa.so", kDrivers + "/libfb.so"});
    EXPECT_CLEAN_EXIT(o);
    for (const char *key : {"starting-other", "fresh-other", "starting-self", "fresh-self"}) {
        EXPECT_EQ(o[key], 101) << key;
    }
    EXPECT_EQ(o["concurrentbad"], 0);
    EXPECT_EQ(o["envcount"], 1);
    EXPECT_EQ(o["table"], 2);
    EXPECT_EQ(o["starts"], 1);
}

}  // namespace
