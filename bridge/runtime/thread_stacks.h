// A host thread's alternate signal stack and the protection of its stack's
// pages stay the host's.
//
// Attaching a thread, the runtime installs an alternate signal stack of its
// own and makes the pages near the bottom of the thread's stack inaccessible,
// as its guard against a managed stack overflow; detaching, it disables the
// alternate stack and makes those pages read-write, whatever the host had
// there. The library attaches a host thread for each call, so without care
// every call would leave the host without its alternate stack (a Go host
// then dies at its next signal) and without the guard zone it keeps at its
// stack's bottom (a JVM's next StackOverflowError becomes fatal). The
// runtime's own calls for this are routed through thread_stacks.cpp, which
// keeps the host's state of each thread and puts it back when the runtime
// detaches. While the thread is attached the runtime keeps its guard, but
// never unprotects a page that the host protected.
#pragma once

// Whether address lies in a page that the runtime itself made inaccessible
// as the calling thread's guard (not one the host had protected already).
// Signal-safe.
bool InRuntimeGuard(const void *address);

// Gives the calling thread's guard pages back as the host had them, so that
// a fault of the host's own code there (its own deep recursion on a thread
// that stays attached) is retried and goes on to the host's own guard.
// Signal-safe. The guard comes back at the thread's next call.
void LiftRuntimeGuard();

// On the way into a call on a thread whose guard was lifted: puts the guard
// back. True when it did.
bool RearmRuntimeGuard();

// The benchmark's bare side: while set on a thread, its attachments are the
// runtime's own, with nothing of the above. Exported by the test library only.
extern __thread bool t_bareRuntimeAttachments __attribute__((tls_model("initial-exec")));
