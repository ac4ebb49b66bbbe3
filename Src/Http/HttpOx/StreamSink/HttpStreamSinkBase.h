#pragma once

#include "Component/ComPtr.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/HttpOxHostInterfaces.h"
#include "Flumen/IStreamSink.h"
#include "Flumen/SdpMaker.h"
#include "StreamSource/StreamModifierHelper.h"

#include <string>

namespace Ostrel::Flumen {

// The receiving end of a private HTTP client's talk or pushed media: hands
// every frame to the host's "Flumen::HttpStreamSink" for the stream's source
// id, decrypted with the live source's modifier when the source id asks for
// encryption (unless the host sink wants the frames as they came).
class FLUMEN_INTERNAL CHttpStreamSinkBase : public IStreamSink {
public:
    static constexpr int talkAudio = SdpTrack::backChannel;
    static constexpr int talkVideo = SdpTrack::talkVideo;

    static IStreamSink* create(const char* sourceId);

    int init(Corsa::SourceEventProc proc) override;
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override;
    int rev_query() override { return 0; }
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    void setOption(int option, const void* value, unsigned int length) override;
    int getErrorCode(int& code) override;
    int enableOneMediaEx(int mediaIndex, bool end) override;
    int disableOneMediaEx(int mediaIndex, std::string& reason, bool end) override;
    int stop() override;

    static bool getValueFromUrl(const char* url, const char* key, std::string& value);
    bool needDecrypt() const { return m_needDecrypt; }
    bool hasHostSink() const { return !m_sinkPtr.empty(); }

private:
    explicit CHttpStreamSinkBase(const char* sourceId);
    ~CHttpStreamSinkBase() override;

    bool decryptFrame(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out);
    bool encrypted();

    StreamModifierPtr m_modifier;
    Component::TComPtr<IHttpStreamSink> m_sinkPtr;
    Corsa::SourceEventProc m_eventProc;
    bool m_needDecrypt = true;
    bool m_keyChecked = false;
    bool m_key_error = false;
    bool m_backAudio = false;
    bool m_backVideo = false;
};

} // namespace Ostrel::Flumen
