/*
 * Lets a session drive a stored recording through one set of virtual calls, whatever source stands
 * behind it. Control goes in through these calls, while events and frames come back through the
 * procedures handed to init and start. The class holds no data, so position, speed and options
 * live in the subclass. Apart from destroy, the defaults do no work, and a source supports just
 * what it overrides.
 */
#pragma once

#include "Corsa/RangeInfo.h"
#include "Corsa/Reserved.h"
#include "Corsa/StreamSourceProcs.h"
#include "Fundus/Time.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Corsa {

// A stored-media source (playback, download, HLS recording) driven by a
// media session. Order of calls as ILiveStreamSource; the download option
// (8) is set before init.
//
// Operations are declared in their fixed slot order; ones a source does not
// override leave Fundus::errReserved and answer -1 / false.
class IVodStreamSource {
public:
    // Option numbers of setOption / getOption.
    enum opiontype : int {
        optScaleWanted = 0,    // set: byte
        optOption1 = 1,
        optScaleSupported = 2, // get
        optOption3 = 3,        // get: 0 in download mode
        // The values are written out because 4 and 7 are not used: automatic numbering would make
        // this one 4.
        optOption5 = 5,
        optOption6 = 6,
        optDownload = 8,       // set before init: byte
    };

    virtual ~IVodStreamSource() = default;
    virtual int init(SourceEventProc eventProc) { return Detail::reservedInt(); }
    virtual int start(SourceFrameProc frameProc) { return Detail::reservedInt(); }
    virtual int stop() { return Detail::reservedInt(); }
    virtual int enableOneMedia(int mediaIndex) { return Detail::reservedInt(); }
    virtual int disableOneMedia(int mediaIndex) { return Detail::reservedInt(); }
    // Stopping here rather than in the destructor lets the call reach the subclass's stop while
    // the object is still whole. It runs even if start was not called or stop already was, so an
    // override must bear both. The object must come from new, and the pointer is dead afterwards.
    virtual void destroy()
    {
        stop();
        delete this;
    }
    virtual int getSSRC(uint32_t* ssrc, int& count) { return Detail::reservedInt(); }
    virtual int pause() { return Detail::reservedInt(); }
    virtual int resume() { return Detail::reservedInt(); }
    virtual int setSpeed(float speed) { return Detail::reservedInt(); }
    virtual int seekByTime(const Fundus::CTime& time) { return Detail::reservedInt(); }
    virtual int stepFrame(int count, bool forward) { return Detail::reservedInt(); }
    // The default answers -1 without writing to its reference argument, so check the result before
    // reading the time.
    virtual int getTime(Fundus::CTime& time) { return Detail::reservedInt(); }
    virtual int getSpeed(float& speed) { return Detail::reservedInt(); }
    // The argument types pick the overload. A subclass that overrides one hides the others from
    // calls made through its own type, unless it adds a using declaration.
    virtual int getFileRange(int64_t& start, int64_t& end) { return Detail::reservedInt(); }
    virtual int getFileRange(Fundus::CTime& begin, Fundus::CTime& end) { return Detail::reservedInt(); }
    virtual int getFileRange(uint64_t& size) { return Detail::reservedInt(); }
    virtual int limit(const int64_t& start, const int64_t& end) { return Detail::reservedInt(); }
    virtual int limit(const Fundus::CTime& start, const Fundus::CTime& end) { return Detail::reservedInt(); }
    // Unnamed operation; sources answer 0.
    virtual int rev_query() { return 0; }
    virtual int newPlay() { return Detail::reservedInt(); }
    virtual int getCurPos(int64_t& position) { return Detail::reservedInt(); }
    virtual int seekByByte(int64_t position) { return Detail::reservedInt(); }
    // No length comes with the value, so the option number alone settles how many bytes the source
    // may read there.
    virtual int setOption(opiontype option, void* value) { return Detail::reservedInt(); }
    virtual int seekByIndex(int index) { return Detail::reservedInt(); }
    // A client has sent segment `segment` completely.
    virtual int sendProc(int segment) { return Detail::reservedInt(); }
    // False is also the default's answer; only Fundus::errReserved tells an operation that is not
    // overridden from a real no.
    virtual bool checkSrcLimit() { return Detail::reservedBool(); }
    virtual int srcLimit(const Fundus::CTime& start, const Fundus::CTime& end, float speed) { return Detail::reservedInt(); }
    virtual int getPlayRange(Fundus::CTime& start, Fundus::CTime& end) { return Detail::reservedInt(); }
    virtual int getErrinfo(std::string& text, void* context) { return Detail::reservedInt(); }
    virtual int getOption(opiontype option, void* value, int length) { return Detail::reservedInt(); }
    virtual int getExt(int kind, const void* request, void* answer, int& len) { return Detail::reservedInt(); }
    virtual int reGetFileRange() { return Detail::reservedInt(); }
    virtual int sendStatusProc(int status) { return Detail::reservedInt(); }
    virtual int setPlayInfo(const RangeInfo& range, float speed, bool scale) { return Detail::reservedInt(); }
    virtual int getPlayInfo(RangeInfo& range) { return Detail::reservedInt(); }
    virtual int setScale(float scale) { return Detail::reservedInt(); }
    virtual int streamControl(const Json::Value& control) { return Detail::reservedInt(); }
    virtual int update(const std::string& url) { return Detail::reservedInt(); }
    virtual bool getFrameByTime(const std::string& url, uint64_t time, unsigned int count, bool key, void* out)
    {
        return Detail::reservedBool();
    }
    virtual int clearFrameState() { return Detail::reservedInt(); }
    virtual int setOperId(unsigned int id) { return Detail::reservedInt(); }
    // New operations belong here at the end: inserting one higher up shifts the slots after it,
    // and separately built callers would reach the wrong function.
    FUNDUS_RESERVED_SLOTS(19)
};

} // namespace Corsa
