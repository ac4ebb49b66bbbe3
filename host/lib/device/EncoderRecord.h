#pragma once

#include "device/HostFrame.h"

#include <Memory/Packet.h>

#include <cstddef>

namespace Host {

// The encoder's packet record of a frame (kind, whole-frame marks, frame
// type, sequence, channel, length, time stamps), carried as the packet's
// extra data: what every user of an encoder's frames reads.
size_t encoderRecordSize();
// Writes it into packet, whose extra data must have encoderRecordSize()
// bytes; false when it has not.
bool writeEncoderRecord(const HostFrame& frame, Memory::CPacket& packet);

} // namespace Host
