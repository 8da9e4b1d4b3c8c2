// DriverContext: one per distinct driver path; the driver's managed core with
// its class, its one pinned instance and its 113 bound methods. Construction,
// loading, binding and release are in driver_context.cpp; the invocation runs
// on every call and is made here, inline, as are the argument-array workers
// (workers.h).
#pragma once

#include <cstdint>
#include <cstring>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

#include "buffer_sizes.h"
#include "method_table.h"
#include "odbc_types.h"
#include "thread_attach.h"

// On cache lines of its own: every call reads it, from every thread, and a
// neighbour written often would make each of those reads a miss.
class alignas(64) DriverContext {
public:
    explicit DriverContext(const char *driverPath);
    ~DriverContext();
    DriverContext(const DriverContext &) = delete;
    DriverContext &operator=(const DriverContext &) = delete;

    const char *GetDriverPath() const { return driverPath; }

    // Fills the method slots from the class, or empties them all without a
    // lookup when there is no class.
    void BindMethods(MonoClass *managedClassToBind);

    // Runs one bound method on the managed instance with the managed argument
    // array, on the calling thread; the method's 16-bit result, or -1. Each
    // element points at the native copy of its argument; the elements marked
    // in pointers (bit i for element i) are first set to the pointer that
    // their copy holds.
    int16_t Invoke(MonoMethod *method, void **arguments, uint16_t pointers);

    // Argument-array workers, one per forwarded ODBC function.
#define TALVORT_WORKER_PLAIN(name, ...) int16_t name(TALVORT_MAP(TALVORT_DECL, __VA_ARGS__));
#define TALVORT_WORKER_COUNTED TALVORT_WORKER_PLAIN
#define TALVORT_WORKER_ODBC2(name, ...)
#define ODBC_FUNCTION(slot, name, shape, count, ...) TALVORT_WORKER_##shape(name, __VA_ARGS__)
#include "talvort/odbc_functions.def"
#undef TALVORT_WORKER_PLAIN
#undef TALVORT_WORKER_COUNTED
#undef TALVORT_WORKER_ODBC2

    MonoMethod *MethodAt(int slot) const { return methodSlots[slot].method; }

private:
    void Load(const char *path);
    void Release();
    // The invocation on a thread that is not attached: -1 without a root
    // domain, else attaches the thread for the call. Out of line, away from
    // the path of an attached thread.
    int16_t InvokeAttaching(MonoMethod *method, void **arguments);
    int16_t InvokeOnAttachedThread(MonoMethod *method, void **arguments);

    // A bound method and the parameters that it declares as unmanaged
    // pointers, which the runtime takes from the element itself (bit i for
    // parameter i): one call reads both, so they sit together.
    struct SlotBinding {
        MonoMethod *method;
        uint16_t pointerParameters;
    };
    static_assert(kMaxParameterCount <= 16, "a bit per parameter");

    // The instance and the start of the path share the first cache line:
    // every call reads both.
    MonoObject *managedInstance;
    char driverPath[kPathBufferSize];
    MonoClass *managedClass;
    uint32_t gcHandle;
    SlotBinding methodSlots[kBoundMethodCount];
};

__attribute__((always_inline)) inline int16_t DriverContext::Invoke(MonoMethod *method,
                                                                    void **arguments,
                                                                    uint16_t pointers) {
    if (managedInstance == nullptr || method == nullptr) return -1;
    // The runtime passes an unmanaged pointer parameter its element as the
    // pointer, not the value that the element points at.
    for (; pointers != 0; pointers &= pointers - 1) {
        int i = __builtin_ctz(pointers);
        arguments[i] = *static_cast<void **>(arguments[i]);
    }

    // A thread that the runtime's own events show as attached is asked
    // nothing more (thread_attach.h): while a root domain exists that flag is
    // exact, and no call reaches a context once the runtime is gone (the
    // table hands none out then). Any other thread asks for the root domain
    // and attaches.
    if (__builtin_expect(!ThisThreadAttached(), 0)) return InvokeAttaching(method, arguments);
    return InvokeOnAttachedThread(method, arguments);
}

__attribute__((always_inline)) inline int16_t DriverContext::InvokeOnAttachedThread(
    MonoMethod *method, void **arguments) {
    MonoObject *exception = nullptr;
    MonoObject *result = mono_runtime_invoke(method, managedInstance, arguments, &exception);
    if (exception != nullptr || result == nullptr) return -1;
    // Read while this thread is still attached and keeps the result reachable.
    int16_t value;
    memcpy(&value, mono_object_unbox(result), sizeof value);
    return value;
}
