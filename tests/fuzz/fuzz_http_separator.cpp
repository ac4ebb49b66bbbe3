// CHttpSeparator (also the one that lets its buffer go when idle) and
// CHlsSeparator over arbitrary bytes: the first byte picks the separator
// and the read size.
#include "Corsa/PrintLog.h"
#include "Http/Protocol/HlsSeparator.h"
#include "Http/Protocol/HttpSeparator.h"
#include "fuzz_http_drive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = 1 + (data[0] & 0x3F) * 37;
    if (data[0] & 0x80) {
        Ostrel::Flumen::CHlsSeparator sep;
        FuzzHttp::drive(sep, data + 1, size - 1, step);
    } else {
        Ostrel::Flumen::CHttpSeparator sep((data[0] & 0x40) != 0);
        FuzzHttp::drive(sep, data + 1, size - 1, step);
    }
    return 0;
}
