// Marks the threads that the runtime creates. Every pthread_create of the
// runtime linked into the library comes here first (--wrap=pthread_create)
// and starts the thread through a trampoline that sets the mark. The library
// itself creates no thread, so every call that arrives here is the runtime's.
#include "runtime_created_threads.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>

__thread bool t_createdByRuntime __attribute__((tls_model("initial-exec"))) = false;

#if defined(__linux__)
extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *argument);

namespace {

struct Start {
    void *(*routine)(void *);
    void *argument;
};

void *StartMarked(void *opaque) {
    Start start = *static_cast<Start *>(opaque);
    free(opaque);
    t_createdByRuntime = true;
    return start.routine(start.argument);
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*routine)(void *), void *argument) {
    auto *start = static_cast<Start *>(malloc(sizeof(Start)));
    if (start == nullptr) return EAGAIN;
    *start = {routine, argument};
    int result = __real_pthread_create(thread, attr, StartMarked, start);
    if (result != 0) free(start);
    return result;
}
#endif
