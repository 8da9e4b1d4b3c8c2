// The library's one diagnostic channel: syslog and standard output, switched
// on by a non-empty ENABLE_TALVO_LOG, read once at the first log point.
#pragma once

// The switch: -1 until it is read, then 0 (off) or 1 (on). The test for
// "off" is made inline; an entry point makes it only behind the entry gate
// (entry_gate.h), whose log bit is cleared when the switch is read as off.
extern signed char g_logSwitch;

void WriteLogMessage(const char *message);
void WriteLogMessage(const char *format, const char *argument);

// Logs a constant message text. The text is one of the library's own.
inline void LogMessage(const char *message) {
    if (g_logSwitch != 0) WriteLogMessage(message);
}

// Logs a constant format holding one "%s" with its string argument. The
// argument is never used as a format.
inline void LogMessage(const char *format, const char *argument) {
    if (g_logSwitch != 0) WriteLogMessage(format, argument);
}
