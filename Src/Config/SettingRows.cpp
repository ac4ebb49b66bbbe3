#include "Config/SettingRows.h"

#include "FlumenLog.h"

#include <json/value.h>

#include <cstring>

namespace Ostrel::Flumen::SettingRows {

namespace {

int64_t numberOf(const Row& row, const void* value)
{
    if (row.kind == Kind::int32) {
        int32_t v = 0;
        std::memcpy(&v, value, sizeof v);
        return v;
    }
    uint32_t v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

bool sizeFits(const Reader& reader, const Row& row, int length)
{
    if (length < 0) {
        return true;
    }
    const auto given = static_cast<uint32_t>(length);
    return reader.longerLength || (row.flags & longer) != 0 ? given >= row.size : given == row.size;
}

bool refusedSize(const Reader& reader, const Row& row, int length)
{
    if (sizeFits(reader, row, length)) {
        return false;
    }
    FLUMEN_LOG(reader.level, "[%p], config %d (%s) needs %u bytes, got %d\n", reader.owner, row.id, row.name,
               static_cast<unsigned>(row.size), length);
    return true;
}

} // namespace

const Row* find(const Row* rows, size_t count, int id)
{
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].id == id) {
            return &rows[i];
        }
    }
    return nullptr;
}

void logUnknown(const Reader& reader, int id)
{
    FLUMEN_LOG(reader.level, "[%p], unsupport config: %d \n", reader.owner, id);
}

Verdict check(const Reader& reader, const Row& row, const void* value, int length)
{
    if ((row.flags & noSet) != 0) {
        logUnknown(reader, row.id);
        return Verdict::unknown;
    }
    if (value == nullptr) {
        FLUMEN_LOG(reader.level, "[%p], config %d (%s) has no value\n", reader.owner, row.id, row.name);
        return Verdict::badSize;
    }
    if (refusedSize(reader, row, length)) {
        return Verdict::badSize;
    }
    if (row.kind == Kind::record || row.kind == Kind::flag) {
        return Verdict::stored;
    }
    const int64_t number = numberOf(row, value);
    if (number >= row.least && number <= row.most) {
        return Verdict::stored;
    }
    const auto least = static_cast<long long>(row.least);
    const auto most = static_cast<long long>(row.most);
    if ((row.flags & secret) != 0) {
        FLUMEN_LOG(reader.level, "[%p], config %d (%s): value out of range [%lld, %lld]\n", reader.owner, row.id,
                   row.name, least, most);
    } else {
        FLUMEN_LOG(reader.level, "[%p], config %d (%s): %lld out of range [%lld, %lld]\n", reader.owner, row.id,
                   row.name, static_cast<long long>(number), least, most);
    }
    return Verdict::outOfRange;
}

void store(const Row& row, void* settings, const void* value)
{
    void* place = row.field(settings);
    if (row.kind == Kind::flag) {
        *static_cast<bool*>(place) = *static_cast<const uint8_t*>(value) != 0;
    } else if (row.copy != nullptr) {
        row.copy(place, value);
    } else if (place != value) {
        std::memcpy(place, value, row.size);
    }
}

Verdict set(const Reader& reader, const Row* rows, size_t count, int id, void* settings, const void* value,
            int length)
{
    const Row* row = find(rows, count, id);
    if (row == nullptr) {
        logUnknown(reader, id);
        return Verdict::unknown;
    }
    if (row->field == nullptr) {
        // A row its owner stores itself.
        logUnknown(reader, id);
        return Verdict::unknown;
    }
    const Verdict verdict = check(reader, *row, value, length);
    if (verdict == Verdict::stored) {
        store(*row, settings, value);
    }
    return verdict;
}

Verdict take(const Reader& reader, const Row* rows, size_t count, int id, void* settings, const void* value,
             int length, const Row** row)
{
    const Row* found = find(rows, count, id);
    if (row != nullptr) {
        *row = found;
    }
    if (found == nullptr) {
        logUnknown(reader, id);
        return Verdict::unknown;
    }
    const Verdict verdict = check(reader, *found, value, length);
    if (verdict != Verdict::stored) {
        return verdict;
    }
    if (found->field == nullptr) {
        return Verdict::toOwner;
    }
    store(*found, settings, value);
    return Verdict::stored;
}

Verdict get(const Reader& reader, const Row* rows, size_t count, int id, void* settings, void* out, int length)
{
    const Row* row = find(rows, count, id);
    if (row == nullptr || (row->flags & noGet) != 0 || row->field == nullptr) {
        logUnknown(reader, id);
        return Verdict::unknown;
    }
    if (refusedSize(reader, *row, length)) {
        return Verdict::badSize;
    }
    const void* place = row->field(settings);
    if (row->kind == Kind::flag) {
        *static_cast<uint8_t*>(out) = *static_cast<const bool*>(place) ? 1 : 0;
    } else if (row->copy != nullptr) {
        row->copy(out, place);
    } else if (place != out) {
        std::memcpy(out, place, row->size);
    }
    return Verdict::stored;
}

void readTable(const Reader& reader, const Row* rows, size_t count, const Json::Value& table, void* settings)
{
    if (!table.isObject()) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        const Json::Value* found = table.find(row.name, row.name + std::char_traits<char>::length(row.name));
        if (found == nullptr || found->isNull() || row.field == nullptr) {
            continue;
        }
        unsigned char bytes[sizeof(uint32_t)] = {};
        if (row.kind == Kind::int32 && found->isInt()) {
            const int32_t v = found->asInt();
            std::memcpy(bytes, &v, sizeof v);
        } else if (row.kind == Kind::uint32 && found->isUInt()) {
            const uint32_t v = found->asUInt();
            std::memcpy(bytes, &v, sizeof v);
        } else {
            FLUMEN_LOG(reader.level, "[%p], config %d (%s) is not of its type\n", reader.owner, row.id, row.name);
            continue;
        }
        if (check(reader, row, bytes, -1) == Verdict::stored) {
            store(row, settings, bytes);
        }
    }
}

} // namespace Ostrel::Flumen::SettingRows
