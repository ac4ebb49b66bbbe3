// The HTTP talkback wire: the separator over a connection's bytes (text
// messages and '$' audio packets), and the answer and message readers over
// each text it cut.
#include "FuzzDrive.h"
#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackStreamSeparator.h"

#include <list>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t step = 0;
    if (!FuzzDrive::takeStep(data, size, step))
        return 0;
    {
        CHttpTalkbackStreamSeparator sep;
        FuzzDrive::drive(sep, data, size, step);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    CHttpTalkBackParser parser;
    uint32_t status = 0;
    std::list<std::string> challenges;
    if (parser.parseResponse(text, &status, challenges)) {
        std::string answer;
        parser.getResponse(int(status), answer, nullptr);
    }
    int isRequest = 0;
    parser.checkMessage(text, isRequest);
    return 0;
}
