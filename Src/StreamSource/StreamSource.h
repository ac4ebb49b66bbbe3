#pragma once

#include "Corsa/MediaFrame.h"
#include "Corsa/StreamSourceProcs.h"
#include "Flumen/Export.h"
#include "Flumen/SdpMaker.h"
#include "Fundus/Mutex.h"
#include "Memory/Packet.h"
#include "Stream/MediaFrameInfo.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Corsa {
class CSdpParser;
}

namespace Ostrel::Flumen {

// The record a host encoder attaches to each packet (its extra data).
using MergePacketInfo = Stream::MediaFrameInfo;

// Frame errors a source reports through getErrinfo.
enum FrameErrorCode { frameNoErr = 0, frameNoAvFlag = 1, frameSizeInvalid = 2, frameVideoDataErr = 3, frameAudioDataErr = 4 };
FLUMEN_INTERNAL const char* frameErrorName(int code);

// Common base of the library's stream sources without their encode
// descriptions: SDP writer and state, the session's procedures, the merge
// of video frames delivered in pieces, error information, counters and the
// process-wide frame dump. A source that keeps its encode descriptions its
// own way (the local live source: one copy for all the viewers of a stream)
// derives from this; the others from CStreamSource. Derived sources decide
// when each step runs.
class FLUMEN_INTERNAL CStreamSourceCore {
public:
    // Frames larger than this are refused when a host announces them.
    static constexpr uint32_t maxMergedFrame = 32u * 1024 * 1024;

    CStreamSourceCore();
    virtual ~CStreamSourceCore();
    CStreamSourceCore(const CStreamSourceCore&) = delete;
    CStreamSourceCore& operator=(const CStreamSourceCore&) = delete;

    virtual int init_sdp();
    virtual int init_assist_sdp();
    virtual int init_onvifmetadata_sdp();
    // What a source's init_sdp (and the encode-info step before it) did with a frame.
    enum SdpBuild : int {
        sdpBuildFailed = -1,
        sdpBuildWaiting = 0,    // the frame told something; the SDP needs more
        sdpBuilt = 1,           // this frame completed it
        sdpBuiltElsewhere = 2,  // another encoder's thread (or init) completed it meanwhile
    };
    // The SDP state kept in m_initFlag; 1 is never set by the library's
    // sources and counts like sdpNone.
    enum SdpState : int32_t {
        sdpNone = 0,
        sdpWaiting = 1,
        sdpReady = 2,
        sdpFailed = 3,
        sdpRebuild = 4, // the encoding changed: the SDP is to be made again
    };

    // What check_format finds.
    enum FormatCheck : int { formatHolds = 0, formatChanged = 1, formatContentChanged = 2 };

    // > 0 a whole frame is in out, 0 piece kept, -1 failure.
    int merge_video_frame(const MergePacketInfo* info, Memory::CPacket& piece, Corsa::CMediaFrame& out);
    int get_audio_channel(Corsa::CMediaFrame& frame);
    int getImageResolution(Corsa::CSdpParser* sdp, int* width, int* height);
    static bool makeDumpDirectory(const char* path);

    // Console: which source's frames to dump where, and the switch.
    static bool SetWriteConfig(const char* content, const char* direct);
    static void SetWriteOption(bool option);
    static bool getWriteOption();

    // Appends "[text]" to the error information (cleared past 2048 characters).
    void addErrInfo(const std::string& text);
    std::string getErrInfoCopy();

protected:
    // One frame-dump step of a source whose content text is srcId: opens the
    // file (name made by the caller, in the dump folder) when the dump
    // settings select the source, writes the frame, closes when off.
    void dumpFrame(const std::string& srcId, const std::string& fileStem, const uint8_t* data, size_t size);
    static const char* dumpExtension() { return ".oxr"; }

    // The encode-description steps, on the descriptions the source keeps.
    int learnVideoEncodeInfo(Corsa::CMediaFrame& frame, VideoEncodeInfo& video);
    int learnAudioEncodeInfo(Corsa::CMediaFrame& frame, AudioEncodeInfo& audio);
    int checkFormat(Corsa::CMediaFrame& frame, bool force, const VideoEncodeInfo& video, const AudioEncodeInfo& audio);

    Memory::CPacket m_mergePacket;
    static bool sdpNotBuilt(int state) { return state == sdpNone || state == sdpWaiting; }
    CSdpMaker m_sdpMaker;
    Corsa::SourceEventProc m_eventProc;
    std::FILE* m_dumpFile = nullptr;
    bool m_audioWeakCheck = false;
    Fundus::CMutex m_mergeMutex;
    std::string m_errInfo;
    std::atomic<int32_t> m_videoInitCount{0};
    std::atomic<int32_t> m_audioInitCount{0};
    std::atomic<int32_t> m_frameErrCode{0};
    Fundus::CMutex m_errMutex;
    Fundus::CMutex m_dumpMutex; // the video and audio threads share the dump file
    // What every frame reads and writes, last: beside the first members of
    // a derived source, which are its own frame path's.
    std::atomic<bool> m_dumpOpen{false}; // m_dumpFile is set: read without m_dumpMutex
    std::atomic<int32_t> m_initFlag{sdpNone};
    std::atomic<uint64_t> m_videoTotalCount{0};
    std::atomic<uint64_t> m_audioTotalCount{0};
    Corsa::SourceFrameProc m_frameProc;
};

// The base with the encode descriptions as members of each source.
class FLUMEN_INTERNAL CStreamSource : public CStreamSourceCore {
public:
    virtual int init_video_sdp();
    virtual int init_audio_sdp();
    virtual int init_backchannel_audio_sdp();
    virtual int init_video_encode_info(Corsa::CMediaFrame& frame);
    virtual int init_audio_encode_info(Corsa::CMediaFrame& frame);
    virtual int check_format(Corsa::CMediaFrame& frame, bool force);

protected:
    VideoEncodeInfo m_videoEncodeInfo;
    AudioEncodeInfo m_audioEncodeInfo;
};

} // namespace Ostrel::Flumen
