// A host thread's alternate signal stack and the protections of its stack
// stay the host's across calls, on the thread that started the runtime, on a
// fresh host thread (attached by the library for each call) and on one that
// the host attaches itself; and the host's own stack overflow still meets the
// host's own guard and handler after calls. The probe keeps its threads as a
// JVM does: an alternate stack of their own and inaccessible pages at the
// bottom of the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_run.h"

namespace {

using namespace signal_probe;

// "= stack <stage> altstack=... zone=... stack=..." by stage, in order.
struct StackStates {
    std::vector<std::pair<std::string, std::string>> stages;

    explicit StackStates(const std::string &out) {
        for (const std::string &line : Lines(out)) {
            if (line.rfind("= stack ", 0) != 0) continue;
            std::string rest = line.substr(8);
            size_t space = rest.find(' ');
            stages.emplace_back(rest.substr(0, space), rest.substr(space + 1));
        }
    }
    // The part of a state that names `what` (altstack, zone or stack).
    static std::string Part(const std::string &state, const std::string &what) {
        size_t at = state.find(what + "=");
        if (at == std::string::npos) return "";
        size_t end = state.find(' ', at);
        return state.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
};

TEST(ThreadStacks, StayTheHostsAcrossCalls) {
    const std::string d = kDriver;
    ProbeRun run =
        Probe({"host-stack", "stack@" + d + "@start@0", kStart, "stack@" + d + "@start@50",
               "stack@" + d + "@fresh@50", "stack@" + d + "@attached@50"});
    ASSERT_TRUE(run.child.exited && run.child.exitCode == 0) << Describe(run);
    EXPECT_EQ(run.child.out.find("call failed"), std::string::npos) << run.child.out;
    const auto &s = StackStates(run.child.out).stages;
    const std::vector<std::string> expected = {"before", "all",    "before", "first",
                                               "all",    "before", "first",  "all",
                                               "before", "first",  "all",    "detached"};
    ASSERT_EQ(s.size(), expected.size()) << run.child.out;
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].first, expected[i]) << i;

    // The thread that started the runtime: its alternate stack and the
    // mapping it runs on, before the start and after any number of calls.
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(s[i].second, s[0].second) << s[i].first;
    // A fresh host thread: everything, after one call and after many.
    EXPECT_EQ(s[6].second, s[5].second);
    EXPECT_EQ(s[7].second, s[5].second);
    // A thread the host attaches itself: while attached the runtime adds its
    // guard, but the host's alternate stack and its own inaccessible pages
    // stay; after the detach, everything is as before.
    for (size_t i : {9, 10}) {
        for (const char *what : {"altstack", "zone"}) {
            EXPECT_EQ(StackStates::Part(s[i].second, what), StackStates::Part(s[8].second, what))
                << s[i].first << " " << what;
        }
    }
    EXPECT_EQ(s[11].second, s[8].second);
}

// The host's own unbounded recursion after calls, with its SA_ONSTACK
// handler installed before the start: the handler runs on the host's
// alternate stack, for a fault at the host's own guard (the inaccessible
// pages it keeps, or, on the main thread, where its stack really ends), and
// the runtime reports nothing.
TEST(ThreadStacks, TheHostsOwnOverflowMeetsItsOwnGuardAfterCalls) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"start", "overflow below\n"},
        {"fresh", "overflow zone\n"},
        {"attached", "overflow zone\n"}};
    for (const auto &[thread, where] : cases) {
        ProbeRun run =
            Probe({"overflow-handler", kStart, "overflow@" + thread + "@" + kDriver + "@3"});
        EXPECT_TRUE(run.child.exited && run.child.exitCode == 3) << thread << "\n" << Describe(run);
        EXPECT_EQ(run.marker, where) << thread << "\n" << Describe(run);
        EXPECT_FALSE(run.Reported()) << thread << "\n" << Describe(run);
    }
}

}  // namespace
