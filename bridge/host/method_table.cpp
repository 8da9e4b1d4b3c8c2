// Binding's rule: for a row of the bound method table, the first method that
// the class itself declares with the row's name and a signature that can take
// the call as the argument-array workers make it.
#include "method_table.h"

#include <cstring>

#include <mono/metadata/class.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>

// Exported by the runtime (its own header, class-internals.h, is not
// installed): the generic parameters of a method definition, or none.
extern "C" MonoGenericContainer *mono_method_get_generic_container(MonoMethod *method);

namespace {

// mono_runtime_invoke reads each integer argument through its element of the
// managed argument array, as many bytes as the parameter's type has; it hands
// an unmanaged pointer parameter the element itself, and a reference-type
// parameter the element's pointee as an object reference. So a parameter can
// take the call only if it is an integer of exactly the width of the native
// copy, 16 and 32 bits of either signedness, or for 64 bits an integer, a
// native-sized integer or an unmanaged pointer (whose element the worker then
// sets to the pointer itself). A by-ref parameter would be given the address
// of the worker's copy, never the caller's memory, so it is refused; so are
// enums and other structures, char and bool.
bool TakesWidth(MonoType *type, int bytes) {
    if (mono_type_is_byref(type)) return false;
    switch (mono_type_get_type(type)) {
        case MONO_TYPE_I2:
        case MONO_TYPE_U2:
            return bytes == 2;
        case MONO_TYPE_I4:
        case MONO_TYPE_U4:
            return bytes == 4;
        case MONO_TYPE_I8:
        case MONO_TYPE_U8:
            return bytes == 8;
        case MONO_TYPE_I:
        case MONO_TYPE_U:
        case MONO_TYPE_PTR:
            return bytes == sizeof(void *);
        default:
            return false;
    }
}

// The result is read as the first 16 bits of the boxed value: only a 16-bit
// integer gives its whole value that way.
bool IsSixteenBitResult(MonoType *type) {
    if (mono_type_is_byref(type)) return false;
    int kind = mono_type_get_type(type);
    return kind == MONO_TYPE_I2 || kind == MONO_TYPE_U2;
}

// Sets a bit in pointerParameters for each unmanaged pointer parameter.
// Static methods take the call as well: the runtime passes the instance only
// to a method that has one, so it is simply not used.
bool CanTakeTheCall(MonoMethod *method, const BoundMethodRow &row, uint16_t &pointerParameters) {
    // An open generic method cannot be compiled for a call at all.
    if (mono_method_get_generic_container(method) != nullptr) return false;
    MonoMethodSignature *signature = mono_method_signature(method);
    if (signature == nullptr) return false;
    if (static_cast<int>(mono_signature_get_param_count(signature)) != row.parameterCount)
        return false;
    // A variable argument list would be read from a cookie that no call passes.
    if (mono_signature_get_call_conv(signature) != MONO_CALL_DEFAULT) return false;
    if (!IsSixteenBitResult(mono_signature_get_return_type(signature))) return false;
    void *iterator = nullptr;
    int index = 0;
    pointerParameters = 0;
    while (MonoType *parameter = mono_signature_get_params(signature, &iterator)) {
        if (!TakesWidth(parameter, row.parameterBytes[index])) return false;
        if (mono_type_get_type(parameter) == MONO_TYPE_PTR) pointerParameters |= 1u << index;
        ++index;
    }
    return true;
}

}  // namespace

// Among overloads of one name the class's method order decides, so a method
// that cannot take the call does not hide a later one that can.
MonoMethod *FindBoundMethod(MonoClass *managedClass, const BoundMethodRow &row,
                            uint16_t &pointerParameters) {
    void *iterator = nullptr;
    while (MonoMethod *method = mono_class_get_methods(managedClass, &iterator)) {
        if (strcmp(mono_method_get_name(method), row.name) == 0 &&
            CanTakeTheCall(method, row, pointerParameters)) {
            return method;
        }
    }
    pointerParameters = 0;
    return nullptr;
}
