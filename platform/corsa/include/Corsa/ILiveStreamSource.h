#pragma once

#include "Corsa/Reserved.h"
#include "Corsa/StreamSourceProcs.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Corsa {

class IFanOut;

// A live media source driven by a media session. Order of calls: init ->
// setOption -> enableOneMedia -> (SDP event 0 or 12) -> start; no frames
// after stop; destroy stops and deletes.
//
// Operations are declared in their fixed slot order; ones a source does not
// override leave Fundus::errReserved and answer -1 / false.
class ILiveStreamSource {
public:
    virtual ~ILiveStreamSource() = default;
    virtual int init(SourceEventProc eventProc) { return Detail::reservedInt(); }
    virtual int start(SourceFrameProc frameProc) { return Detail::reservedInt(); }
    virtual int stop() { return Detail::reservedInt(); }
    virtual int setIFrame() { return Detail::reservedInt(); }
    // Unnamed query; sources answer 0.
    virtual int rev_query() { return 0; }
    virtual int getSSRC(uint32_t* ssrc, int& count) { return Detail::reservedInt(); }
    virtual int enableOneMedia(int mediaIndex) { return Detail::reservedInt(); }
    virtual int disableOneMedia(int mediaIndex) { return Detail::reservedInt(); }
    virtual void destroy()
    {
        stop();
        delete this;
    }
    // Option numbers of setOption.
    enum Option : int {
        optionSegmentDuration = 1, // int seconds: how far apart the segment-start marks are
        optionHostValue = 3,       // the private HTTP live source hands the value to its host stream
    };
    virtual int setOption(int option, const void* value, uint32_t len) { return Detail::reservedInt(); }
    virtual int getErrinfo(std::string& text, void* context) { return Detail::reservedInt(); }
    virtual int resume() { return Detail::reservedInt(); }
    virtual int getExt(int kind, const void* request, void* answer, int& len) { return Detail::reservedInt(); }
    virtual bool putFrame(int mediaIndex, CMediaFrame& frame, void* context) { return Detail::reservedBool(); }
    virtual int streamControl(const Json::Value& control) { return Detail::reservedInt(); }
    // The session takes this source's frames through the fan-out from now
    // on (see Corsa/Session/FanOut.h): 0, the source passes it none of its
    // frames itself; -1, the source cannot (the session goes on as before).
    virtual int joinFanOut(const std::shared_ptr<IFanOut>& fanOut) { return -1; }
    // The session's frames take the source's own path again.
    virtual void leaveFanOut(const IFanOut* fanOut) {}
    FUNDUS_RESERVED_SLOTS(4)
};

} // namespace Corsa
