// The host's alternate signal stack and stack protections around the
// runtime's attachment of a thread (thread_stacks.h).
//
// The runtime sets a thread up in mono_setup_altstack and tears it down in
// mono_free_altstack; both call into other objects of the runtime and into
// the C library for their work (sigaltstack, mono_mprotect, mono_valloc,
// mono_vfree), and the library is linked with --wrap for each of them. The
// wrappers act only on the thread's own set-up and tear-down, and on the
// thread's own guard range; every other call goes through unchanged.
//
// What the host had is kept in a plain record in static TLS, per thread:
// - the alternate signal stack, read by the runtime's own sigaltstack call
//   that installs its stack (asked for the old one at the same time, so no
//   call is added) and given back by the call that would disable it. A host
//   stack at least as large as the runtime's stays in place instead;
// - which pages of the guard range the host had inaccessible, probed before
//   the runtime protects them. The probe is a system call, so a thread whose
//   pages were all accessible keeps its answer for its later attachments
//   (the library attaches a thread for every call); a thread with pages of
//   its own protected there (a JVM's thread, whose guard zones the JVM turns
//   off and on) is probed at every attachment.
//
// Threads that the runtime created are its own: nothing is changed for them.
#include "thread_stacks.h"

#include "runtime_created_threads.h"
#include "runtime_threads.h"

__thread bool t_bareRuntimeAttachments __attribute__((tls_model("initial-exec"))) = false;

#if defined(__linux__)
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

// The runtime's own memory calls and flags (mono/utils/mono-mmap.h).
extern "C" {
int __real_mono_mprotect(void *address, size_t length, int flags);
void *__real_mono_valloc(void *address, size_t length, int flags, int account);
int __real_mono_vfree(void *address, size_t length, int account);
void __real_mono_setup_altstack(void *jitTls);
void __real_mono_free_altstack(void *jitTls);
int __real_sigaltstack(const stack_t *stack, stack_t *old);
}

namespace {

constexpr int kMonoMmapFixed = 1 << 7;
constexpr int kMonoMmapRead = 1 << 0;
constexpr int kMonoMmapWrite = 1 << 1;
constexpr size_t kPage = 4096;
// The runtime's guard is 32 KiB: 8 pages.
constexpr uint32_t kMaxGuardPages = 32;

enum class Phase : uint8_t { kNone, kSettingUp, kTearingDown, kTearingDownAnother };

struct HostStack {
    // The runtime's record of this thread's attachment, while attached.
    void *jitTls;
    Phase phase;
    // The host's alternate signal stack from before the attachment, and
    // whether it stayed in place for the attachment.
    bool altStackSaved;
    bool altStackKept;
    stack_t hostAltStack;
    // The runtime's guard: its first page and its length; bit i of
    // hostInaccessible for page i that the host had inaccessible already.
    char *guardBase;
    uint32_t guardPages;
    uint32_t hostInaccessible;
    // The runtime mapped the guard itself, where nothing was mapped (the
    // main thread's stack, not yet grown that far).
    bool guardMapped;
    // Given back to the host after a fault of its own there.
    bool lifted;
    // The answer of this thread's last probe, kept while it found every page
    // of the range accessible.
    char *accessibleBase;
};

__thread HostStack t_stack __attribute__((tls_model("initial-exec")));

// Read-write, and executable where the process's stacks are (the main
// program's PT_GNU_STACK, or its absence, says so).
std::atomic<int> g_stackProtection{-1};

int StackProtection() {
    int protection = g_stackProtection.load(std::memory_order_relaxed);
    if (protection >= 0) return protection;
    bool executable = true;
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_GNU_STACK) {
                    *static_cast<bool *>(data) = (info->dlpi_phdr[i].p_flags & PF_X) != 0;
                }
            }
            return 1;  // the first object is the main program
        },
        &executable);
    protection = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    g_stackProtection.store(protection, std::memory_order_relaxed);
    return protection;
}

// Whether one page can be read, without touching it: rt_sigprocmask copies
// its new mask from the address before it rejects the invalid `how`.
bool PageReadable(const char *page) {
    return syscall(SYS_rt_sigprocmask, -1, page, nullptr, sizeof(uint64_t)) != 0 && errno != EFAULT;
}

