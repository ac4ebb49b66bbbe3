// A JT/T 1078 link over arbitrary bytes: the separator cuts packets, the
// media check takes the logical channel of the first byte, and packets of
// that channel go through the JT/T 1078 receiving converter.
#include "Component/Component.h"
#include "Corsa/IStreamParseCreater.h"
#include "Corsa/PrintLog.h"
#include "Tool/Transformat/JT/JTMediaCheck.h"
#include "Tool/Transformat/JT/RtpJTSeparator.h"
#include "fuzz_http_drive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Corsa::CPrintLog::setLevel(Corsa::logError + 1);
    Corsa::initCorsaParseCreaterComponent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    Ostrel::Flumen::JTPackConfig jt;
    jt.logicChannel = data[0];
    Ostrel::Flumen::CJTMediaCheck check;
    check.init(&jt, sizeof jt);
    auto creater = Component::createComponentObject<Corsa::IStreamParseCreater>(nullptr, Component::ClassID::local);
    Corsa::ITransformat* converter = creater ? creater->createTransformat(16, 0) : nullptr;
    if (!converter) return 0;
    Corsa::TransformatParameterEx param;
    param.type = 5;
    converter->setParameter(&param);
    Ostrel::Flumen::CRtpJTSeparator sep;
    const size_t step = 1 + data[1] * 11;
    FuzzHttp::drive(sep, data + 2, size - 2, step, [&](Corsa::IStreamSeparator::SeparatorFrame& f) {
        if (!f.frame.valid() || !check.Check(f.tag)) return;
        Corsa::CMediaFrame packet = f.frame;
        if (converter->putPacket(0, packet) != 1) return;
        Corsa::CMediaFrame out;
        for (int i = 0; i < 64 && converter->getPacket(0, out) == 0; ++i) {}
    });
    converter->destroy();
    return 0;
}
