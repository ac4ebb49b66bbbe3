#pragma once

// The device's stream types as the configuration tables name them (ids
// 0..5; the table has room for ten). The multicast tables name their stream
// members after these.
namespace Ostrel::Flumen::ConfigStreamTypes {

inline constexpr int tableSize = 10;
inline constexpr const char* names[tableSize] = {"Main", "Extra1", "Extra2", "Extra3", "Snapshot", "Extra4",
                                                 "", "", "", ""};
inline constexpr int snapshot = 4;

// Device stream type to the stream subtype that the encoders are asked for:
// 1..4 unchanged, 5 (Extra4) becomes 7. -1 for anything else.
inline int toSubtype(int deviceType)
{
    if (deviceType >= 1 && deviceType <= 4) {
        return deviceType;
    }
    return deviceType == 5 ? 7 : -1;
}

} // namespace Ostrel::Flumen::ConfigStreamTypes
