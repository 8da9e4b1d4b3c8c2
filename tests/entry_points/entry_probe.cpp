// Calls every entry point in a process of its own, for what is fixed per
// process: the log switch, and the time before the runtime starts.
//
//   entry_probe log DIR           with the log on: every entry point for the
//                                 recording driver, then for a driver whose
//                                 core is absent, between marker lines
//   entry_probe before-start DIR  every entry point before the first
//                                 environment: "<name> <result> <guards> <records>"
//
// syslog is captured in the program (syslog_capture.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "entry_rows.h"
#include "recorder.h"
#include "syslog_capture.h"

using namespace entry_rows;

namespace {

// A marker line on standard output and in the captured syslog.
void Marker(const std::string &text) {
    printf("%s\n", text.c_str());
    fflush(stdout);
    SyslogCaptureLine(text.c_str());
}

void CallEveryRow(const char *driver) {
    for (const Row &row : Rows()) {
        std::vector<uint64_t> raw = Arguments(row, Style::HighBits);
        row.call(driver, raw.data());
    }
    fflush(stdout);
}

int Log(const std::string &dir) {
    const std::string recording = dir + "/librecording.so", absent = dir + "/libabsent.so";
    SQLHENV env = nullptr;
    RT_SQLAllocEnv(recording.c_str(), &env);  // starts the runtime, loads the core
    RT_SQLFetch(absent.c_str(), nullptr);     // tries to load a core that is not there
    Marker("-- recording");
    CallEveryRow(recording.c_str());
    Marker("-- absent");
    CallEveryRow(absent.c_str());
    Marker("-- end");
    return 0;
}

int BeforeStart(const std::string &dir) {
    const std::string recording = dir + "/librecording.so";
    for (const Row &row : Rows()) {
        Guards guards;
        std::vector<uint64_t> raw = Arguments(row, Style::Guarded, &guards);
        if (CountsEnvironments(row, raw)) continue;
        ResetRecords();
        SQLRETURN result = row.call(recording.c_str(), raw.data());
        printf("%s %d %s %zu\n", row.name.c_str(), result, guards.Intact() ? "intact" : "touched",
               TakeRecords().size());
    }
    // The same driver once the runtime runs: its core answers.
    SQLHENV env = nullptr;
    printf("started %d\n", RT_SQLAllocEnv(recording.c_str(), &env));
    ResetRecords();
    SQLRETURN fetched = RT_SQLFetch(recording.c_str(), nullptr);
    printf("fetched %d %zu\n", fetched, TakeRecords().size());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "log") == 0) return Log(argv[2]);
    if (argc == 3 && strcmp(argv[1], "before-start") == 0) return BeforeStart(argv[2]);
    fprintf(stderr, "usage: entry_probe log|before-start DIR\n");
    return 2;
}
