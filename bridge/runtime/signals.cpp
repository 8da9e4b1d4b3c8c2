// The runtime's signals as a guest's (signals.h).
//
// Every sigaction and signal call of the runtime linked into the library comes
// here first (--wrap=sigaction, --wrap=signal), and so does every pthread_kill
// (--wrap=pthread_kill) and the shutdown's removal of its handlers
// (--wrap=mono_runtime_cleanup_handlers). So there is no moment, from the start's first
// instruction to the shutdown's last, at which the runtime's handlers cover a
// signal that is not the runtime's. Each signal has its policy:
// - SIGSEGV and SIGFPE: where the runtime installs its handler, a dispatcher
//   goes in instead, with the runtime's flags and mask. A fault is the
//   runtime's when it is at managed code on a thread the runtime knows, when it
//   hits the runtime's stack guard on a thread inside a core call (an
//   overflow in native code under a managed frame), or on a thread the runtime
//   created; its handler turns it into a NullReferenceException,
//   DivideByZeroException or StackOverflowException. Every other fault goes to
//   the host's handler, under the mask the host asked for, or to its default
//   action. A host's own fault in the runtime's guard of a thread that stays
//   attached (the host's deep recursion) lifts that guard and is retried, so
//   that it meets the host's own guard and the host's own report.
// - SIGBUS, SIGILL, SIGABRT and SIGQUIT: what the runtime installs is never
//   applied. Its handlers there only report crashes of managed code, and would
//   take a host's abort() or `kill -QUIT` for such crashes.
// - SIGPIPE: the runtime would ignore it process-wide, as its sockets send
//   without MSG_NOSIGNAL. A dispatcher ignores it on a thread inside a core
//   call and on the runtime's own threads, whose write then fails with EPIPE;
//   on every other thread it gets the host's disposition.
// - Three real-time signals for suspending the runtime's threads. The runtime
//   takes the first ones it finds at their default disposition; it is shown
//   the three chosen here: free ones first, and signals that the host handles
//   only where too few are free (a Go program handles every one). The runtime
//   sends them with pthread_kill, which sends them here with this library's
//   mark (pthread_sigqueue with its cookie); a dispatcher gives the marked
//   deliveries to the runtime and every other to the host's disposition.
// - Every other signal: as the runtime asks (SIGCHLD for Process.Start).
// The starting thread's signal mask, which the runtime opens, goes back to
// the host's but for the signals the runtime needs there. The start and the
// shutdown themselves are runtime.cpp's; the functions here run around them.
#include "signals.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define TALVORT_GUEST_SIGNALS 1
#endif

#if TALVORT_GUEST_SIGNALS
#include <mono/metadata/appdomain.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include "reclaim.h"
#include "runtime_created_threads.h"
#include "thread_stacks.h"

// The runtime's own tests, from its SIGSEGV handler: a thread it knows has a
// domain and JIT data; code it knows has JIT info (trampolines included).
// Both are in the statically linked runtime, outside its public headers.
struct _MonoJitInfo;
extern "C" void *mono_tls_get_jit_tls(void);
extern "C" _MonoJitInfo *mono_jit_info_table_find_internal(MonoDomain *domain, void *addr,
                                                           int try_aot, int allow_trampolines);

extern "C" {
int __real_sigaction(int signo, const struct sigaction *action, struct sigaction *old);
int __real_pthread_kill(pthread_t thread, int signo);
void __real_mono_runtime_cleanup_handlers(void);
}

