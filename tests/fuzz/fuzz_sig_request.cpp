// The WebRTC signalling request framer and stream-URL reader over what a
// browser's connection may carry: requests in reads of any size, one after
// another, with their "streamurl" values.
#include "WebRtc/Server/Signalling/SigHttpRequest.h"
#include "WebRtc/Server/Signalling/SigStreamUrl.h"
#include "FuzzDrive.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDrive::quietLogs();
    if (size < 1) return 0;
    const size_t step = 1 + data[0] % 97;
    CSigRequestFramer framer(4096);
    size_t sum = 0;
    for (size_t at = 1; at < size; at += step) {
        int r = framer.feed(reinterpret_cast<const char*>(data) + at, std::min(step, size - at));
        while (r == SigFrameResult::complete) {
            const SigHttpRequest& q = framer.request();
            sum += q.body.size() + q.path.size() + q.authorization.size();
            SigStreamUrl url;
            parseSigStreamUrl(q.body, {"127.0.0.1"}, url);
            sum += url.streamUrl.size() + static_cast<size_t>(channelOfStreamUrl(q.body) + 1);
            r = framer.next();
        }
        if (r < 0) break;
    }
    return sum == static_cast<size_t>(-1);
}