// The pages of [base, base + pages) that cannot be read, one bit each. One
// process_vm_readv reads a byte of every page up to the first that fails.
uint32_t ProbeInaccessible(char *base, uint32_t pages) {
    uint32_t mask = 0;
    char sink[kMaxGuardPages];
    struct iovec remote[kMaxGuardPages];
    for (uint32_t i = 0; i < pages; ++i) remote[i] = {base + i * kPage, 1};
    pid_t self = getpid();
    uint32_t next = 0;
    while (next < pages) {
        struct iovec local = {sink, pages - next};
        ssize_t read = process_vm_readv(self, &local, 1, remote + next, pages - next, 0);
        if (read < 0 && errno != EFAULT) {
            // Refused (a seccomp policy, say): a page at a time.
            for (uint32_t i = next; i < pages; ++i) {
                if (!PageReadable(base + i * kPage)) mask |= 1u << i;
            }
            return mask;
        }
        next += read > 0 ? static_cast<uint32_t>(read) : 0;
        if (next < pages) mask |= 1u << next++;
    }
    return mask;
}

// Calls act(first page, length) for each run of neighbouring pages of
// [base, base + pages) whose bit in `which` is set; -1 when one call failed.
// Signal-safe where act is.
template <class Act>
int ForEachRun(char *base, uint32_t pages, uint32_t which, Act act) {
    int result = 0;
    for (uint32_t i = 0; i < pages;) {
        if (!(which & (1u << i))) {
            ++i;
            continue;
        }
        uint32_t end = i;
        while (end < pages && (which & (1u << end))) ++end;
        if (act(base + i * kPage, (end - i) * kPage) != 0) result = -1;
        i = end;
    }
    return result;
}

uint32_t AllPages(uint32_t pages) { return pages >= 32 ? ~0u : (1u << pages) - 1; }

uint32_t HostInaccessible(char *base, uint32_t pages) {
    HostStack &t = t_stack;
    if (t.accessibleBase == base) return 0;
    uint32_t mask = ProbeInaccessible(base, pages);
    // Reading a page maps it. A mapped page makes every later change of its
    // protection flush the other processors' TLBs (on each attach and detach),
    // where pages never touched cost nothing; the pages lie below the stack
    // pointer, so what they hold is no one's, and they are given back.
    ForEachRun(base, pages, AllPages(pages) & ~mask,
               [](char *at, size_t length) { return madvise(at, length, MADV_DONTNEED); });
    t.accessibleBase = mask == 0 ? base : nullptr;
    return mask;
}

// Sets `protection` on the pages of the guard whose bit in `which` is set,
// a run of neighbours at a time. Signal-safe.
int ProtectPages(const HostStack &t, uint32_t which, int protection) {
    return ForEachRun(t.guardBase, t.guardPages, which, [protection](char *at, size_t length) {
        return mprotect(at, length, protection);
    });
}

uint32_t AllPages(const HostStack &t) { return AllPages(t.guardPages); }

// The pages that the host could use, back as the host had them.
int GiveBackToHost(HostStack &t) {
    if (t.guardMapped) return munmap(t.guardBase, t.guardPages * kPage);
    return ProtectPages(t, AllPages(t) & ~t.hostInaccessible, StackProtection());
}

bool IsOwnGuard(const HostStack &t, const void *address) {
    return t.guardPages != 0 && address == t.guardBase;
}

}  // namespace

namespace {

// The runtime's own threads keep the runtime's way.
bool LeftToTheRuntime() { return CreatedByRuntime() || t_bareRuntimeAttachments; }

}  // namespace

extern "C" void __wrap_mono_setup_altstack(void *jitTls) {
    HostStack &t = t_stack;
    if (LeftToTheRuntime()) return __real_mono_setup_altstack(jitTls);
    StackProtection();
    t.jitTls = jitTls;
    t.altStackSaved = false;
    t.altStackKept = false;
    t.guardPages = 0;
    t.lifted = false;
    t.phase = Phase::kSettingUp;
    __real_mono_setup_altstack(jitTls);
    t.phase = Phase::kNone;
}

extern "C" void __wrap_mono_free_altstack(void *jitTls) {
    HostStack &t = t_stack;
    if (LeftToTheRuntime()) return __real_mono_free_altstack(jitTls);
    // The runtime's shutdown may free another thread's record from here: its
    // sigaltstack call would disable this thread's alternate stack.
    bool own = jitTls == t.jitTls && t.jitTls != nullptr;
    Phase before = t.phase;
    t.phase = own ? Phase::kTearingDown : Phase::kTearingDownAnother;
    __real_mono_free_altstack(jitTls);
    t.phase = before;
    if (own) {
        t.jitTls = nullptr;
        t.guardPages = 0;
        t.altStackSaved = false;
    }
}

