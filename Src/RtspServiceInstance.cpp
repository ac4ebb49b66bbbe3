// The process's RTSP service, built on first use and kept to process exit
// (the listener it holds is retired by the reactor, not by a destructor run
// at an unknown point of the exit sequence).
#include "RtspService.h"
#include "Rtsp/Server/RtspServiceLoader.h"

namespace Ostrel::Flumen {

CRtspServiceLoader& rtspServiceLoader()
{
    static CRtspServiceLoader* service = new CRtspServiceLoader();
    return *service;
}

IRtspService& rtspService() { return rtspServiceLoader(); }

} // namespace Ostrel::Flumen