namespace {

using Handler = void (*)(int, siginfo_t *, void *);

enum class Policy : uint8_t { kAsAsked, kFault, kHostOnly, kPipe, kSuspend };

struct SignalRecord {
    Policy policy;
    // What the host had when the runtime first asked for the signal.
    bool hostKnown;
    struct sigaction host;
    // What the runtime asked for, while it holds a handler there.
    std::atomic<bool> runtimeInstalled;
    struct sigaction runtime;
    // The host's handler asked to be reset (SA_RESETHAND) and ran: from then
    // on the host has the default action, while the runtime keeps its faults.
    volatile sig_atomic_t hostWasReset;
};

// Written before and while the runtime starts, on the starting thread, each
// record before its dispatcher goes in; read by the dispatchers.
SignalRecord g_records[NSIG];
std::atomic<bool> g_prepared{false};
// Set while the runtime shuts down, which only takes its handlers away: its
// cleanup frees the record of what it replaced before it passes that record
// here, so nothing of what it passes is read then.
std::atomic<bool> g_stopping{false};
pid_t g_pid = 0;
// The mark of the runtime's own suspend signals: its address.
const char g_cookie = 0;

constexpr int kSuspendSignals = 3;
constexpr int kHostOnly[] = {SIGBUS, SIGILL, SIGABRT, SIGQUIT};

bool IsHandler(const struct sigaction &action) {
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

struct sigaction DefaultAction() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    return action;
}

bool SentBySomeone(const siginfo_t *info) { return info == nullptr || info->si_code <= 0; }

struct sigaction HostAction(const SignalRecord &record) {
    if (!record.hostKnown || record.hostWasReset) return DefaultAction();
    return record.host;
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
    SignalRecord &record = g_records[signo];
    const struct sigaction host = HostAction(record);
    if (IsHandler(host)) {
        if (host.sa_flags & SA_RESETHAND) record.hostWasReset = 1;
        // The host's handler runs under the mask it asked for, on top of the
        // mask that its code had when the signal came.
        sigset_t mask, before;
        if (context != nullptr) {
            mask = static_cast<ucontext_t *>(context)->uc_sigmask;
        } else {
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        }
        sigorset(&mask, &mask, &host.sa_mask);
        if (!(host.sa_flags & SA_NODEFER)) sigaddset(&mask, signo);
        pthread_sigmask(SIG_SETMASK, &mask, &before);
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
    __real_sigaction(signo, &host, nullptr);
    if (host.sa_handler == SIG_DFL && SentBySomeone(info)) raise(signo);
}

enum class Owner { kRuntime, kHost, kRetry };

Owner WhoseFault(int signo, siginfo_t *info, void *context) {
    if (SentBySomeone(info)) return Owner::kHost;
    if (CreatedByRuntime()) return Owner::kRuntime;
    MonoDomain *domain = mono_domain_get();
    if (domain == nullptr || mono_tls_get_jit_tls() == nullptr) return Owner::kHost;
    if (mono_jit_info_table_find_internal(domain, InstructionPointer(context), 1, 1))
        return Owner::kRuntime;
    if (signo == SIGSEGV && InRuntimeGuard(info->si_addr)) {
        if (reclaim::Inside()) return Owner::kRuntime;
        LiftRuntimeGuard();
        return Owner::kRetry;
    }
    return Owner::kHost;
}

void FaultDispatch(int signo, siginfo_t *info, void *context) {
    int savedErrno = errno;
    SignalRecord &record = g_records[signo];
    switch (WhoseFault(signo, info, context)) {
        case Owner::kRuntime:
            if (record.runtimeInstalled.load(std::memory_order_acquire)) {
                reinterpret_cast<Handler>(record.runtime.sa_sigaction)(signo, info, context);
                break;
            }
            [[fallthrough]];
        case Owner::kHost:
            GiveToHost(signo, info, context);
            break;
        case Owner::kRetry:
            break;
    }
    errno = savedErrno;
}

void PipeDispatch(int signo, siginfo_t *info, void *context) {
    // The write that raised it fails with EPIPE, as the runtime's sockets and
    // streams expect.
    if (reclaim::Inside() || CreatedByRuntime()) return;
    int savedErrno = errno;
    GiveToHost(signo, info, context);
    errno = savedErrno;
}

bool SentByRuntime(const siginfo_t *info) {
    return info != nullptr && info->si_code == SI_QUEUE && info->si_pid == g_pid &&
           info->si_value.sival_ptr == &g_cookie;
}

void SuspendDispatch(int signo, siginfo_t *info, void *context) {
    int savedErrno = errno;
    SignalRecord &record = g_records[signo];
    if (SentByRuntime(info) && record.runtimeInstalled.load(std::memory_order_acquire)) {
        reinterpret_cast<Handler>(record.runtime.sa_sigaction)(signo, info, context);
    } else {
        GiveToHost(signo, info, context);
    }
    errno = savedErrno;
}

bool IsOurs(const struct sigaction &action) {
    if (!(action.sa_flags & SA_SIGINFO)) return false;
    Handler handler = action.sa_sigaction;
    return handler == FaultDispatch || handler == PipeDispatch || handler == SuspendDispatch ||
           handler == GiveToHost;
}

Handler DispatcherOf(Policy policy) {
    switch (policy) {
        case Policy::kFault:
            return FaultDispatch;
        case Policy::kPipe:
            return PipeDispatch;
        default:
            return SuspendDispatch;
    }
}

// What the runtime's handler of SIGSEGV and SIGFPE passes on what it does not
// take itself: the host's disposition.
struct sigaction Forwarder(const SignalRecord &record) {
    struct sigaction action {};
    action.sa_sigaction = GiveToHost;
    action.sa_flags = SA_SIGINFO | (record.host.sa_flags & SA_ONSTACK);
    action.sa_mask = record.host.sa_mask;
    return action;
}

// What the runtime is told the signal had before its call.
struct sigaction RuntimeView(int signo, const SignalRecord &record) {
    if (record.runtimeInstalled.load(std::memory_order_relaxed)) return record.runtime;
    switch (record.policy) {
        case Policy::kFault:
            return Forwarder(record);
        case Policy::kSuspend:
            return DefaultAction();  // free for the runtime to take
        default: {
            struct sigaction current {};
            __real_sigaction(signo, nullptr, &current);
            return current;
        }
    }
}

void RememberHost(int signo, SignalRecord &record) {
    struct sigaction current {};
    __real_sigaction(signo, nullptr, &current);
    if (IsOurs(current)) return;
    record.host = current;
    record.hostKnown = true;
    record.hostWasReset = 0;
}

// The runtime installs its handler: its dispatcher goes in instead.
int TakeForRuntime(int signo, SignalRecord &record, const struct sigaction &asked) {
    RememberHost(signo, record);
    record.runtime = asked;
    record.runtimeInstalled.store(true, std::memory_order_release);
    struct sigaction dispatch = asked;
    dispatch.sa_sigaction = DispatcherOf(record.policy);
    // The host's handler runs on the alternate stack where it asked for one
    // (a Go program's must), and a signal the host takes restarts its system
    // calls where it asked for that; but the runtime's suspend signals keep
    // the runtime's choice, which interrupts system calls on purpose.
    int hostFlags = record.host.sa_flags & (SA_ONSTACK | SA_RESTART);
    if (record.policy == Policy::kSuspend) hostFlags &= SA_ONSTACK;
    dispatch.sa_flags |= SA_SIGINFO | hostFlags;
    return __real_sigaction(signo, &dispatch, nullptr);
}

// The runtime takes its handler away: the host's disposition comes back,
// unless the host replaced the dispatcher meanwhile.
int GiveBack(int signo, SignalRecord &record) {
    record.runtimeInstalled.store(false, std::memory_order_release);
    struct sigaction current {};
    __real_sigaction(signo, nullptr, &current);
    if (!IsOurs(current)) return 0;
    const struct sigaction host = HostAction(record);
    return __real_sigaction(signo, &host, nullptr);
}

bool IsDefault(int signo) {
    struct sigaction action {};
    return __real_sigaction(signo, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) &&
           action.sa_handler == SIG_DFL;
}

// The runtime looks for its suspend signals among SIGRTMIN+1 .. SIGRTMAX-1.
void ChooseSuspendSignals() {
    int chosen = 0;
    for (int signo = SIGRTMIN + 1; signo < SIGRTMAX && chosen < kSuspendSignals; ++signo) {
        if (IsDefault(signo)) {
            g_records[signo].policy = Policy::kSuspend;
            ++chosen;
        }
    }
    // Too few are free: the host's, from the end of the range, where hosts
    // that pick their own real-time signals are least likely to be.
    for (int signo = SIGRTMAX - 1; signo > SIGRTMIN && chosen < kSuspendSignals; --signo) {
        if (g_records[signo].policy != Policy::kSuspend) {
            g_records[signo].policy = Policy::kSuspend;
            ++chosen;
        }
    }
}

void PrepareOnce() {
    if (g_prepared.load(std::memory_order_acquire)) return;
    g_pid = getpid();
    g_records[SIGSEGV].policy = Policy::kFault;
    g_records[SIGFPE].policy = Policy::kFault;
    for (int signo : kHostOnly) g_records[signo].policy = Policy::kHostOnly;
    g_records[SIGPIPE].policy = Policy::kPipe;
    ChooseSuspendSignals();
    g_prepared.store(true, std::memory_order_release);
}

}  // namespace

extern "C" int __wrap_sigaction(int signo, const struct sigaction *action, struct sigaction *old) {
    if (!g_prepared.load(std::memory_order_acquire) || signo <= 0 || signo >= NSIG)
        return __real_sigaction(signo, action, old);
    SignalRecord &record = g_records[signo];
    if (record.policy == Policy::kAsAsked) return __real_sigaction(signo, action, old);
    struct sigaction before = RuntimeView(signo, record);
    int result = 0;
    if (action != nullptr) {
        switch (record.policy) {
            case Policy::kHostOnly:
                // Recorded for what the runtime reads back; never applied.
                if (g_stopping.load(std::memory_order_relaxed)) {
                    record.runtimeInstalled.store(false, std::memory_order_relaxed);
                } else {
                    record.runtime = *action;
                    record.runtimeInstalled.store(IsHandler(*action), std::memory_order_relaxed);
                }
                break;
            case Policy::kFault:
            case Policy::kSuspend:
                // The runtime puts back what it was told it replaced (the
                // forwarder, or the default) when it shuts down.
                if (!g_stopping.load(std::memory_order_relaxed) && IsHandler(*action) &&
                    !IsOurs(*action)) {
                    result = TakeForRuntime(signo, record, *action);
                } else {
                    result = GiveBack(signo, record);
                }
                break;
            case Policy::kPipe:
                // The runtime asks for SIG_IGN.
                if (!g_stopping.load(std::memory_order_relaxed) &&
                    (action->sa_handler == SIG_IGN || IsHandler(*action))) {
                    result = TakeForRuntime(signo, record, *action);
                } else {
                    result = GiveBack(signo, record);
                }
                break;
            case Policy::kAsAsked:
                break;
        }
    }
    if (old != nullptr && result == 0) *old = before;
    return result;
}

// The runtime's shutdown (mono_jit_cleanup, or the exit of Environment.Exit)
// takes its handlers away here.
extern "C" void __wrap_mono_runtime_cleanup_handlers(void) {
    g_stopping.store(true, std::memory_order_relaxed);
    __real_mono_runtime_cleanup_handlers();
}

extern "C" sighandler_t __wrap_signal(int signo, sighandler_t handler) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the C library's signal() keeps BSD semantics
    struct sigaction old {};
    if (__wrap_sigaction(signo, &action, &old) != 0) return SIG_ERR;
    return old.sa_handler;
}

