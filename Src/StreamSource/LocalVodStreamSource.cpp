// Opening and control of the local playback source; its frame path is in
// LocalVodFramePath.cpp.
#include "StreamSource/LocalVodStreamSource.h"

#include "Corsa/Events.h"
#include "Component/Component.h"
#include "Corsa/RtspExtError.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "StreamSource/LocalRawStreamSource.h"
#include "StreamSource/PlaybackRequest.h"
#include "StreamSource/SourceHelpers.h"
#include "StreamSource/SourceSettings.h"
#include "Tessel/StrParser.h"
#include "Util/LogRedact.h"

#include <json/writer.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

constexpr const char* rawMarker = "&srctype=raw";
constexpr int64_t sectionLengthSeconds = 7200;

std::string styled(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, v);
}

std::string utcText(const Fundus::CTime& t)
{
    char buf[100];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

const Fundus::CTime zeroTime{static_cast<uint64_t>(0)};

} // namespace

bool isBareRecordingName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name) {
        // '%' and ':' too: an escaped separator or a drive prefix must not
        // reach the host's file look-up either.
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%' || c == ':')
            return false;
    }
    return true;
}

Corsa::IVodStreamSource* CLocalVodStreamSource::create(const char* content)
{
    if (!content) {
        FLUMEN_LOG(logError, "invalid content!\n");
        return nullptr;
    }
    PlaybackInfo info;
    const int parsed = getPlaybackInfo(content, info);
    const std::string text(content);
    CLocalVodStreamSource* source = nullptr;
    if (text.find(rawMarker) != std::string::npos) {
        if (parsed < 0) {
            Tessel::CStrParser scanner(content);
            const int at = scanner.LocateStringInLineCase(rawMarker);
            if (at < 0) {
                FLUMEN_LOG(logError, "get playback info failed, content:%s\n", redactUrlForLog(text).c_str());
                return nullptr;
            }
            info = PlaybackInfo();
            info.type = PlaybackInfo::file;
            info.fileName = text.substr(0, static_cast<size_t>(at));
            FLUMEN_LOG(logInfo, "file name:%s\n", redactUrlForLog(info.fileName).c_str());
        }
        if (info.type == PlaybackInfo::file && !isBareRecordingName(info.fileName)) {
            FLUMEN_LOG(logError, "refused recording name, content:%s\n", redactUrlForLog(text).c_str());
            return nullptr;
        }
        source = new (std::nothrow) CLocalRawStreamSource(content);
    } else if (parsed < 0) {
        FLUMEN_LOG(logError, "get playback info failed!\n");
        return nullptr;
    } else {
        if (info.type == PlaybackInfo::file && !isBareRecordingName(info.fileName)) {
            FLUMEN_LOG(logError, "refused recording name, content:%s\n", redactUrlForLog(text).c_str());
            return nullptr;
        }
        source = new (std::nothrow) CLocalVodStreamSource(content);
    }
    if (!source)
        return nullptr;
    source->m_playbackInfo = info;
    return source;
}

CLocalVodStreamSource::CLocalVodStreamSource(const char* content)
    : m_content(content ? content : ""), m_realUtc(m_content.find("starttimeRealUTC=") != std::string::npos)
{
    FLUMEN_LOG(logInfo, "[%p], create local vod streamsource ,content:%s create!\n", static_cast<void*>(this),
               redactUrlForLog(m_content).c_str());
}

CLocalVodStreamSource::~CLocalVodStreamSource()
{
    FLUMEN_LOG(logInfo, "[%p], destroy local vod streamsource ,content:%s destroy!\n", static_cast<void*>(this),
               redactUrlForLog(m_content).c_str());
    m_streamSource.reset();
    m_modifier.reset();
}

bool CLocalVodStreamSource::haveHost() const
{
    if (m_streamSource)
        return true;
    FLUMEN_LOG(logError, "[%p], invalid streamsource ptr!\n", static_cast<const void*>(this));
    return false;
}

