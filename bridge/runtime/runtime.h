// The life of the embedded runtime in the host process.
#pragma once

namespace Runtime {

// The start step: run by the first environment allocation while the
// environment count is 0.
void init();
// The stop step: run when an environment free brings the count below 1.
void fini();
// Starts the runtime unless it runs; refuses a second start in one process.
void mono_init();
// Decides to shut the runtime down when TALVO_UNLOAD_RUNTIME is "1", else
// keeps it; it is kept as well on a thread that the runtime created. The
// shutdown itself waits for the calls still inside the managed cores, so it is
// left pending here and run by finish_cleanup, outside the environment lock: a
// call in flight may itself allocate an environment. Nothing is refused yet.
void mono_cleanup();
// Runs a shutdown left pending by mono_cleanup, if any: at once, or, for a
// stop made inside a call, once the thread's outermost call has left the core.
// It waits for the calls in flight on other threads while other calls go on,
// and keeps the runtime ("Runtime.mono.cleanup.Ignored") when a thread holds
// the runtime's shutdown (runtime_threads.h) or an environment was allocated
// meanwhile. Else it decides: new calls wait for the decision, the calls that
// began meanwhile get a bound to finish, and only once the shutdown is certain
// is every call and start refused and the runtime shut down.
void finish_cleanup();

}  // namespace Runtime

// The runtime's own exit has begun (Environment.Exit, runtime_exit.cpp): from
// now on every call and every start is refused and no stop shuts the runtime
// down, which the exit does itself.
void PrepareForRuntimeExit();
// True once a shutdown is certain or the runtime's exit began: nothing is to
// be released to the runtime any more.
bool RuntimeGoingAway();

// 1 when TALVO_UNLOAD_RUNTIME is exactly "1", read at every call.
int IsRuntimeUnloadEnabled();

// Hooks around the start, for the benchmark and the tests: afterPayload and
// afterStart are called, when set, after the payload registration and after
// the runtime's own start; registerPayload, when set, stands in for the
// payload registration (RegisterEmbeddedPayload of embedded/payload.h). The
// shipped library never sets them and does not export them.
struct RuntimeStartHooks {
    void (*afterPayload)();
    void (*afterStart)();
    bool (*registerPayload)();
};
extern RuntimeStartHooks g_runtimeStartHooks;
