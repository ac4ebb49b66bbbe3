#include "components/sources/EncoderPacket.h"

#include "device/EncoderRecord.h"

namespace Host {

Memory::CPacket makeEncoderPacket(const HostFrame& frame)
{
    const Memory::CPacket& in = frame.packet;
    if (!in.valid() || in.getExtraSize() >= encoderRecordSize())
        return in;
    Memory::CPacket out(in.size(), encoderRecordSize());
    if (!out.valid() || !out.append(in.getBuffer(), in.size()) || !writeEncoderRecord(frame, out))
        return in;
    return out;
}

} // namespace Host