const char* CLocalVodStreamSource::keyServiceDownText() { return Corsa::rtspExtErrStr[Corsa::rtspExtStreamKeyError]; }

void CLocalVodStreamSource::reportEvent(int event, const std::string& text) { reportSourceEvent(m_eventProc, event, text); }

Stream::IStreamSource::FrameProc CLocalVodStreamSource::hostFrameProc()
{
    return Stream::IStreamSource::FrameProc(&CLocalVodStreamSource::handle_frame, this);
}

int CLocalVodStreamSource::getEncodeFormat(Json::Value& format)
{
    if (!haveHost())
        return -1;
    if (!m_streamSource->getEncodeFormat(format))
        return -1;
    FLUMEN_LOG(logDebug, "[%p], getEncodeFormat success!\n", static_cast<void*>(this));
    return 0;
}

int CLocalVodStreamSource::init_stream_modifier()
{
    return makeSourceModifier(this, m_content, IStreamModifier::EventProc(&CLocalVodStreamSource::onModifierEvent, this),
                              m_modifier);
}

void CLocalVodStreamSource::onModifierEvent(IStreamModifier::EventType type, void*)
{
    if (type == IStreamModifier::eventConfigChanged)
        reportEvent(Corsa::streamEventEncryptChange, std::string());
}

int CLocalVodStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    if (init_stream_modifier() < 0) {
        FLUMEN_LOG(logError, "[%p], init_streammodify failed !\n", static_cast<void*>(this));
        addErrInfo("init streammodifier failed");
        return -1;
    }
    m_eventProc = eventProc;
    if (get_data_source() < 0) {
        FLUMEN_LOG(logError, "[%p], get data source failed!\n", static_cast<void*>(this));
        addErrInfo("get data source failed");
        return -1;
    }
    if (get_file_range() < 0) {
        FLUMEN_LOG(logWarn, "[%p], get file range failed!\n", static_cast<void*>(this));
        addErrInfo("get file range failed");
        return -1;
    }
    if (m_fileRange.begin != zeroTime) {
        FLUMEN_LOG(logInfo, "[%p], VodStreamSource init, seekbytime to find first I frame.\n",
                   static_cast<void*>(this));
        seekByTime(m_fileRange.begin);
    } else {
        FLUMEN_LOG(logInfo, "[%p], VodStreamSource init, fileInfo begin time is zero, not go to seekbytime.\n",
                   static_cast<void*>(this));
    }
    const float probeSpeed = getStreamSourceSettings().sdpInitSpeed;
    if (!m_streamSource->setSpeed(probeSpeed))
        FLUMEN_LOG(logError, "[%p], Vod init sdp m_streamSource->setSpeed 8.0 false \n", static_cast<void*>(this));
    FLUMEN_LOG(logInfo, "[%p], IStreamSource start begine \n", static_cast<void*>(this));
    if (!m_streamSource->start(hostFrameProc())) {
        FLUMEN_LOG(logError, "[%p], IStreamSource start failed\n", static_cast<void*>(this));
        addErrInfo("IStreamSource start failed");
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CLocalVodStreamSource::init success \n", static_cast<void*>(this));
    return 0;
}

