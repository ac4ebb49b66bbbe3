#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Json {
class Value;
}

// The settings a host sets by id (a setConfig(id, value[, length]) call) are
// read by one reader: each protocol lists a row per id, saying what the value
// is, where it goes and what it may be, and the reader applies the same
// rules to every row: the id must be known, the value the row's size and
// inside its range; a refused value leaves the one in force; every refusal
// is logged in one form, and a secret row's value never reaches the log.
namespace Ostrel::Flumen::SettingRows {

enum class Kind : uint8_t {
    record, // a record copied whole
    int32,  // a signed 32-bit number, checked against the row's range
    uint32, // an unsigned 32-bit number, checked against the row's range
    flag,   // one byte, stored as a bool: any byte but 0 is on
};

// Row flags.
inline constexpr unsigned noSet = 1u;  // read-only: a set is refused as unknown
inline constexpr unsigned noGet = 2u;  // write-only: a get is refused as unknown
inline constexpr unsigned secret = 4u; // the value is never logged
inline constexpr unsigned longer = 8u; // a longer length is taken (the rest is not read)
// Bits from here up belong to the table's owner (a publish rule, say).
inline constexpr unsigned ownerBits = 0x100u;

// Where a row's value lives inside the owner's settings record.
using Field = void* (*)(void* settings);
// How a value that is not plain bytes (a procedure, a string) is copied;
// null copies the row's bytes.
using Copy = void (*)(void* to, const void* from);

struct Row {
    int id;
    const char* name;
    Kind kind;
    uint32_t size;
    int64_t least;
    int64_t most;
    unsigned flags;
    Field field;
    Copy copy;
};

inline constexpr int64_t int32Least = std::numeric_limits<int32_t>::min();
inline constexpr int64_t int32Most = std::numeric_limits<int32_t>::max();
inline constexpr int64_t uint32Most = std::numeric_limits<uint32_t>::max();

constexpr Row int32Row(int id, const char* name, Field field, int64_t least = int32Least, int64_t most = int32Most,
                       unsigned flags = 0)
{
    return Row{id, name, Kind::int32, sizeof(int32_t), least, most, flags, field, nullptr};
}

constexpr Row uint32Row(int id, const char* name, Field field, int64_t least = 0, int64_t most = uint32Most,
                        unsigned flags = 0)
{
    return Row{id, name, Kind::uint32, sizeof(uint32_t), least, most, flags, field, nullptr};
}

constexpr Row flagRow(int id, const char* name, Field field, unsigned flags = 0)
{
    return Row{id, name, Kind::flag, 1, 0, 0, flags, field, nullptr};
}

constexpr Row recordRow(int id, const char* name, Field field, uint32_t size, unsigned flags = 0,
                        Copy copy = nullptr)
{
    return Row{id, name, Kind::record, size, 0, 0, flags, field, copy};
}

// Assignment for a value of type T; a value handed back to its own place
// (the host passing what a get gave it) is left as it is.
template <class T>
void assign(void* to, const void* from)
{
    if (to != from) {
        *static_cast<T*>(to) = *static_cast<const T*>(from);
    }
}

// A row whose value is an object of type T, assigned rather than copied.
template <class T>
constexpr Row objectRow(int id, const char* name, Field field, unsigned flags = 0)
{
    return recordRow(id, name, field, sizeof(T), flags, &assign<T>);
}

// How a table's refusals are told.
struct Reader {
    const void* owner; // printed in every line
    int level;         // the log level of refusals
    // Whether a caller's length may be longer than the row's value (the
    // rest is not read) or must be exactly it.
    bool longerLength;
};

enum class Verdict {
    stored,
    unknown,    // no row, or the row does not take this direction
    badSize,    // the length given is not the row's
    outOfRange, // a number outside the row's range
    toOwner,    // checked, for the owner to apply (a row without a place)
};

FLUMEN_INTERNAL const Row* find(const Row* rows, size_t count, int id);

template <size_t N>
const Row* find(const Row (&rows)[N], int id)
{
    return find(rows, N, id);
}

// The checks of a set, each refusal logged; `length` < 0 when the caller's
// interface gives none (the value is taken to be the row's size). A row
// without a field is checked here and stored by its owner.
FLUMEN_INTERNAL Verdict check(const Reader& reader, const Row& row, const void* value, int length);

// Puts a checked value in its place.
FLUMEN_INTERNAL void store(const Row& row, void* settings, const void* value);

// Finds the row, checks and stores; a refusal leaves the settings as they were.
FLUMEN_INTERNAL Verdict set(const Reader& reader, const Row* rows, size_t count, int id, void* settings,
                            const void* value, int length);

template <size_t N>
Verdict set(const Reader& reader, const Row (&rows)[N], int id, void* settings, const void* value, int length)
{
    return set(reader, rows, N, id, settings, value, length);
}

// Finds the row and checks the value; stores it where the row has a place
// (`stored`), or leaves a row without one to its owner (`toOwner`, `row`
// naming it). A refusal leaves the settings as they were.
FLUMEN_INTERNAL Verdict take(const Reader& reader, const Row* rows, size_t count, int id, void* settings,
                             const void* value, int length, const Row** row = nullptr);

template <size_t N>
Verdict take(const Reader& reader, const Row (&rows)[N], int id, void* settings, const void* value, int length,
             const Row** row = nullptr)
{
    return take(reader, rows, N, id, settings, value, length, row);
}

// Copies a row's value out; `length` as for a set.
FLUMEN_INTERNAL Verdict get(const Reader& reader, const Row* rows, size_t count, int id, void* settings, void* out,
                            int length);

template <size_t N>
Verdict get(const Reader& reader, const Row (&rows)[N], int id, void* settings, void* out, int length)
{
    return get(reader, rows, N, id, settings, out, length);
}

// A host table (a JSON object) read by number rows, a row's name being its
// key: a key that is missing or null keeps the value in force; one that
// holds another type (a JSON int for int32 rows, a non-negative int for
// uint32 rows) or a number outside the row's range is refused, logged, and
// keeps it too. A row's copy, if any, takes the number as the row's kind.
FLUMEN_INTERNAL void readTable(const Reader& reader, const Row* rows, size_t count, const Json::Value& table,
                               void* settings);

template <size_t N>
void readTable(const Reader& reader, const Row (&rows)[N], const Json::Value& table, void* settings)
{
    readTable(reader, rows, N, table, settings);
}

// Logs the refusal of an id no row names (for a table whose owner looks for
// its own ids first).
FLUMEN_INTERNAL void logUnknown(const Reader& reader, int id);

} // namespace Ostrel::Flumen::SettingRows

// The place of `member` in a `Settings` record, for a row.
#define SETTING_FIELD(Settings, member) [](void* s) -> void* { return &static_cast<Settings*>(s)->member; }
