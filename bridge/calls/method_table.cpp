// Binding's rule: for a row of the bound method table, the first method that
// the class itself declares with the row's name and a signature that can take
// the call as the argument-array workers make it, and for a row that binds
// none, the account of what does not fit.
#include "method_table.h"

#include <cstdio>
#include <cstring>

#include <mono/metadata/attrdefs.h>
#include <mono/metadata/class.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>
#include <mono/utils/mono-publib.h>

#include "buffer_sizes.h"

// Exported by the runtime (its own header, class-internals.h, is not
// installed): the generic parameters of a method definition, or none.
extern "C" MonoGenericContainer *mono_method_get_generic_container(MonoMethod *method);

namespace {

// Why a type cannot carry a value of the call, or kFits.
enum class TypeFit {
    kFits,
    kReference,       // an object reference
    kByRef,           // ref or out
    kWidth,           // a value of another width
    kHoldsReference,  // a structure with an object reference among its fields
    kNullable,        // Nullable<T>
    kNotAValue,       // float, double, void, TypedReference, a function pointer, ...
    kUnloadable,      // a class that the runtime cannot load
    kTooDeep,         // a structure with more nested fields than are checked
};

struct TypeCheck {
    TypeFit fit;
    int bytes;  // the type's width, for kWidth
};

// Fields looked at in one structure parameter, nested ones included: far more
// than a structure of at most 8 bytes declares, unless it overlaps fields by
// explicit layout without end.
constexpr int kFieldBudget = 256;

int PrimitiveBytes(int kind) {
    switch (kind) {
        case MONO_TYPE_I1:
        case MONO_TYPE_U1:
        case MONO_TYPE_BOOLEAN:
            return 1;
        case MONO_TYPE_I2:
        case MONO_TYPE_U2:
        case MONO_TYPE_CHAR:
            return 2;
        case MONO_TYPE_I4:
        case MONO_TYPE_U4:
            return 4;
        case MONO_TYPE_I8:
        case MONO_TYPE_U8:
            return 8;
        case MONO_TYPE_I:
        case MONO_TYPE_U:
        case MONO_TYPE_PTR:
            return sizeof(void *);
        default:
            return 0;
    }
}

TypeFit FieldsFit(MonoClass *structure, int &budget);

// A field's type holds no object reference: the collector would otherwise
// take a handle's bits for one. Anything not known to be plain data counts as
// a reference.
TypeFit FieldTypeFits(MonoType *type, int &budget) {
    if (type == nullptr) return TypeFit::kUnloadable;
    if (mono_type_is_byref(type)) return TypeFit::kHoldsReference;
    int kind = mono_type_get_type(type);
    if (PrimitiveBytes(kind) != 0 || kind == MONO_TYPE_R4 || kind == MONO_TYPE_R8 ||
        kind == MONO_TYPE_FNPTR)
        return TypeFit::kFits;
    if ((kind == MONO_TYPE_VALUETYPE || kind == MONO_TYPE_GENERICINST) &&
        !mono_type_is_reference(type)) {
        MonoClass *nested = mono_class_from_mono_type(type);
        if (!mono_class_init(nested)) return TypeFit::kUnloadable;
        return FieldsFit(nested, budget);
    }
    return TypeFit::kHoldsReference;
}

// The iteration of a class that failed to load yields no fields at all, so
// every class is loaded before its fields are trusted.
TypeFit FieldsFit(MonoClass *structure, int &budget) {
    void *iterator = nullptr;
    while (MonoClassField *field = mono_class_get_fields(structure, &iterator)) {
        if (mono_field_get_flags(field) & MONO_FIELD_ATTR_STATIC) continue;
        if (--budget < 0) return TypeFit::kTooDeep;
        TypeFit fit = FieldTypeFits(mono_field_get_type(field), budget);
        if (fit != TypeFit::kFits) return fit;
    }
    return TypeFit::kFits;
}

// mono_runtime_invoke's wrapper (and the dynamic call that stands in for it
// in full-AOT mode, alike) reads a by-value argument of a value type through
// its element, as many bytes as the type has: an integer, char or native
// integer by its own width, an enum by its underlying type's, and any other
// structure as a whole (LDOBJ) by its value size. So each of them takes
// the call exactly when that width is the width of the native copy the element
// points at. An unmanaged pointer parameter is the one value type that the
// wrapper takes from the element itself (the worker then sets the element to
// the pointer); a structure holding a pointer is read through the element like
// any other. A reference-type parameter would take the element's pointee for
// an object, a by-ref one would be given the worker's copy instead of the
// caller's memory, and a Nullable<T> would have its element unboxed as an
// object: all are refused.
TypeCheck CheckType(MonoType *type, int bytes) {
    if (mono_type_is_byref(type)) return {TypeFit::kByRef, 0};
    int kind = mono_type_get_type(type);
    if (int width = PrimitiveBytes(kind))
        return {width == bytes ? TypeFit::kFits : TypeFit::kWidth, width};
    if (mono_type_is_reference(type)) return {TypeFit::kReference, 0};
    if (kind != MONO_TYPE_VALUETYPE && kind != MONO_TYPE_GENERICINST)
        return {TypeFit::kNotAValue, 0};
    MonoClass *valueClass = mono_class_from_mono_type(type);
    if (!mono_class_init(valueClass)) return {TypeFit::kUnloadable, 0};
    if (mono_class_is_nullable(valueClass)) return {TypeFit::kNullable, 0};
    if (mono_class_is_enum(valueClass)) {
        MonoType *underlying = mono_class_enum_basetype(valueClass);
        if (underlying == nullptr) return {TypeFit::kUnloadable, 0};
        return CheckType(underlying, bytes);
    }
    int width = mono_class_value_size(valueClass, nullptr);
    if (width != bytes) return {TypeFit::kWidth, width};
    int budget = kFieldBudget;
    return {FieldsFit(valueClass, budget), width};
}

// What keeps a method from taking the call: the first misfit, in the order
// checked.
enum class MethodFit {
    kFits,
    kNoSignature,
    kCount,
    kGeneric,
    kVarargs,
    kVoid,
    kResult,
    kParameter,
};

struct MethodCheck {
    MethodFit fit;
    int count;       // the method's parameter count, once its signature is read
    int parameter;   // for kParameter, from 0
    MonoType *type;  // the result's or the parameter's type
    TypeCheck typeCheck;
};

// Sets a bit in pointerParameters for each unmanaged pointer parameter.
// Static methods take the call as well: the runtime passes the instance only
// to a method that has one, so it is simply not used.
MethodCheck CheckMethod(MonoMethod *method, const BoundMethodRow &row,
                        uint16_t &pointerParameters) {
    MethodCheck check{};
    check.fit = MethodFit::kNoSignature;
    MonoMethodSignature *signature = mono_method_signature(method);
    if (signature == nullptr) return check;
    check.count = static_cast<int>(mono_signature_get_param_count(signature));
    check.fit = MethodFit::kCount;
    if (check.count != row.parameterCount) return check;
    // An open generic method cannot be compiled for a call at all.
    check.fit = MethodFit::kGeneric;
    if (mono_method_get_generic_container(method) != nullptr) return check;
    // A variable argument list would be read from a cookie that no call passes.
    check.fit = MethodFit::kVarargs;
    if (mono_signature_get_call_conv(signature) != MONO_CALL_DEFAULT) return check;
    // The result is read as the first 16 bits of the boxed value: only a
    // value type of 16 bits gives its whole value that way.
    check.type = mono_signature_get_return_type(signature);
    check.fit = MethodFit::kVoid;
    if (mono_type_get_type(check.type) == MONO_TYPE_VOID && !mono_type_is_byref(check.type))
        return check;
    check.fit = MethodFit::kResult;
    check.typeCheck = CheckType(check.type, 2);
    if (check.typeCheck.fit != TypeFit::kFits) return check;
    check.fit = MethodFit::kParameter;
    void *iterator = nullptr;
    pointerParameters = 0;
    for (int index = 0; MonoType *parameter = mono_signature_get_params(signature, &iterator);
         ++index) {
        check.parameter = index;
        check.type = parameter;
        check.typeCheck = CheckType(parameter, row.parameterBytes[index]);
        if (check.typeCheck.fit != TypeFit::kFits) return check;
        if (mono_type_get_type(parameter) == MONO_TYPE_PTR) pointerParameters |= 1u << index;
    }
    check.fit = MethodFit::kFits;
    return check;
}

// "is System.Int32, 4 bytes wide where the call passes 2" and the like.
void DescribeType(char *out, size_t size, MonoType *type, const TypeCheck &check, int expectedBytes,
                  const char *side) {
    char *name = mono_type_get_name(type);
    const char *typeName = name != nullptr ? name : "?";
    switch (check.fit) {
        case TypeFit::kWidth:
            snprintf(out, size, "is %s, %d byte%s wide where the call %s %d", typeName, check.bytes,
                     check.bytes == 1 ? "" : "s", side, expectedBytes);
            break;
        case TypeFit::kReference:
            snprintf(out, size, "is %s, a reference type", typeName);
            break;
        case TypeFit::kByRef:
            snprintf(out, size, "is %s, passed by reference (ref or out)", typeName);
            break;
        case TypeFit::kHoldsReference:
            snprintf(out, size, "is %s, a structure that holds an object reference", typeName);
            break;
        case TypeFit::kNullable:
            snprintf(out, size, "is %s, a nullable value", typeName);
            break;
        case TypeFit::kUnloadable:
            snprintf(out, size, "is %s, a type that cannot be loaded", typeName);
            break;
        case TypeFit::kTooDeep:
            snprintf(out, size, "is %s, a structure with too many fields to check", typeName);
            break;
        case TypeFit::kNotAValue:
        case TypeFit::kFits:
            snprintf(out, size, "is %s, not an integer, pointer, enum or structure", typeName);
            break;
    }
    mono_free(name);
}

// The names come from the core's metadata, which may hold any bytes: control
// characters would split or forge log lines.
void ReplaceControlCharacters(char *text) {
    for (; *text != '\0'; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7f) *text = '?';
    }
}

