#pragma once
// The host's media behind the private HTTP server's sources:
//  - IHttpLiveStream ("Flumen::HttpLiveStream"): a channel's live stream;
//  - IHttpVodStream ("Flumen::HttpVodStream"): a recording.
// Each is made for the source's content text (its source id / URL). The
// library only calls them; frames arrive on the host's threads.

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/SdpMaker.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"
#include "Fundus/Time.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// (track id, frame); an invalid frame is a state report.
using HttpOxFrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;
// (success, SDP text) of an asynchronous description.
using HttpOxSdpProc = Fundus::TFunction2<void, bool, const char*>;
// (event, details): 28 countdown ("LiveOverCountdownTime"), 35 disconnect ("errstring").
using HttpOxEventProc = Fundus::TFunction2<void, int, const Json::Value&>;

// Events the host reports through IHttpLiveStream::setEventProc.
namespace HttpOxLiveEvent {
inline constexpr int countdown = 28;
inline constexpr int disconnect = 35;
} // namespace HttpOxLiveEvent

class FLUMEN_API IHttpLiveStream : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        virtual IHttpLiveStream* create(const std::string& content) = 0;
    };

    ~IHttpLiveStream() override;

    virtual bool start(const HttpOxFrameProc& proc) = 0;
    // Returns once proc is no longer running.
    virtual int stop(const HttpOxFrameProc& proc) = 0;
    virtual bool setIFrame() = 0;
    virtual void getTalkAudioEncode(AudioEncodeInfo& audio) = 0;
    // True: the description comes later through proc and getMediaEncode is not asked.
    virtual bool initAsynSdp(const HttpOxSdpProc& proc) = 0;
    virtual bool getMediaEncode(VideoEncodeInfo& video, AudioEncodeInfo& audio) = 0;
    virtual void enableOneMedia(int mediaIndex, int reserved) = 0;
    virtual void disableOneMedia(int mediaIndex, void* reserved) = 0;
    // False: broken; true with state != 0: over; true with 0: a countdown runs.
    virtual bool getStreamState(int& state) = 0;
    virtual void getStreamInfo(int kind, Json::Value& info) = 0;
    virtual bool resume() = 0;
    virtual void getTraceInfo(std::string& text) = 0;
    virtual void getTalkVideoEncode(VideoEncodeInfo& video) = 0;
    virtual void setEventProc(const HttpOxEventProc& proc) = 0;
    virtual int streamControl(const Json::Value& control) = 0;
    // Option ids of setOption; the values are the host's.
    enum Option : int {
        optSourceValue = 1, // what the library's live source takes as its option optionHostValue
    };
    virtual int setOption(int option, const void* value, unsigned int length) = 0;

    FUNDUS_RESERVED_SLOTS(16)
};

// Why a VOD source's stream ended: the "invalidPacketReason" of its
// getStreamInfo report.
namespace VodEndReason {
inline constexpr int playCompleted = 0;
inline constexpr int overCountdown = 1;
inline constexpr int invalidPacket = 2; // also when the report gives none
} // namespace VodEndReason

class FLUMEN_API IHttpVodStream : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        virtual IHttpVodStream* create(const std::string& content) = 0;
    };

    ~IHttpVodStream() override;

    virtual bool start(const HttpOxFrameProc& proc) = 0;
    virtual int stop(const HttpOxFrameProc& proc) = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual bool setSpeed(float speed) = 0;
    virtual bool getTime(Fundus::CTime& time) = 0;
    virtual bool seekByTime(const Fundus::CTime& time) = 0;
    virtual bool getFileRange(Fundus::CTime& begin, Fundus::CTime& end) = 0;
    // For an end-of-data report without details: true ended, false broken.
    virtual bool isPlayCompleted() = 0;
    virtual bool initAsynSdp(const HttpOxSdpProc& proc) = 0;
    virtual bool getMediaEncode(VideoEncodeInfo& video, AudioEncodeInfo& audio) = 0;
    // which 0: scale supported (1 byte); 1: host-defined.
    virtual int getOption(int which, void* value, int length) = 0;
    virtual bool setScale(float scale, int reserved) = 0;
    // True: info describes an end-of-data report ("invalidPacketReason", a
    // VodEndReason; "vodOverCountdownTime").
    virtual bool getStreamInfo(Json::Value& info) = 0;
    virtual int getFileSize(uint64_t& size) = 0;
    virtual bool update(const std::string& url) = 0;
    virtual bool getFrameByTime(const std::string& url, uint64_t time, unsigned int count, bool key, void* out) = 0;
    virtual int clearFrameState() = 0;
    virtual int setOperId(unsigned int id) = 0;

    FUNDUS_RESERVED_SLOTS(16)
};

} // namespace Ostrel::Flumen
