// The 113 entry points as rows that a test can call generically: each row's
// parameter kinds are read off the exported prototype, and its caller takes
// the arguments as raw 64-bit values and converts each to its parameter type.
// The entry point tests call every row; the lifecycle probe, any one by name.
//
// The recording cores (tests/entry_points/gen_recording_core.py) answer every
// call with 0x8000 | slot and hand EntryRecord their slot and arguments, each
// widened to 64 bits by the signedness of its managed type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "talvort/talvort.h"

namespace entry_rows {

enum class Shape { PLAIN, COUNTED, ODBC2 };

// One parameter as the bridge carries it.
struct Kind {
    int bits;       // 16, 32 or 64
    bool isSigned;  // integers only
    bool pointer;   // handles and pointers
    // SQLWCHAR * (the type of SQLUSMALLINT * too; only a wide row has it, as text).
    bool wcharPointer;
};

template <class T>
constexpr Kind KindOf() {
    if constexpr (std::is_pointer_v<T>)
        return {64, false, true, std::is_same_v<T, SQLWCHAR *>};
    else
        return {static_cast<int>(sizeof(T) * 8), std::is_signed_v<T>, false, false};
}

template <class... A>
std::vector<Kind> KindsOf(SQLRETURN (*)(const char *, A...)) {
    return {KindOf<A>()...};
}

template <class T>
T FromRaw(uint64_t raw) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<uintptr_t>(raw));
    else
        return static_cast<T>(raw);
}

template <class... A, size_t... I>
SQLRETURN CallWith(SQLRETURN (*entry)(const char *, A...), const char *driverPath,
                   const uint64_t *raw, std::index_sequence<I...>) {
    return entry(driverPath, FromRaw<A>(raw[I])...);
}

template <class... A>
SQLRETURN CallWith(SQLRETURN (*entry)(const char *, A...), const char *driverPath,
                   const uint64_t *raw) {
    return CallWith(entry, driverPath, raw, std::index_sequence_for<A...>{});
}

struct Row {
    int slot;
    std::string name;
    Shape shape;
    std::vector<Kind> kinds;
    SQLRETURN (*call)(const char *driverPath, const uint64_t *raw);

    std::string Exported() const { return "RT_" + name; }
};

inline const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
#define ODBC_FUNCTION(slot, name, shape, count, ...)   \
    {slot, #name, Shape::shape, KindsOf(&RT_##name),   \
     [](const char *driverPath, const uint64_t *raw) { \
         return CallWith(&RT_##name, driverPath, raw); \
     }},
#include "talvort/odbc_functions.def"
    };
    return rows;
}

inline const Row &RowNamed(const std::string &name) {
    const auto &rows = Rows();
    return *std::find_if(rows.begin(), rows.end(), [&](const Row &r) { return r.name == name; });
}

// The first of the wide rows, which follow every ANSI and neutral row.
inline int FirstWideSlot() { return RowNamed("SQLColAttributeW").slot; }

constexpr int kAllocHandleSlot = 2;
constexpr int kFreeHandleSlot = 23;

// What a recording core answers from a slot.
inline SQLRETURN Answer(int slot) {
    return static_cast<SQLRETURN>(static_cast<int16_t>(0x8000 | slot));
}

// The value that a managed parameter of the kind's type records.
inline int64_t Widened(Kind k, uint64_t raw) {
    if (k.bits == 16)
        return k.isSigned ? int64_t{static_cast<int16_t>(raw)}
                          : int64_t{static_cast<uint16_t>(raw)};
    if (k.bits == 32)
        return k.isSigned ? int64_t{static_cast<int32_t>(raw)}
                          : int64_t{static_cast<uint32_t>(raw)};
    return static_cast<int64_t>(raw);
}

