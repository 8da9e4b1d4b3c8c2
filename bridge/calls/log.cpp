// The log: the switch ENABLE_TALVO_LOG, read at the first log point (the
// library's load hook, before any entry point can run), and each message to
// syslog and standard output.
//
// Threads: no lock. The switch is written once, by the load hook, and only
// read afterwards; a message and its newline are two writes to standard
// output, which other threads' messages may come between.
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <syslog.h>

#include "buffer_sizes.h"
#include "entry_gate.h"

signed char g_logSwitch = -1;

namespace {

constexpr int kLogPriority = LOG_USER | LOG_INFO;  // 14

// LogSetting: the value of ENABLE_TALVO_LOG, read once. The first log point of
// every process is the library's load hook, so the read happens while the
// library is being loaded, before any entry point can run on another thread.
char g_settingBuffer[kLogSettingSize];

// Reads the setting at the first log point; g_logSwitch says from then on
// whether it is on.
inline bool SettingOn() {
    if (g_logSwitch < 0) {
        const char *value = getenv("ENABLE_TALVO_LOG");
        if (value != nullptr) {
            snprintf(g_settingBuffer, sizeof g_settingBuffer, "%s", value);
        }
        g_logSwitch = g_settingBuffer[0] != '\0' ? 1 : 0;
        if (g_logSwitch == 0) g_entryGate.fetch_and(~kGateLog, std::memory_order_relaxed);
    }
    return g_logSwitch == 1;
}

}  // namespace

void WriteLogMessage(const char *message) {
    if (!SettingOn()) return;
    syslog(kLogPriority, "%s", message);
    printf("%s", message);
    printf("\n");
}

void WriteLogMessage(const char *format, const char *argument) {
    if (!SettingOn()) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    syslog(kLogPriority, format, argument);
    printf(format, argument);
#pragma GCC diagnostic pop
    printf("\n");
}