void DescribeMisfit(MonoMethod *method, const BoundMethodRow &row, const MethodCheck &check,
                    char *out, size_t size) {
    char detail[kMisfitBufferSize] = {};
    switch (check.fit) {
        case MethodFit::kGeneric:
            snprintf(out, size, "%s is a generic method", row.name);
            break;
        case MethodFit::kNoSignature:
            snprintf(out, size, "%s has a signature that cannot be read", row.name);
            break;
        case MethodFit::kCount:
            snprintf(out, size, "%s takes %d parameter%s where the call passes %d", row.name,
                     check.count, check.count == 1 ? "" : "s", row.parameterCount);
            break;
        case MethodFit::kVarargs:
            snprintf(out, size, "%s takes a variable argument list", row.name);
            break;
        case MethodFit::kVoid:
            snprintf(out, size, "%s returns void", row.name);
            break;
        case MethodFit::kResult:
            DescribeType(detail, sizeof detail, check.type, check.typeCheck, 2, "takes");
            snprintf(out, size, "%s's result %s", row.name, detail);
            break;
        case MethodFit::kParameter: {
            const char *names[kMaxParameterCount] = {};
            mono_method_get_param_names(method, names);
            const char *parameterName = names[check.parameter];
            DescribeType(detail, sizeof detail, check.type, check.typeCheck,
                         row.parameterBytes[check.parameter], "passes");
            if (parameterName != nullptr && parameterName[0] != '\0')
                snprintf(out, size, "%s's parameter %d '%s' %s", row.name, check.parameter + 1,
                         parameterName, detail);
            else
                snprintf(out, size, "%s's parameter %d %s", row.name, check.parameter + 1, detail);
            break;
        }
        case MethodFit::kFits:
            out[0] = '\0';
            break;
    }
    ReplaceControlCharacters(out);
}

}  // namespace

