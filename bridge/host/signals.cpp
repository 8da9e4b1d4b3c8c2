// The runtime's start and shutdown as a guest in the host's signal handling.
//
// mono_jit_init_version installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT and SIGQUIT, sets SIGPIPE to SIG_IGN, takes three real-time signals
// for suspending its threads and unblocks all of them on the calling thread.
// With signal chaining on it remembers a host's handler (not a default
// action) and calls it for some faults outside managed code, but not all:
// its SIGFPE handler builds a managed exception before it looks at the
// thread, and faults itself on a thread the runtime does not know; its
// SIGILL and SIGABRT handlers run the crash reporter, which blames managed
// code for a host's abort(); and where the host kept the default action the
// reporter runs instead of it.
//
// What the runtime needs of all this is SIGSEGV and SIGFPE in its own
// threads' managed code (NullReferenceException, DivideByZeroException, stack
// overflow, the debugger's trigger pages) and the real-time signals. So:
// - SIGBUS, SIGILL, SIGABRT, SIGQUIT and SIGPIPE get the host's disposition
//   back, exactly as the host had it (handler, flags and mask);
// - SIGSEGV and SIGFPE get a dispatcher in front of the runtime's handler,
//   with the runtime's flags and mask: a fault on a thread the runtime knows,
//   at code it knows, goes to the runtime; everything else goes to the
//   host's handler or default action;
// - the calling thread's signal mask goes back to the host's, but for the
//   real-time signals the runtime took and SIGSEGV and SIGFPE;
// - the crash reporter, which still runs for a crash in managed code that is
//   no exception, never runs gdb against the host (no-gdb-backtrace).
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>

#include <mono/metadata/appdomain.h>

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define TALVORT_GUEST_SIGNALS 1
#include <ucontext.h>
#endif

// The runtime's own parser of MONO_DEBUG's options; it is exported but in no
// public header. The options reach the runtime through it, not through the
// host's environment.
extern "C" int mini_parse_debug_option(const char *option);

#if TALVORT_GUEST_SIGNALS
// The runtime's own tests, from its SIGSEGV handler: a thread it knows has a
// domain and JIT data; code it knows has JIT info (trampolines included).
// Both are in the statically linked runtime, outside its public headers.
struct _MonoJitInfo;
extern "C" void *mono_tls_get_jit_tls(void);
extern "C" _MonoJitInfo *mono_jit_info_table_find_internal(MonoDomain *domain, void *addr,
                                                           int try_aot, int allow_trampolines);
#endif

