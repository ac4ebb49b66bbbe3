// The private-HTTP URL parser of both dialects, and the builder's path
// reader, over arbitrary text; the first byte picks the dialect.
#include "Corsa/PrintLog.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpUrlParser.h"
#include "Util/SafeFileName.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
    Ostrel::Flumen::CHttpUrlParser parser(data[0] & 1);
    if (parser.parseUrl(url.c_str()) == 0) {
        const std::string& path = parser.m_urlInfo.vod.filePath;
        // A file path that got through is one the recordings may open.
        if (!path.empty() && !Ostrel::Flumen::isSafeFileName(path))
            std::abort();
    }
    Ostrel::Flumen::CHttpHelper helper;
    std::string content;
    helper.getContentFromUrl(url, content);
    return 0;
}
