// CHttpOxSeparator and CHttpRtpSeparator over arbitrary bytes: the first
// byte picks the separator, its separate size and the read size.
#include "Corsa/PrintLog.h"
#include "Flumen/IMessageModifier.h"
#include "Http/Protocol/HpvSeparator.h"
#include "Http/Protocol/HttpRtpSeparator.h"
#include "fuzz_http_drive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    initFlumenRtsvMsgEncryptComponent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = 1 + (data[0] & 0x3F) * 61;
    if (data[0] & 0x80) {
        Ostrel::Flumen::CHttpRtpSeparator sep;
        sep.setSeparateSize(data[0] & 0x40 ? 40 : 3);
        FuzzHttp::drive(sep, data + 1, size - 1, step);
    } else {
        Ostrel::Flumen::CHttpOxSeparator sep;
        FuzzHttp::drive(sep, data + 1, size - 1, step);
    }
    return 0;
}
