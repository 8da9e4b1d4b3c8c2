/* A small host of the library, for what only a whole process shows: forking
 * before or after the runtime starts, and a start in a directory holding
 * planted files. Each line of its own is "= <what> <value>", between the
 * library's log lines.
 *   host_probe start DRIVER          one environment and a collecting fetch,
 *                                    then the runtime's suspend policy variable
 *   host_probe fork-after DRIVER     start, fork, the same calls in the child
 *   host_probe fork-before DRIVER    fork first, then a start in each process
 * A child that has not ended after CHILD_SECONDS is killed and reported as
 * "= child timed-out". */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "talvort/talvort.h"

enum { CHILD_SECONDS = 20 };

static const char *g_driver;

/* The first environment of the process starts the runtime; the fetch of
 * statement 1 collects and waits for finalizers (1 when they ran). */
static void Calls(const char *who) {
    SQLHENV env = NULL;
    printf("= %s-env %d\n", who, RT_SQLAllocEnv(g_driver, &env));
    printf("= %s-fetch %d\n", who, RT_SQLFetch(g_driver, (SQLHSTMT)1));
    printf("= %s-free %d\n", who, RT_SQLFreeEnv(g_driver, env));
}

static void WaitForChild(pid_t child) {
    struct timespec tick = {0, 10 * 1000 * 1000};
    for (int waited = 0; waited < CHILD_SECONDS * 100; ++waited) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            if (WIFEXITED(status))
                printf("= child exit %d\n", WEXITSTATUS(status));
            else
                printf("= child signal %d\n", WTERMSIG(status));
            return;
        }
        nanosleep(&tick, NULL);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    printf("= child timed-out\n");
}

/* Runs Calls("child") in a child process and waits for it, bounded. */
static void ForkAndCall(void) {
    pid_t child = fork();
    if (child < 0) {
        printf("= fork failed\n");
        return;
    }
    if (child == 0) {
        Calls("child");
        exit(0); /* the process's own exit, with its exit handlers */
    }
    WaitForChild(child);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: host_probe start|fork-after|fork-before DRIVER\n");
        return 2;
    }
    /* Unbuffered, so that nothing written before a fork is written twice. */
    setvbuf(stdout, NULL, _IONBF, 0);
    g_driver = argv[2];
    const char *mode = argv[1];
    if (strcmp(mode, "start") == 0) {
        Calls("parent");
        const char *policy = getenv("MONO_THREADS_SUSPEND");
        printf("= suspend %s\n", policy ? policy : "(unset)");
    } else if (strcmp(mode, "fork-after") == 0) {
        SQLHENV env = NULL;
        printf("= parent-env %d\n", RT_SQLAllocEnv(g_driver, &env));
        printf("= parent-fetch %d\n", RT_SQLFetch(g_driver, (SQLHSTMT)1));
        ForkAndCall();
        printf("= parent-fetch %d\n", RT_SQLFetch(g_driver, (SQLHSTMT)1));
        printf("= parent-free %d\n", RT_SQLFreeEnv(g_driver, env));
    } else if (strcmp(mode, "fork-before") == 0) {
        ForkAndCall();
        Calls("parent");
    } else {
        fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    return 0;
}
