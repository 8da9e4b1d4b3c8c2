/* The syslog interposer of syslog_capture.h: syslog and the fortified
 * __syslog_chk that glibc's headers may turn a call into. */
#include "syslog_capture.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

/* Opens and closes the file for each line, so every line is on disk as soon as it is written; with
   no SYSLOG_CAPTURE or a failed open the line is dropped. */
static void Append(const char *prefix, const char *text) {
    const char *path = getenv("SYSLOG_CAPTURE");
    if (path == NULL) return;
    FILE *file = fopen(path, "a");
    if (file == NULL) return;
    fprintf(file, "%s%s\n", prefix, text);
    fclose(file);
}

/* Text beyond 8191 bytes is cut off by vsnprintf; priority 3 gives the prefix "3 ". */
static void Capture(int priority, const char *format, va_list args) {
    char text[8192];
    char prefix[16];
    vsnprintf(text, sizeof text, format, args);
    snprintf(prefix, sizeof prefix, "%d ", priority);
    Append(prefix, text);
}

void SyslogCaptureLine(const char *line) { Append("", line); }

void syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    Capture(priority, format, args);
    va_end(args);
}

/* The flag is ignored, so the line is the same as for syslog. */
void __syslog_chk(int priority, int flag, const char *format, ...) {
    (void)flag;
    va_list args;
    va_start(args, format);
    Capture(priority, format, args);
    va_end(args);
}