// A value with the high bits set, unique to the parameter's place and the
// row: 0x8001-style 16-bit values, 32-bit values above 2^31, and 64-bit values
// above 2^32 whose top and low halves both carry bits.
inline uint64_t Sentinel(Kind k, int slot, int index) {
    const uint64_t s = static_cast<uint64_t>(slot), i = static_cast<uint64_t>(index);
    if (k.bits == 16) return 0x8000u | (i << 8) | s;
    if (k.bits == 32) return 0x80000000u | (i << 24) | (s << 8) | 0x01u;
    return 0x8000000000000000u | (i << 48) | (s << 32) | 0x80000000u | (i << 16) | s;
}

// The call that a row's entry point must make of its core: its own slot with
// its arguments, except the ODBC 2 handle functions, which reach
// SQLAllocHandle or SQLFreeHandle with a fixed handle type.
struct ManagedCall {
    int slot;
    std::vector<int64_t> values;
};

inline ManagedCall ExpectedCall(const Row &row, const std::vector<uint64_t> &raw) {
    std::vector<int64_t> passed;
    for (size_t i = 0; i < row.kinds.size(); ++i) passed.push_back(Widened(row.kinds[i], raw[i]));
    if (row.shape != Shape::ODBC2) return {row.slot, passed};
    struct Mapped {
        const char *name;
        int slot;
        std::vector<int64_t> leading;
    };
    static const Mapped mapped[] = {
        {"SQLAllocEnv", kAllocHandleSlot, {SQL_HANDLE_ENV, 0}},  // no input handle
        {"SQLAllocConnect", kAllocHandleSlot, {SQL_HANDLE_DBC}},
        {"SQLAllocStmt", kAllocHandleSlot, {SQL_HANDLE_STMT}},
        {"SQLFreeEnv", kFreeHandleSlot, {SQL_HANDLE_ENV}},
        {"SQLFreeConnect", kFreeHandleSlot, {SQL_HANDLE_DBC}},
    };
    for (const Mapped &m : mapped) {
        if (row.name != m.name) continue;
        std::vector<int64_t> values = m.leading;
        values.insert(values.end(), passed.begin(), passed.end());
        return {m.slot, values};
    }
    return {-1, {}};
}

// Memory for the caller's pointers, filled with a pattern that the bridge
// must leave as it is.
class Guards {
public:
    static constexpr size_t kBlock = 64;
    static constexpr unsigned char kPattern = 0xA5;
    Guards() : bytes(13 * kBlock, kPattern) {}
    uint64_t Address(size_t index) { return reinterpret_cast<uintptr_t>(&bytes[index * kBlock]); }
    bool Intact() const {
        return std::all_of(bytes.begin(), bytes.end(),
                           [](unsigned char b) { return b == kPattern; });
    }

private:
    std::vector<unsigned char> bytes;
};

enum class Style {
    HighBits,    // a sentinel in every parameter
    NullAndNts,  // null handles and pointers, SQL_NTS in every signed integer, 0 in every unsigned
    Guarded,     // handles and pointers into guards, sentinels in the integers
};

inline std::vector<uint64_t> Arguments(const Row &row, Style style, Guards *guards = nullptr) {
    std::vector<uint64_t> raw;
    for (size_t i = 0; i < row.kinds.size(); ++i) {
        const Kind &k = row.kinds[i];
        if (style == Style::NullAndNts) {
            raw.push_back(k.pointer || !k.isSigned ? 0 : static_cast<uint64_t>(int64_t{SQL_NTS}));
        } else if (style == Style::Guarded && k.pointer) {
            raw.push_back(guards->Address(i));
        } else {
            raw.push_back(Sentinel(k, row.slot, static_cast<int>(i)));
        }
    }
    return raw;
}

// Whether a row allocates or frees an environment with these arguments, and
// so moves the process's environment count.
inline bool CountsEnvironments(const Row &row, const std::vector<uint64_t> &raw) {
    if (row.name == "SQLAllocEnv" || row.name == "SQLFreeEnv") return true;
    if (row.shape != Shape::COUNTED) return false;
    return static_cast<SQLSMALLINT>(raw[0]) == SQL_HANDLE_ENV;
}

}  // namespace entry_rows
