// Attaches the calling thread to the runtime for one scope, and detaches it
// again only if this scope attached it: a thread that was attached before (the
// thread that started the runtime, a host's own attached thread, a nested call
// from managed code) keeps its attachment.
#pragma once

#include <mono/metadata/appdomain.h>
#include <mono/metadata/threads.h>

#include "runtime_threads.h"

class AttachScope {
public:
    explicit AttachScope(MonoDomain *rootDomain) {
        // The runtime is asked only when the thread seems not attached:
        // mono_domain_get is null on a thread that is not attached
        // (mono_thread_current would assert there).
        if (!ThisThreadAttached() && mono_domain_get() == nullptr) {
            t_attachingForCall = true;
            attached = mono_thread_attach(rootDomain);
            t_attachingForCall = false;
        }
    }
    ~AttachScope() {
        if (attached != nullptr) mono_thread_detach(attached);
    }
    AttachScope(const AttachScope &) = delete;
    AttachScope &operator=(const AttachScope &) = delete;

private:
    MonoThread *attached = nullptr;
};