namespace {

#if TALVORT_GUEST_SIGNALS

using Handler = void (*)(int, siginfo_t *, void *);

struct SignalRecord {
    int signo;
    bool runtimeNeedsIt;       // SIGSEGV, SIGFPE: a dispatcher in front of the runtime
    struct sigaction host;     // what the host had before the start
    struct sigaction runtime;  // what the runtime installed, for those it needs
    // The host's handler asked to be reset (SA_RESETHAND) and ran: from then
    // on the host has the default action, while the runtime keeps its faults.
    volatile sig_atomic_t hostWasReset;
};

// Written by the start before any handler of ours is installed; read by the
// handlers afterwards.
SignalRecord g_signals[] = {
    {SIGSEGV, true, {}, {}, 0},  {SIGFPE, true, {}, {}, 0},   {SIGBUS, false, {}, {}, 0},
    {SIGILL, false, {}, {}, 0},  {SIGABRT, false, {}, {}, 0}, {SIGQUIT, false, {}, {}, 0},
    {SIGPIPE, false, {}, {}, 0},
};

// The runtime takes each of its three suspend signals as the first real-time
// signal from SIGRTMIN+1 to SIGRTMAX-1 whose disposition is SIG_DFL, and ends
// the process (g_error) when none is left.
constexpr int kRuntimeRealTimeSignals = 3;

SignalRecord *Find(int signo) {
    for (SignalRecord &record : g_signals) {
        if (record.signo == signo) return &record;
    }
    return nullptr;
}

bool IsHandler(const struct sigaction &action) {
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

bool SentBySomeone(const siginfo_t *info) { return info == nullptr || info->si_code <= 0; }

struct sigaction HostAction(const SignalRecord &record) {
    struct sigaction host = record.host;
    if (record.hostWasReset) {
        host = {};
        host.sa_handler = SIG_DFL;
    }
    return host;
}

void *InstructionPointer(void *context) {
    auto *uc = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void *>(uc->uc_mcontext.gregs[REG_RIP]);
#else
    return reinterpret_cast<void *>(uc->uc_mcontext.pc);
#endif
}

// The signal as the host's own disposition would have taken it.
void GiveToHost(int signo, siginfo_t *info, void *context) {
    SignalRecord *record = Find(signo);
    if (record == nullptr) return;
    const struct sigaction host = HostAction(*record);
    if (IsHandler(host)) {
        if (host.sa_flags & SA_RESETHAND) record->hostWasReset = 1;
        // The host's handler runs under the mask it asked for.
        sigset_t mask = host.sa_mask, before;
        if (!(host.sa_flags & SA_NODEFER)) sigaddset(&mask, signo);
        pthread_sigmask(SIG_BLOCK, &mask, &before);
        if (host.sa_flags & SA_SIGINFO) {
            host.sa_sigaction(signo, info, context);
        } else {
            host.sa_handler(signo);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    // A sent signal the host ignores is ignored; the runtime keeps its faults.
    if (host.sa_handler == SIG_IGN && SentBySomeone(info)) return;
    // Otherwise the host's default action (or SIG_IGN) goes back in place to
    // take the signal: a fault happens again on return and gets it from the
    // kernel, which ends the process for an ignored fault too; a sent signal
    // is sent again and stays pending until this handler returns.
    sigaction(signo, &host, nullptr);
    if (host.sa_handler == SIG_DFL && SentBySomeone(info)) raise(signo);
}

// The runtime's handler for faults on its own threads; the rest to the host.
// For SIGSEGV the runtime itself tells managed code from the rest (and its
// guard pages from other addresses) and chains the rest to GiveToHost, which
// it found installed at its start; its SIGFPE handler would build an
// exception first, so only faults at managed code reach it.
void Dispatch(int signo, siginfo_t *info, void *context) {
    int savedErrno = errno;
    const SignalRecord *record = Find(signo);
    MonoDomain *domain = SentBySomeone(info) ? nullptr : mono_domain_get();
    bool runtimes = domain != nullptr && mono_tls_get_jit_tls() != nullptr &&
                    (signo == SIGSEGV ||
                     mono_jit_info_table_find_internal(domain, InstructionPointer(context), 1, 1));
    if (runtimes && record != nullptr && IsHandler(record->runtime)) {
        reinterpret_cast<Handler>(record->runtime.sa_sigaction)(signo, info, context);
    } else {
        GiveToHost(signo, info, context);
    }
    errno = savedErrno;
}

bool IsOurs(const struct sigaction &action) {
    return (action.sa_flags & SA_SIGINFO) &&
           (action.sa_sigaction == GiveToHost || action.sa_sigaction == Dispatch);
}

struct RealTimeSignals {
    bool wasDefault[NSIG] = {};
    int freeCount = 0;
};

RealTimeSignals ReadRealTimeSignals() {
    RealTimeSignals rt;
    for (int signo = SIGRTMIN + 1; signo < SIGRTMAX; ++signo) {
        struct sigaction action {};
        if (sigaction(signo, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
            rt.wasDefault[signo] = true;
            ++rt.freeCount;
        }
    }
    return rt;
}

void BeforeStart() {
    for (SignalRecord &record : g_signals) sigaction(record.signo, nullptr, &record.host);
    // The runtime remembers the handler it finds on SIGSEGV and calls it for
    // faults that are not its own; a default action it would not remember.
    struct sigaction forward {};
    forward.sa_sigaction = GiveToHost;
    forward.sa_mask = Find(SIGSEGV)->host.sa_mask;
    forward.sa_flags = SA_SIGINFO | (Find(SIGSEGV)->host.sa_flags & SA_ONSTACK);
    sigaction(SIGSEGV, &forward, nullptr);
}

void AfterStart(const RealTimeSignals &before, const sigset_t &hostMask) {
    for (SignalRecord &record : g_signals) {
        struct sigaction current {};
        sigaction(record.signo, nullptr, &current);
        if (record.runtimeNeedsIt && IsHandler(current) && !IsOurs(current) &&
            (current.sa_flags & SA_SIGINFO)) {
            record.runtime = current;
            struct sigaction dispatch = current;
            dispatch.sa_sigaction = Dispatch;
            dispatch.sa_flags |= record.host.sa_flags & SA_ONSTACK;
            sigaction(record.signo, &dispatch, nullptr);
        } else {
            sigaction(record.signo, &record.host, nullptr);
        }
    }
    // The runtime unblocked its signals on this thread; the host's mask comes
    // back but for the real-time signals the runtime took, and SIGSEGV and
    // SIGFPE, which managed code on this thread needs (a fault while they
    // are blocked ends the process, whatever the host blocked them for).
    sigset_t mask = hostMask;
    for (const SignalRecord &record : g_signals) {
        if (IsHandler(record.runtime)) sigdelset(&mask, record.signo);
    }
    for (int signo = SIGRTMIN + 1; signo < SIGRTMAX; ++signo) {
        struct sigaction action {};
        if (before.wasDefault[signo] && sigaction(signo, nullptr, &action) == 0 &&
            action.sa_handler != SIG_DFL) {
            sigdelset(&mask, signo);
        }
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

#endif  // TALVORT_GUEST_SIGNALS

}  // namespace

MonoDomain *StartRuntimeAsGuest(const char *domainName, const char *version) {
    mini_parse_debug_option("no-gdb-backtrace");
#if TALVORT_GUEST_SIGNALS
    RealTimeSignals rt = ReadRealTimeSignals();
    if (rt.freeCount < kRuntimeRealTimeSignals) return nullptr;
    sigset_t hostMask;
    pthread_sigmask(SIG_SETMASK, nullptr, &hostMask);
    BeforeStart();
    MonoDomain *root = mono_jit_init_version(domainName, version);
    AfterStart(rt, hostMask);
    return root;
#else
    return mono_jit_init_version(domainName, version);
#endif
}

void StopRuntimeAsGuest(MonoDomain *root) {
#if TALVORT_GUEST_SIGNALS
    // The runtime's shutdown puts back the handlers it found at its start.
    // The signals given back keep whatever they have by now; SIGSEGV and
    // SIGFPE get the host's, unless the host replaced the dispatcher.
    struct sigaction current[sizeof g_signals / sizeof g_signals[0]];
    for (size_t i = 0; i < sizeof g_signals / sizeof g_signals[0]; ++i) {
        sigaction(g_signals[i].signo, nullptr, &current[i]);
    }
    mono_jit_cleanup(root);
    for (size_t i = 0; i < sizeof g_signals / sizeof g_signals[0]; ++i) {
        const struct sigaction keep = IsOurs(current[i]) ? HostAction(g_signals[i]) : current[i];
        sigaction(g_signals[i].signo, &keep, nullptr);
    }
#else
    mono_jit_cleanup(root);
#endif
}
