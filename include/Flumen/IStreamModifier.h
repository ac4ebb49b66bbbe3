#pragma once

#include "Component/IUnknown.h"
#include "Fundus/Reserved.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"

#include <string>

namespace Corsa {
class CSdpParser;
}

namespace Ostrel::Flumen {

// Encrypts the private frames of one stream before they leave, or decrypts
// received ones (component "IStreamModifier", one class id per scheme:
// "Local.MikeyEncrypt", "Local.ZLVEncrypt", "Local.OXEncrypt3",
// "Local.OXEncrypt4"; hosts may add their own).
//
// Order of calls: one init; initSdp while the stream's SDP is built and
// getSsrc when the session fixes its SSRCs; per frame encode (sender) or
// checkKey on the first frame and decode (receiver); stop when the stream
// ends. A false encode or decode always leaves an empty output frame; a true
// one the frame to use (the input itself when the scheme leaves it plain).
// Used from its owner's threads, one call at a time.
class FLUMEN_API IStreamModifier : public Component::IUnknown {
public:
    enum EventType : int {
        eventConfigChanged = 0,  // the service's record of this scheme changed (data null)
    };
    using EventProc = Fundus::TFunction2<void, EventType, void*>;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // A new instance for a stream; text is the stream's content text.
        virtual Component::IUnknown* create(const std::string& text) = 0;
    };

    IStreamModifier() = default;
    IStreamModifier(const IStreamModifier&) = default;
    IStreamModifier& operator=(const IStreamModifier&) = default;

    // Configure from a record of the scheme (exact size required).
    virtual bool init(void* config, int length);
    // Configure from the RTSP service's record of the scheme; proc hears of its changes.
    virtual bool init(EventProc proc);
    virtual bool initSdp(Corsa::CSdpParser& sdp);
    // ssrc holds count values; count in: room, out: values written.
    virtual bool getSsrc(unsigned int* ssrc, int& count);
    virtual bool encode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out);
    virtual bool decode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out);
    virtual bool stop();
    // 0 the frame's key information matches, negative a mismatch, 1 nothing to check.
    virtual int checkKey(int mediaIndex, const Corsa::CMediaFrame& frame);
    virtual bool getError(bool decodeSide, std::string& text);
    virtual bool getEncryptFlag(bool& encrypted);
    FUNDUS_RESERVED_SLOTS(4)
};

} // namespace Ostrel::Flumen

// Start-up functions registering the schemes' factories under "IStreamModifier"
// (once each, however often called). The first is also part of
// initFlumenComponentLibrary.
FLUMEN_API void initFlumenOXEncryptComponent();   // "Local.MikeyEncrypt"
FLUMEN_API void initFlumenZLVEncryptComponent();  // "Local.ZLVEncrypt"
FLUMEN_API void initFlumenOXEncrypt3Component();  // "Local.OXEncrypt3"
FLUMEN_API void initFlumenOXEncrypt4Component();  // "Local.OXEncrypt4"
