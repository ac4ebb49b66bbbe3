#pragma once

#include "device/HostFrame.h"

#include <Memory/Packet.h>

namespace Host {

// The packet an encoder hands its users: the frame's bytes with the
// encoder's packet record (kind, whole-frame marks, frame type, sequence,
// channel, length, time stamps) as extra data. A packet that already has a
// record is handed on as it is.
Memory::CPacket makeEncoderPacket(const HostFrame& frame);

} // namespace Host