int CLocalVodStreamSource::get_data_source()
{
    const int type = m_playbackInfo.type;
    Component::TComPtr<Stream::IStreamSource> created;
    if (type == PlaybackInfo::byTime) {
        PlaybackTimeInfo& t = m_playbackInfo.timeInfo;
        if (t.subtype < 0 || t.subtype > 9) {
            FLUMEN_LOG(logError, "[%p], m_playbackInfo.time_section.playbackInfoSubtype = %d ,out of 0 -- %u \n",
                       static_cast<void*>(this), t.subtype, 9u);
            addErrInfo("subtype invalid");
            return -1;
        }
        const StreamSourceSettings settings = getStreamSourceSettings();
        Json::Value desc(Json::objectValue);
        desc["Channel"] = t.channel + static_cast<int>(settings.startChannel) - 1;
        desc["VideoStream"] = StreamTypeNames[t.subtype].name;
        if (t.endTime == zeroTime)
            t.endTime = t.startTime + sectionLengthSeconds;
        std::string start;
        std::string end;
        if (m_realUtc) {
            start = utcText(t.startTime);
            end = utcText(t.endTime);
            desc["StartTimeRealUTC"] = start;
            desc["EndTimeRealUTC"] = end;
        } else {
            start = t.startTime.format("yyyy-MM-dd HH:mm:ss");
            end = t.endTime.format("yyyy-MM-dd HH:mm:ss");
            desc["StartTime"] = start;
            desc["EndTime"] = end;
        }
        if (start.size() >= 100 || end.size() >= 100)
            FLUMEN_LOG(logError, "[%p], buffer overflow, startTime_buf len:%u, endTime_buf len:%u \n",
                       static_cast<void*>(this), static_cast<unsigned>(start.size()),
                       static_cast<unsigned>(end.size()));
        if (!t.locate.empty())
            desc["Location"] = t.locate;
        if (!t.fullFrame.empty())
            desc["fullFrame"] = t.fullFrame;
        if (t.count != 0)
            desc["Count"] = 1;
        FLUMEN_LOG(logInfo, "[%p], get_data_source, fileStreamInfo= \n %s \n", static_cast<void*>(this),
                   styled(desc).c_str());
        created = Component::createComponentObject<Stream::IStreamSource>(
            nullptr, Component::ClassID("Local.MediaFileStream"), desc, std::string("Ostrel"));
    } else if (type == PlaybackInfo::file) {
        FLUMEN_LOG(logInfo, "[%p], get_data_source, filename=%s\n", static_cast<void*>(this),
                   redactUrlForLog(m_playbackInfo.fileName).c_str());
        created = Component::createComponentObject<Stream::IStreamSource>(
            nullptr, Component::ClassID("Local.MediaFileStream"), m_playbackInfo.fileName, std::string("Ostrel"));
        PlaybackTimeInfo& t = m_playbackInfo.timeInfo;
        if (created && t.startTime != zeroTime) {
            if (t.endTime == zeroTime)
                t.endTime = t.startTime + sectionLengthSeconds;
            FLUMEN_LOG(logInfo, "[%p], get_data_source, start_time=%s, end_time=%s\n", static_cast<void*>(this),
                       t.startTime.format("yyyy-MM-dd HH:mm:ss").c_str(),
                       t.endTime.format("yyyy-MM-dd HH:mm:ss").c_str());
            created->setRange(t.startTime, t.endTime);
        }
    }
    m_streamSource = created;
    if (!m_streamSource) {
        FLUMEN_LOG(logError, "[%p], create stream source failed! playbackType=%d\n", static_cast<void*>(this), type);
        addErrInfo("createComponentObject failed");
        return -1;
    }
    return 0;
}

