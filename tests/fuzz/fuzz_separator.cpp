// Drives the RTSP and private-frame separators over arbitrary bytes the way
// the transport channel does, with read sizes taken from the input.
#include "Corsa/Separator/OXSeparator.h"
#include "Corsa/Separator/RtspSeparator.h"
#include "FuzzDrive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t step = size_t(data[0]) * 8 + 1;
    const bool charMap = data[1] & 1;
    {
        Corsa::CRtspSeparator sep;
        sep.setCharMap(charMap);
        if (data[1] & 2)
            sep.setMemSize(512);
        FuzzDrive::drive(sep, data + 2, size - 2, step);
    }
    {
        Corsa::COXSeparator sep;
        sep.setMaxFrameSize(1 << 16);
        if (data[1] & 2)
            sep.setMemSize(512);
        FuzzDrive::drive(sep, data + 2, size - 2, step);
    }
    return 0;
}
