// The relay separators over arbitrary bytes, each cut packet fed on to the
// receiving converter of its format: the first byte picks the format and
// the read size.
#include "Component/Component.h"
#include "Corsa/IStreamParseCreater.h"
#include "Corsa/PrintLog.h"
#include "Tool/Transformat/MediaSeparatorFactory.h"
#include "fuzz_http_drive.h"

#include <memory>

namespace {

const char* sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=f\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                  "a=rtpmap:96 H264/90000\r\na=control:trackID=0\r\nm=audio 0 RTP/AVP 8\r\n"
                  "a=rtpmap:8 PCMA/8000\r\na=control:trackID=1\r\n";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    Corsa::initCorsaParseCreaterComponent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const int formats[] = {2, 16, 18, 99};
    const int format = formats[data[0] & 3];
    const size_t step = 1 + (data[0] >> 2) * 53;
    std::unique_ptr<Corsa::IStreamSeparator> sep(Ostrel::Flumen::CMediaSeparatorFactory::createSeparator(format));
    if (!sep) return 0;
    auto creater = Component::createComponentObject<Corsa::IStreamParseCreater>(nullptr, Component::ClassID::local);
    Corsa::ITransformat* converter = creater ? creater->createTransformat(format, 0) : nullptr;
    if (converter) {
        Corsa::TransformatParameterEx param;
        param.text = sdp;
        param.type = 7;
        converter->setParameter(&param);
    }
    FuzzHttp::drive(*sep, data + 1, size - 1, step, [&](Corsa::IStreamSeparator::SeparatorFrame& f) {
        if (!converter || !f.frame.valid()) return;
        Corsa::CMediaFrame packet = f.frame;
        if (converter->putPacket(f.tag & 3, packet) != 1) return;
        Corsa::CMediaFrame out;
        for (int i = 0; i < 64 && converter->getPacket(0, out) == 0; ++i) {}
    });
    if (converter) converter->destroy();
    return 0;
}
