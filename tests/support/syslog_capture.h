/* Captures syslog in a probe that watches the library's log. Linked into the
 * probe, whose symbols are exported (ENABLE_EXPORTS), it interposes on syslog
 * for the library as well: each message is appended to the file named by
 * SYSLOG_CAPTURE as one "<priority> <text>" line; without the variable it is
 * dropped. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Appends a line of the probe's own (a marker between sections) to the same file. */
void SyslogCaptureLine(const char *line);

#ifdef __cplusplus
}
#endif
