// Proves at compile time that every row of the function table has the
// parameter count, widths and signedness of the driver manager's own
// prototype of that name (sql.h, sqlext.h, sqlucode.h).
#include <cstddef>
#include <type_traits>

#include "odbc_types.h"

namespace {

// What the bridge relies on for one parameter: its width, its signedness, and
// for a pointer, the width and signedness of what it points at.
template <class T>
struct Shape {
    using Bare = std::remove_cv_t<T>;
    static constexpr bool pointer = std::is_pointer_v<Bare>;
    using Pointee = std::remove_cv_t<std::remove_pointer_t<Bare>>;
    static constexpr std::size_t width = sizeof(Bare);
    static constexpr bool isSigned = std::is_signed_v<Bare>;
    static constexpr std::size_t pointeeWidth = [] {
        if constexpr (!pointer || std::is_void_v<Pointee>)
            return std::size_t{0};
        else
            return sizeof(Pointee);
    }();
    static constexpr bool pointeeSigned = [] {
        if constexpr (!pointer || std::is_void_v<Pointee>)
            return false;
        else
            return std::is_signed_v<Pointee>;
    }();
};

template <class A, class B>
constexpr bool SameShape() {
    using SA = Shape<A>;
    using SB = Shape<B>;
    return SA::width == SB::width && SA::isSigned == SB::isSigned && SA::pointer == SB::pointer &&
           SA::pointeeWidth == SB::pointeeWidth && SA::pointeeSigned == SB::pointeeSigned;
}

template <class F, class G>
struct SamePrototype : std::false_type {};

template <class... A, class... B>
struct SamePrototype<SQLRETURN (*)(A...), SQLRETURN (*)(B...)> {
    static constexpr bool value = [] {
        if constexpr (sizeof...(A) != sizeof...(B))
            return false;
        else
            return (SameShape<A, B>() && ...);
    }();
};

#define ODBC_FUNCTION(slot, name, shape, count, ...)                                           \
    static_assert(SamePrototype<decltype(&::name),                                             \
                                SQLRETURN (*)(TALVORT_MAP(TALVORT_TYPE, __VA_ARGS__))>::value, \
                  #name ": the table's parameters differ from the driver manager's prototype");
#include "talvort/odbc_functions.def"

}  // namespace
