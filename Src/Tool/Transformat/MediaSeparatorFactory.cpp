#include "MediaSeparatorFactory.h"

#include "Corsa/Separator/RtspSeparator.h"
#include "FlumenLog.h"
#include "JT/JTMediaCheck.h"
#include "JT/RtpJTSeparator.h"
#include "TcpSeparator.h"
#include "Util/RtpOverPsSeparator.h"

#include <new>

namespace Ostrel::Flumen {

Corsa::IStreamSeparator* CMediaSeparatorFactory::createSeparator(int srcType)
{
    switch (srcType) {
    case RelayFormat::jtt1078:
        FLUMEN_LOG(logInfo, "create separator, srcType: %d\n", srcType);
        return new (std::nothrow) CRtpJTSeparator();
    case RelayFormat::unframed:
        FLUMEN_LOG(logInfo, "create CTcpSeparator, srcType: %d\n", srcType);
        return new (std::nothrow) CTcpSeparator();
    case RelayFormat::interleavedRtp:
        return new (std::nothrow) Corsa::CRtspSeparator();
    case RelayFormat::lengthPrefixedRtp:
        FLUMEN_LOG(logInfo, "create CRtpOverPsSeparator, srcType: %d\n", srcType);
        return new (std::nothrow) CRtpOverPsSeparator();
    default:
        FLUMEN_LOG(logError, "Unknow srcType: %d\n", srcType);
        return nullptr;
    }
}

IMediaCheck* CMediaCheckFactory::createMediaCheck(int srcType)
{
    if (srcType == RelayFormat::jtt1078) {
        FLUMEN_LOG(logInfo, "create mediacheck, srcType: %d\n", srcType);
        return new (std::nothrow) CJTMediaCheck();
    }
    FLUMEN_LOG(logError, "Unknow srcType: %d\n", srcType);
    return nullptr;
}

} // namespace Ostrel::Flumen