extern "C" int __wrap_pthread_kill(pthread_t thread, int signo) {
    if (g_prepared.load(std::memory_order_acquire) && signo > 0 && signo < NSIG &&
        g_records[signo].policy == Policy::kSuspend) {
        union sigval mark;
        mark.sival_ptr = const_cast<char *>(&g_cookie);
        return pthread_sigqueue(thread, signo, mark);
    }
    return __real_pthread_kill(thread, signo);
}

StartingThreadSignals BeforeRuntimeStart() {
    StartingThreadSignals before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before.hostMask);
    PrepareOnce();
    return before;
}

void AfterRuntimeStart(const StartingThreadSignals &before) {
    // The runtime unblocked its signals on this thread; the host's mask comes
    // back but for those that managed code on this thread needs (a fault
    // while SIGSEGV is blocked ends the process, whatever the host blocked it
    // for) and the runtime's suspend signals.
    sigset_t mask = before.hostMask;
    for (int signo = 1; signo < NSIG; ++signo) {
        const SignalRecord &record = g_records[signo];
        if ((record.policy == Policy::kFault || record.policy == Policy::kSuspend) &&
            record.runtimeInstalled.load(std::memory_order_relaxed)) {
            sigdelset(&mask, signo);
        }
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

void AfterRuntimeShutdown() {
    // The runtime's shutdown took its SIGSEGV and SIGFPE handlers away itself,
    // through the wrapper above; the signals it keeps go back here.
    for (int signo = 1; signo < NSIG; ++signo) {
        SignalRecord &record = g_records[signo];
        if (record.policy == Policy::kPipe || record.policy == Policy::kSuspend ||
            record.policy == Policy::kFault) {
            if (record.runtimeInstalled.load(std::memory_order_relaxed)) GiveBack(signo, record);
        }
    }
}

#else  // the runtime's own signal handling

StartingThreadSignals BeforeRuntimeStart() { return {}; }
void AfterRuntimeStart(const StartingThreadSignals &) {}
void AfterRuntimeShutdown() {}

#endif
