#include "components/MediaInputs.h"

#include "device/Device.h"

namespace Host {

namespace {

// The fourth extra stream: its device stream type, its RTSP subtype and its
// place in the channel's list of streams (after main and extra 1..3).
constexpr int typeFourthExtra = 5;
constexpr int subtypeFourthExtra = 7;
constexpr int fourthExtraIndex = 4;

// Device stream types (0 main, 1..3 extra, typeFourthExtra) to the
// position in the channel's list of streams.
int streamIndexOfType(int type)
{
    if (type >= 0 && type <= 3) {
        return type;
    }
    return type == typeFourthExtra ? fourthExtraIndex : -1;
}

// Audio encoders are asked by the RTSP subtype (subtypeFourthExtra for the
// fourth extra).
int streamIndexOfSubtype(int subtype)
{
    if (subtype >= 0 && subtype <= 3) {
        return subtype;
    }
    return subtype == subtypeFourthExtra ? fourthExtraIndex : -1;
}

} // namespace

int CDeviceInputs::videoInputCount() const { return m_device.channelCount(); }

int CDeviceInputs::audioInputCount() const
{
    int count = 0;
    for (int c = 0; c < m_device.channelCount(); ++c) {
        CChannel* channel = m_device.channel(c);
        if (channel && channel->stream(0) && channel->stream(0)->info().hasAudio) {
            ++count;
        }
    }
    return count;
}

CLiveStream* CDeviceInputs::videoStream(int channel, int stream) const
{
    CChannel* ch = m_device.channel(channel);
    const int index = streamIndexOfType(stream);
    CLiveStream* live = ch && index >= 0 ? ch->stream(index) : nullptr;
    return live && live->info().hasVideo ? live : nullptr;
}

CLiveStream* CDeviceInputs::audioStream(int channel, int streamType) const
{
    CChannel* ch = m_device.channel(channel);
    const int index = streamIndexOfSubtype(streamType);
    CLiveStream* live = ch && index >= 0 ? ch->stream(index) : nullptr;
    return live && live->info().hasAudio ? live : nullptr;
}

} // namespace Host
