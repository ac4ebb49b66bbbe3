// The HTTP message parser over arbitrary text, then every field read back.
#include "Corsa/PrintLog.h"
#include "Http/Protocol/HttpMsgParser.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A level one above error drops error lines too, so malformed inputs do not flood the output.
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ostrel::Flumen::CHttpMsgParser parser;
    // The result is ignored on purpose: the getters below must also cope with what a rejected
    // message leaves behind. Passing the size keeps zero bytes inside the text.
    parser.parse(std::string(reinterpret_cast<const char*>(data), size));
    static const char* const names[] = {
        "Method", "Uri", "Http-Version", "Host", "User-Agent", "Content-Length", "Private-Length", "Connection",
        "Transfer-Encoding", "Content-Type", "boundary", "type", "start-info", "multipart/related", "Status",
        "Status-Text", "WWW-Authenticate", "WWW-Authenticate-Digest", "Sec-WebSocket-Key", "Accept-Sdp", "Content-ID",
    };
    std::string value;
    size_t sum = 0;
    for (const char* name : names) {
        parser.getField(name, value);
        sum += value.size();
    }
    std::map<std::string, std::string> all;
    parser.getAllFields(all);
    std::list<std::string> challenges;
    parser.getAuthenticateList("WWW-Authenticate", challenges);
    sum += all.size() + challenges.size() + parser.getStatusCode();
    // The empty asm takes sum as an input, so the optimizer has to compute it and cannot discard
    // the reads that feed it.
    asm volatile("" : : "r"(sum));
    return 0;
}
