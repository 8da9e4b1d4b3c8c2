// The library's one diagnostic channel: syslog and standard output, switched
// on by a non-empty ENABLE_TALVO_LOG, read once at the first log point.
#pragma once

// Logs a constant message text. The text is one of the library's own.
void LogMessage(const char *message);

// Logs a constant format holding one "%s" with its string argument. The
// argument is never used as a format.
void LogMessage(const char *format, const char *argument);
