/* Loads the library (linked) and does what its first argument says, so that
 * a test can watch what the log writes. syslog is captured here, in the
 * program, into the file named by LOG_PROBE_SYSLOG, one "<priority> <text>"
 * line per call. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "talvort/talvort.h"

static void capture(int priority, const char *format, va_list args) {
    const char *path = getenv("LOG_PROBE_SYSLOG");
    if (!path) return;
    char text[8192];
    vsnprintf(text, sizeof text, format, args);
    FILE *f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%d %s\n", priority, text);
    fclose(f);
}

void syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    capture(priority, format, args);
    va_end(args);
}

void __syslog_chk(int priority, int flag, const char *format, ...) {
    (void)flag;
    va_list args;
    va_start(args, format);
    capture(priority, format, args);
    va_end(args);
}

int main(int argc, char **argv) {
    const char *action = argc > 1 ? argv[1] : "";
    if (strcmp(action, "set-after-load") == 0) setenv("ENABLE_TALVO_LOG", "1", 1);
    if (strcmp(action, "unset-after-load") == 0) unsetenv("ENABLE_TALVO_LOG");
    /* A call through an entry point: logs its name and, for the driver path
     * given, the lines of a core load (the runtime is not started). */
    const char *path = argc > 2 ? argv[2] : "/nonexistent/libdriver.so";
    if (strcmp(action, "") != 0) RT_SQLFetch(path, NULL);
    return 0;
}