int CLocalVodStreamSource::get_file_range()
{
    if (!haveHost())
        return -1;
    const std::string masked = redactUrlForLog(m_content);
    if (!m_streamSource->seek(0, Stream::IStreamSource::seekFromEnd)) {
        FLUMEN_LOG(logWarn, "[%p], content: %s seek end fail\n", static_cast<void*>(this), masked.c_str());
        return -1;
    }
    Fundus::CTime end = zeroTime;
    if (getTime(end) < 0) {
        FLUMEN_LOG(logWarn, "[%p], content: %s getTime end time fail\n", static_cast<void*>(this), masked.c_str());
        return -1;
    }
    if (!m_streamSource->seek(0, Stream::IStreamSource::seekFromStart)) {
        FLUMEN_LOG(logWarn, "[%p], content: %s seek begin fail\n", static_cast<void*>(this), masked.c_str());
        return -1;
    }
    Fundus::CTime begin = zeroTime;
    if (getTime(begin) < 0) {
        FLUMEN_LOG(logWarn, "[%p], content: %s getTime begin time fail\n", static_cast<void*>(this),
                   masked.c_str());
        return -1;
    }
    if (end < begin) {
        FLUMEN_LOG(logError, "[%p], invalid time, end_time(%s) < begin_time(%s)!\n", static_cast<void*>(this),
                   end.format("yyyy-MM-dd HH:mm:ss").c_str(), begin.format("yyyy-MM-dd HH:mm:ss").c_str());
        return -1;
    }
    if (m_playbackInfo.type == PlaybackInfo::byTime) {
        const PlaybackTimeInfo& t = m_playbackInfo.timeInfo;
        if (begin < t.startTime)
            begin = t.startTime;
        if (end > t.endTime)
            end = t.endTime > begin ? t.endTime : begin;
    }
    m_fileRange.begin = begin;
    m_fileRange.end = end;
    m_fileRange.durationUs = static_cast<uint64_t>(end - begin) * 1000000u;
    return 0;
}

bool CLocalVodStreamSource::readyToStart()
{
    const int state = m_initFlag;
    if (!sdpNotBuilt(state) && m_streamSource)
        return true;
    FLUMEN_LOG(logError, "[%p], content:%s stream source has not inited!!\n", static_cast<void*>(this),
               redactUrlForLog(m_content).c_str());
    return false;
}