// Among overloads of one name the class's method order decides, so a method
// that cannot take the call does not hide a later one that can. The account
// of a refusal is of the first method with the row's parameter count, the
// overload most likely meant for the call, or else of the first of the name.
MonoMethod *FindBoundMethod(MonoClass *managedClass, const BoundMethodRow &row,
                            uint16_t &pointerParameters, char *misfit, size_t misfitSize) {
    MonoMethod *described = nullptr;
    MethodCheck describedCheck{};
    bool describedCountFits = false;
    void *iterator = nullptr;
    while (MonoMethod *method = mono_class_get_methods(managedClass, &iterator)) {
        if (strcmp(mono_method_get_name(method), row.name) != 0) continue;
        MethodCheck check = CheckMethod(method, row, pointerParameters);
        if (check.fit == MethodFit::kFits) {
            if (misfitSize > 0) misfit[0] = '\0';
            return method;
        }
        bool countFits = check.fit != MethodFit::kNoSignature && check.fit != MethodFit::kCount;
        if (described == nullptr || (countFits && !describedCountFits)) {
            described = method;
            describedCheck = check;
            describedCountFits = countFits;
        }
    }
    pointerParameters = 0;
    if (misfitSize > 0) {
        misfit[0] = '\0';
        if (described != nullptr)
            DescribeMisfit(described, row, describedCheck, misfit, misfitSize);
    }
    return nullptr;
}
