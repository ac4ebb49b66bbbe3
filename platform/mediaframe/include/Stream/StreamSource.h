#pragma once

#include "Component/IUnknown.h"
#include "Fundus/Error.h"
#include "Fundus/Function.h"
#include "Fundus/Time.h"
#include "Stream/MediaFrame.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Stream {

// A host reader of media (live channel, recording, talk stream), found as the
// component "StreamSource". After start the host calls the frame procedure
// once per packet from its own thread, with an empty packet when it has
// nothing more to give; stop with the same procedure ends the delivery.
//
// Operations are declared in their fixed slot order (after the five of
// Component::IUnknown). Operations a reader does not offer leave
// Fundus::errReserved as the last error and answer false.
class IStreamSource : public Component::IUnknown {
public:
    using FrameProc = Fundus::TFunction1<void, const CMediaFrame&>;

    class IFactory;

    virtual bool start(FrameProc proc) { return reserved(); }                         // 5
    virtual bool stop(FrameProc proc) { return reserved(); }                          // 6
    virtual bool pause() { return reserved(); }                                       // 7
    virtual bool resume() { return reserved(); }                                      // 8
    virtual bool setSpeed(float speed) { return reserved(); }                         // 9
    // Where seek counts pos from.
    enum SeekOrigin : int { seekFromStart = 0, seekFromEnd = 2 };
    virtual bool seek(uint32_t pos, int origin) { return reserved(); }                // 10
    virtual bool seekByTime(const Fundus::CTime& time) { return reserved(); }         // 11
    virtual bool stepFrame(uint32_t count, bool forward) { return reserved(); }       // 12
    // Time of the current reading position.
    virtual bool getTime(Fundus::CTime& time) { return reserved(); }                  // 13
    virtual bool getSpeed(float& speed) { return reserved(); }                        // 14
    // Code of the last failure (errKeyServiceDown: the key service is down).
    virtual bool getError(int& code) { return reserved(); }                           // 15
    virtual bool setOptions(const Json::Value& options) { return reserved(); }        // 16
    virtual bool seekBySeconds(int seconds, int flag) { return reserved(); }          // 17
    virtual bool setRange(const Fundus::CTime& start, const Fundus::CTime& end) { return reserved(); } // 18
    virtual bool rev_slot19() { return reserved(); }                                  // 19
    // What getPacketType says of the packet just delivered.
    enum PacketType : int {
        packetOrdinary = 0,
        packetLast = 1, // the last packet of the playback
        packetEnd = 2,  // the end, with an empty packet
    };
    virtual bool getPacketType(int& type) { return reserved(); }                      // 20
    virtual bool getEncodeFormat(Json::Value& format) { return reserved(); }          // 21
    virtual bool newPlay() { return reserved(); }                                     // 22
    virtual bool rev_slot23() { return reserved(); }                                  // 23
    virtual bool setIFrame() { return reserved(); }                                   // 24
    virtual bool rev_slot25() { return reserved(); }
    virtual bool rev_slot26() { return reserved(); }
    virtual bool rev_slot27() { return reserved(); }
    virtual bool rev_slot28() { return reserved(); }
    virtual bool rev_slot29() { return reserved(); }
    virtual bool rev_slot30() { return reserved(); }
    virtual bool rev_slot31() { return reserved(); }
    virtual bool setScale(float scale) { return reserved(); }                         // 32
    virtual bool rev_slot33() { return reserved(); }                                  // 33
    virtual bool seekByTimeEx(uint64_t utcSeconds) { return reserved(); }             // 34
    virtual bool getTimeEx(uint64_t& utcSeconds) { return reserved(); }               // 35
    virtual bool limitEx(uint64_t startUtc, uint64_t endUtc) { return reserved(); }   // 36
    virtual bool rev_func4() { return reserved(); }
    virtual bool rev_func3() { return reserved(); }
    virtual bool rev_func2() { return reserved(); }
    virtual bool rev_func1() { return reserved(); }

    // Names other callers know the same slots by.
    bool seekByPos(int pos, int origin) { return seek(static_cast<uint32_t>(pos), origin); }
    bool getCurrentTime(Fundus::CTime& time) { return getTime(time); }
    bool getErrorCode(int& code) { return getError(code); }

    static constexpr int errKeyServiceDown = 0x100c0008;

protected:
    static bool reserved()
    {
        Fundus::setLastError(Fundus::errReserved);
        return false;
    }
};

// Factory of host readers, registered under "StreamSource"; the class id
// picks the reader kind ("Local.MediaRealStream", "Local.MediaFileStream").
// Slots 2, 3 and 6-8 answer none.
class IStreamSource::IFactory : public Component::IFactoryUnknown {
public:
    static const char* iid() { return "StreamSource"; }

    using Component::IFactoryUnknown::create;
    Component::IUnknown* create() override { return nullptr; }                                  // 2
    virtual Component::IUnknown* rev_create3() { return nullptr; }                              // 3
    // From a description (talk stream); protocol "Ostrel" or empty.
    virtual Component::IUnknown* create(const Json::Value& desc, const std::string& protocol) { return nullptr; } // 4
    // A recording by file name.
    virtual Component::IUnknown* create(const std::string& file, const std::string& protocol) { return nullptr; } // 5
    virtual Component::IUnknown* rev_create6() { return nullptr; }                              // 6
    virtual Component::IUnknown* rev_create7() { return nullptr; }                              // 7
    virtual Component::IUnknown* rev_create8() { return nullptr; }                              // 8
    // The shared reader of a channel's stream; rule = protocol or URL rule.
    virtual Component::IUnknown* instance(uint32_t channel, int stream, const std::string& rule) { return nullptr; } // 9
};

} // namespace Stream
