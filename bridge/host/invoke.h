// DriverContext::Invoke, made inline into each argument-array worker: it runs
// on every call.
#pragma once

#include <cstring>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

#include "driver_context.h"
#include "thread_attach.h"

__attribute__((always_inline)) inline int16_t DriverContext::Invoke(MonoMethod *method, void **arguments,
                                                                   uint16_t pointers) {
    if (managedInstance == nullptr || method == nullptr) return -1;
    MonoDomain *root = mono_get_root_domain();
    if (root == nullptr) return -1;
    // The runtime passes an unmanaged pointer parameter its element as the
    // pointer, not the value that the element points at.
    for (; pointers != 0; pointers &= pointers - 1) {
        int i = __builtin_ctz(pointers);
        arguments[i] = *static_cast<void **>(arguments[i]);
    }

    AttachScope attach(root);
    MonoObject *exception = nullptr;
    MonoObject *result = mono_runtime_invoke(method, managedInstance, arguments, &exception);
    if (exception != nullptr || result == nullptr) return -1;
    // Read while this thread is still attached and keeps the result reachable.
    int16_t value;
    memcpy(&value, mono_object_unbox(result), sizeof value);
    return value;
}
