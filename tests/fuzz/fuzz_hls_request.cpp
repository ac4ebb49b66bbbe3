// What the HLS server reads from a client before any login: the request
// test on the first bytes, the request head, the segment number of the URL
// and the playlist's segment prefix made from the URL.
#include "Corsa/PrintLog.h"
#include "Http/Hls/Protocol/HlsIndexPublisher.h"
#include "Http/Hls/Segments/Segments.h"
#include "Http/Hls/Server/HlsSvrImpl.h"
#include "Http/Protocol/HttpMsgParser.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int verdict = Ostrel::Flumen::isHlsRequestText(text.data(), static_cast<int>(text.size()));
    if (verdict < -2 || verdict > 0) std::abort();
    Ostrel::Flumen::CHttpMsgParser parser;
    std::string uri = text;
    if (parser.parse(text) == 0) parser.getField("Uri", uri);
    int n = -1;
    if (Ostrel::Flumen::segmentNumberOf(uri, n) == 0 && n < 0) std::abort();
    static Ostrel::Flumen::CHlsIndexPublisher* publisher = [] {
        auto* p = new Ostrel::Flumen::CHlsIndexPublisher();
        p->setWindowSize(3);
        p->updatePlayList(Ostrel::Flumen::PlaylistEntry{0, 2000}, false);
        return p;
    }();
    std::string playlist;
    publisher->getM3u8Content(playlist, uri, 0, 0);
    return 0;
}
