/* Loads the library (linked) and does what its first argument says, so that
 * a test can watch what the log writes; syslog is captured in the program
 * (syslog_capture.h). */
#include <stdlib.h>
#include <string.h>

#include "talvort/talvort.h"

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