extern "C" int __wrap_sigaltstack(const stack_t *stack, stack_t *old) {
    HostStack &t = t_stack;
    switch (t.phase) {
        case Phase::kSettingUp:
            if (stack != nullptr && !(stack->ss_flags & SS_DISABLE)) {
                // The runtime's stack goes in, and the host's comes out of the
                // same call.
                stack_t host;
                int result = __real_sigaltstack(stack, &host);
                if (result == 0) {
                    host.ss_flags &= ~SS_ONSTACK;
                    t.hostAltStack = host;
                    t.altStackSaved = true;
                    // A host stack at least as large serves the runtime's
                    // handlers as well, and the host's signals keep the stack
                    // the host gave them (a Go thread's own, say).
                    t.altStackKept = !(host.ss_flags & SS_DISABLE) &&
                                     host.ss_size >= stack->ss_size &&
                                     __real_sigaltstack(&host, nullptr) == 0;
                    if (old != nullptr) *old = host;
                }
                return result;
            }
            break;
        case Phase::kTearingDown:
            if (stack != nullptr && (stack->ss_flags & SS_DISABLE) && t.altStackSaved) {
                t.altStackSaved = false;
                if (t.altStackKept) return 0;
                return __real_sigaltstack(&t.hostAltStack, old);
            }
            break;
        case Phase::kTearingDownAnother:
            return 0;
        case Phase::kNone:
            break;
    }
    return __real_sigaltstack(stack, old);
}

extern "C" int __wrap_mono_mprotect(void *address, size_t length, int flags) {
    HostStack &t = t_stack;
    if (t.phase == Phase::kSettingUp && flags == 0 && t.guardPages == 0 && length % kPage == 0 &&
        length / kPage <= kMaxGuardPages && length != 0) {
        // The runtime's guard going in.
        t.guardBase = static_cast<char *>(address);
        t.guardPages = static_cast<uint32_t>(length / kPage);
        t.guardMapped = false;
        t.hostInaccessible = HostInaccessible(t.guardBase, t.guardPages);
        return __real_mono_mprotect(address, length, flags);
    }
    if (!IsOwnGuard(t, address) || t.phase == Phase::kTearingDownAnother)
        return __real_mono_mprotect(address, length, flags);
    if (flags == (kMonoMmapRead | kMonoMmapWrite)) {
        // Detaching, or making room for a managed stack overflow's exception:
        // the host's own protected pages stay as they are.
        if (t.lifted) return 0;
        return ProtectPages(t, AllPages(t) & ~t.hostInaccessible, StackProtection());
    }
    // Protecting again after a managed stack overflow.
    t.lifted = false;
    return __real_mono_mprotect(address, length, flags);
}

extern "C" void *__wrap_mono_valloc(void *address, size_t length, int flags, int account) {
    HostStack &t = t_stack;
    if (t.phase == Phase::kSettingUp && (flags & kMonoMmapFixed) && IsOwnGuard(t, address)) {
        // Where the range was not mapped (mono_mprotect failed), the runtime
        // maps its guard there; nothing of the host's was there to keep.
        void *mapped = __real_mono_valloc(address, length, flags, account);
        if (mapped == nullptr) t.guardPages = 0;  // the runtime goes on without a guard
        t.guardMapped = true;
        t.hostInaccessible = 0;
        return mapped;
    }
    return __real_mono_valloc(address, length, flags, account);
}

extern "C" int __wrap_mono_vfree(void *address, size_t length, int account) {
    HostStack &t = t_stack;
    // A guard given back is already unmapped, and its range may be the
    // host's by now.
    if (t.phase == Phase::kTearingDown && IsOwnGuard(t, address) && t.lifted) return 0;
    return __real_mono_vfree(address, length, account);
}

bool InRuntimeGuard(const void *address) {
    const HostStack &t = t_stack;
    if (t.guardPages == 0 || t.lifted) return false;
    const char *at = static_cast<const char *>(address);
    if (at < t.guardBase || at >= t.guardBase + t.guardPages * kPage) return false;
    return !(t.hostInaccessible & (1u << ((at - t.guardBase) / kPage)));
}

void LiftRuntimeGuard() {
    HostStack &t = t_stack;
    if (t.guardPages == 0 || t.lifted) return;
    GiveBackToHost(t);
    t.lifted = true;
    // The thread's next call takes the way of a thread that is not attached,
    // which puts the guard back (RearmRuntimeGuard).
    t_attachedToRuntime = false;
}

bool RearmRuntimeGuard() {
    HostStack &t = t_stack;
    if (t.guardPages == 0 || !t.lifted) return false;
    if (t.guardMapped) {
        void *mapped = mmap(t.guardBase, t.guardPages * kPage, PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (mapped == MAP_FAILED) return false;
    } else if (ProtectPages(t, AllPages(t) & ~t.hostInaccessible, PROT_NONE) != 0) {
        return false;
    }
    t.lifted = false;
    return true;
}

#else  // the runtime's attachment is left as it is

bool InRuntimeGuard(const void *) { return false; }
void LiftRuntimeGuard() {}
bool RearmRuntimeGuard() { return false; }

#endif
