// Runs the signal probe (signal_probe.cpp) in a child process, as the signal
// and thread-stack tests do, and tells what it left behind.
#pragma once

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace signal_probe {

const std::string kDriver = SIGNAL_DRIVER;
const std::string kStart = "env+@" + kDriver;
const char *const kThreads[] = {"start", "fresh", "attached"};

// What the runtime writes when it takes a signal for itself.
const char *const kRuntimeReports[] = {"Native Crash Reporting", "Native stacktrace",
                                       "Full thread dump", "Debug info from gdb", "Stack overflow"};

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
inline ProbeRun Probe(std::vector<std::string> steps,
                      const std::map<std::string, std::string> &env = {}) {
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

inline std::string Describe(const ProbeRun &run) {
    return "exit " + std::to_string(run.child.exitCode) + " signal " +
           std::to_string(run.child.signal) + (run.child.timedOut ? " timed out" : "") + "\n" +
           run.Output().substr(0, 3000);
}

}  // namespace signal_probe
