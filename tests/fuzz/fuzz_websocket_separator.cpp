// The WebSocket separator over what a client may send after the upgrade:
// masked frames of RTSP text and '$' packets, in two-byte and four-byte '$'
// mode, with the mode switched part-way as a session does when a transport
// asks for the private packing.
#include "FuzzDrive.h"
#include "Rtsp/Server/WebSocket/WebSocketSeparator.h"

using namespace Ostrel::Flumen;

namespace {

struct ControlSink {
    size_t bytes = 0;
    void onControl(int, const uint8_t* payload, int length)
    {
        for (int i = 0; i < length; ++i)
            bytes += payload[i];
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    return 0;
}

// data[0]: read size; data[1]: bit 0 four-byte mode, bit 1 switch mode
// half-way, bit 2 a small packet limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t step = size_t(data[0]) * 16 + 1;
    const uint8_t flags = data[1];
    data += 2;
    size -= 2;
    ControlSink sink;
    CRtspOxWebSocketSeparator sep(flags & 1);
    sep.setControlProc(CWebSocketSeparator::ControlProc(&ControlSink::onControl, &sink));
    if (flags & 4)
        sep.setMaxPacketSize(300);
    size_t first = flags & 2 ? size / 2 : size;
    if (FuzzDrive::drive(sep, data, first, step) && first < size) {
        sep.setFourByteMode(!(flags & 1));
        FuzzDrive::drive(sep, data + first, size - first, step);
    }
    return 0;
}