int CLocalVodStreamSource::start(Corsa::SourceFrameProc frameProc)
{
    if (!readyToStart())
        return -1;
    m_frameProc = frameProc;
    FLUMEN_LOG(logInfo,
               "[%p], CLocalVodStreamSource::start, frameStats: videoTotalCount: %" PRIu64
               ",audioTotalCount: %" PRIu64 " \n",
               static_cast<void*>(this), m_videoTotalCount.load(), m_audioTotalCount.load());
    m_videoTotalCount = 0;
    m_audioTotalCount = 0;
    if (!m_streamSource->start(hostFrameProc())) {
        FLUMEN_LOG(logError, "[%p], IStreamSource start failed\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CLocalVodStreamSource::start success \n", static_cast<void*>(this));
    return 0;
}

int CLocalVodStreamSource::stop()
{
    FLUMEN_LOG(logInfo,
               "[%p], CLocalVodStreamSource::stop success, frameStats: init_video_count: %d, init_audio_count: "
               "%d,videoTotalCount: %" PRIu64 ",audioTotalCount: %" PRIu64 " \n",
               static_cast<void*>(this), m_frameStats.init_video_count, m_frameStats.init_audio_count,
               m_videoTotalCount.load(), m_audioTotalCount.load());
    if (m_streamSource)
        m_streamSource->stop(hostFrameProc());
    if (m_modifier)
        m_modifier->stop();
    return 0;
}

void CLocalVodStreamSource::destroy()
{
    stop();
    delete this;
}

int CLocalVodStreamSource::enableOneMedia(int mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex >= 8) {
        FLUMEN_LOG(logError, "[%p], invalid media index %d\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    m_mediaEnabled[mediaIndex] = true;
    return 0;
}

int CLocalVodStreamSource::disableOneMedia(int mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex >= 8) {
        FLUMEN_LOG(logError, "[%p], invalid media index %d\n", static_cast<void*>(this), mediaIndex);
        return -1;
    }
    m_mediaEnabled[mediaIndex] = false;
    return 0;
}

int CLocalVodStreamSource::getSSRC(uint32_t* ssrc, int& count) { return modifierSsrc(m_modifier, ssrc, count); }

int CLocalVodStreamSource::pause() { return haveHost() ? hostAnswer(m_streamSource->pause()) : -1; }
int CLocalVodStreamSource::resume() { return haveHost() ? hostAnswer(m_streamSource->resume()) : -1; }
int CLocalVodStreamSource::setSpeed(float speed) { return haveHost() ? hostAnswer(m_streamSource->setSpeed(speed)) : -1; }
int CLocalVodStreamSource::setScale(float scale) { return haveHost() ? hostAnswer(m_streamSource->setScale(scale)) : -1; }
int CLocalVodStreamSource::getSpeed(float& speed) { return haveHost() ? hostAnswer(m_streamSource->getSpeed(speed)) : -1; }

int CLocalVodStreamSource::stepFrame(int count, bool forward)
{
    return haveHost() ? hostAnswer(m_streamSource->stepFrame(static_cast<uint32_t>(count), forward)) : -1;
}

int CLocalVodStreamSource::seekByByte(int64_t position)
{
    if (!haveHost())
        return -1;
    return hostAnswer(
        m_streamSource->seek(static_cast<uint32_t>(position & 0xffffffff), Stream::IStreamSource::seekFromStart));
}

int CLocalVodStreamSource::seekByTime(const Fundus::CTime& time)
{
    if (!haveHost())
        return -1;
    if (m_realUtc)
        return seekHostByUtc(this, *m_streamSource, time);
    if (!m_streamSource->seekByTime(time))
        FLUMEN_LOG(logWarn, "[%p], seekByTime failed\n", static_cast<void*>(this));
    return 0;
}

int CLocalVodStreamSource::getTime(Fundus::CTime& time)
{
    if (!haveHost() || readHostTime(this, *m_streamSource, m_realUtc, time) < 0)
        return -1;
    const std::string text = time.format("yyyy-MM-dd HH:mm:ss");
    std::snprintf(m_playCurTime, sizeof(m_playCurTime), "%s", text.c_str());
    return 0;
}

int CLocalVodStreamSource::getFileRange(int64_t& first, int64_t& last)
{
    first = m_fileRange.firstByte;
    last = m_fileRange.lastByte;
    return 0;
}

int CLocalVodStreamSource::getFileRange(Fundus::CTime& begin, Fundus::CTime& end)
{
    begin = m_fileRange.begin;
    end = m_fileRange.end;
    return 0;
}

int CLocalVodStreamSource::getFileRange(uint64_t& duration)
{
    duration = m_fileRange.durationUs;
    return 0;
}

int CLocalVodStreamSource::limit(const int64_t& begin, const int64_t& end)
{
    if (!haveHost())
        return -1;
    Fundus::CTime endTime = zeroTime;
    Fundus::CTime beginTime = zeroTime;
    m_streamSource->seek(static_cast<uint32_t>(end & 0xffffffff), Stream::IStreamSource::seekFromStart);
    m_streamSource->getTime(endTime);
    m_streamSource->seek(static_cast<uint32_t>(begin & 0xffffffff), Stream::IStreamSource::seekFromStart);
    m_streamSource->getTime(beginTime);
    FLUMEN_LOG(logInfo, "[%p], starttime:%s, endtime:%s\n", static_cast<void*>(this),
               beginTime.format("yyyy-MM-dd HH:mm:ss").c_str(), endTime.format("yyyy-MM-dd HH:mm:ss").c_str());
    if (!m_streamSource->setRange(beginTime, endTime)) {
        FLUMEN_LOG(logError, "[%p], limit Fail\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int CLocalVodStreamSource::limit(const Fundus::CTime&, const Fundus::CTime&) { return 0; }

int CLocalVodStreamSource::getCurPos(int64_t& position)
{
    position = 0;
    return 0;
}

int CLocalVodStreamSource::getErrinfo(std::string& text, void*)
{
    text = sourceErrinfo(getErrInfoCopy(), m_videoInitCount, m_audioInitCount, m_frameErrCode);
    if (m_playCurTime[0] != '\0')
        text += std::string("[playcurtime:") + m_playCurTime + "]";
    return 0;
}

} // namespace Ostrel::Flumen
