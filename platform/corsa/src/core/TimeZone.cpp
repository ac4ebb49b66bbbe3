/*
 * Looks up a fixed UTC offset by table index; an index outside the table gives -1 and leaves zone
 * untouched.
 */
#include "Corsa/TimeZone.h"

namespace Corsa {

namespace {

struct ZoneOffset {
    int hours;
    int minutes; // same sign as hours
};

// Callers select by position, so moving an entry changes what an index means.
constexpr ZoneOffset zoneTable[] = {
    {0, 0},   {1, 0},   {2, 0},   {3, 0},   {3, 30},  {4, 0},   {4, 30},  {5, 0},   {5, 30},
    {5, 45},  {6, 0},   {6, 30},  {7, 0},   {8, 0},   {9, 0},   {9, 30},  {10, 0},  {11, 0},
    {12, 0},  {13, 0},  {-1, 0},  {-2, 0},  {-3, 0},  {-3, -30}, {-4, 0}, {-5, 0},  {-6, 0},
    {-7, 0},  {-8, 0},  {-9, 0},  {-10, 0}, {-11, 0}, {-12, 0},
};
constexpr int zoneCount = static_cast<int>(sizeof(zoneTable) / sizeof(zoneTable[0]));
static_assert(zoneCount == 33);

} // namespace

int get_timeZone(int index, TimeZone& zone)
{
    if (index < 0 || index >= zoneCount)
        return -1;
    const ZoneOffset& z = zoneTable[index];
    zone = TimeZone{};
    zone.index = index;
    zone.hours = z.hours;
    zone.minutes = z.minutes;
    // Both parts carry the sign: index 23, {-3, -30}, gives -10800 - 1800 = -12600.
    zone.offsetSeconds = z.hours * 3600 + z.minutes * 60;
    zone.dst = 0;
    return 0;
}

} // namespace Corsa
