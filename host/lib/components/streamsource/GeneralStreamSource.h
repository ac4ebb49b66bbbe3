#pragma once

#include "Component/Component.h"
#include "Stream/StreamSource.h"

#include <string>

namespace Host {

// The live stream of a remote device of protocol type "General": any RTSP
// server or camera, named by the URL of its "RemoteDevice" entry
// ("MainStreamUrl" for stream 0, "ExtraStreamUrl" for the others). The
// library's RTSP client pulls it ("Rtsp.MediaRealStream", one pull per URL
// and account however many ask); this object hands its calls on.
class CGeneralStreamSource : public Stream::IStreamSource {
public:
    explicit CGeneralStreamSource(Component::TComPtr<Stream::IStreamSource> pulled) : m_pulled(std::move(pulled)) {}

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    bool start(FrameProc proc) override { return m_pulled->start(proc); }
    bool stop(FrameProc proc) override { return m_pulled->stop(proc); }
    bool getError(int& code) override { return m_pulled->getError(code); }
    bool setOptions(const Json::Value& options) override { return m_pulled->setOptions(options); }
    bool getPacketType(int& type) override { return m_pulled->getPacketType(type); }
    bool getEncodeFormat(Json::Value& format) override { return m_pulled->getEncodeFormat(format); }
    bool setIFrame() override { return m_pulled->setIFrame(); }

private:
    Component::TComPtr<Stream::IStreamSource> m_pulled;
};

// "StreamSource" factory of class id "General.MediaRealStream". The remote
// device's record (address, account, stream URL) comes with the look-up;
// instance answers null when it names no rtsp:// or rtsps:// URL or the
// library's RTSP sources are not registered.
class CGeneralStreamSourceFactory : public Stream::IStreamSource::IFactory {
public:
    const char* getClassID() override { return "General.MediaRealStream"; }
    using Stream::IStreamSource::IFactory::create;
    Component::IUnknown* instance(uint32_t channel, int stream, const std::string& rule) override;
};

// Whether a "MainStreamUrl" / "ExtraStreamUrl" is one the RTSP client pulls.
bool isPullableStreamUrl(const std::string& url);

} // namespace Host
