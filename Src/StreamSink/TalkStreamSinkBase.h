#pragma once

#include "Flumen/Export.h"
#include "Flumen/IStreamSink.h"
#include "StreamSource/StreamModifierHelper.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace Ostrel::Flumen {

// One audio format a talkback target accepts, as the back-channel SDP writes it.
struct DecDescribe {
    int payload = 0;
    std::string name;
    int frequency = 0;
};

// What the two talkback sinks share: the stream's modifier (to decrypt the
// back channel with the live stream's key), the form of the back-channel
// SDP (option 0: 1 one talk configuration, 2 all decoder configurations
// preferred codec first, 3 preferred codec last) and the SDP writing.
class FLUMEN_INTERNAL COnvifTalkStreamSinkBase : public IStreamSink {
public:
    // The sink for a stream's content text: remote when its "level" is above
    // 1, local otherwise; null when an encrypted stream has no live source.
    static IStreamSink* create(const char* content);
    static bool getValueFromUrl(const char* content, const char* key, std::string& value);

    ~COnvifTalkStreamSinkBase() override;
    int rev_query() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void setOption(int option, const void* value, unsigned int length) override;

    void setModifier(const StreamModifierPtr& modifier) { m_modifier = modifier; }
    uint32_t decDescribe() const { return m_decDescribe; }

    // Back-channel media from a talk configuration / all decoder configurations.
    void initSdpTalkConfig(const Json::Value& talkConfig, Corsa::CSdpParser& sdp);
    void initSdpDec(const Json::Value& configs, Corsa::CSdpParser& sdp, uint32_t form);
    // name, frequency and payload of one configuration; false leaves them unchanged.
    bool AudioJson2int(const Json::Value& config, std::string& name, int& frequency, int& payload);
    void AdjustDecDescribe(Corsa::CSdpParser& sdp, uint32_t form, std::vector<DecDescribe>& list);

protected:
    bool decryptFrame(int mediaIndex, Corsa::CMediaFrame& in, Corsa::CMediaFrame& out, std::string& error);
    // put's common part: the frame to hand on (decrypted when the stream is
    // encrypted); reports event 27 with a decode failure's text.
    Corsa::CMediaFrame prepareFrame(int mediaIndex, Corsa::CMediaFrame& frame, const Corsa::SourceEventProc& proc);
    // Index of the SDP's back-channel media, -1 when none.
    static int findBackChannelMedia(Corsa::CSdpParser& sdp);

    StreamModifierPtr m_modifier;
    bool m_keyChecked = false;
    bool m_keyError = false;
    uint32_t m_decDescribe = decSingle;
};

} // namespace Ostrel::Flumen
