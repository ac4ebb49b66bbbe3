#include "StreamSource/SourceHelpers.h"

#include "Component/Component.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/TransformatParameter.h"
#include "FlumenLog.h"
#include "Media/IDevAudioIn.h"
#include "Stream/StreamSource.h"
#include "StreamSource/StreamModifierHelper.h"
#include "StreamSource/StreamSource.h"

#include <cinttypes>
#include <cstdio>

namespace Ostrel::Flumen {

namespace {

uint32_t frameLengthField(const uint8_t* p)
{
    return p[12] | (p[13] << 8) | (p[14] << 16) | (static_cast<uint32_t>(p[15]) << 24);
}

constexpr int mediaTableSize = 8;

} // namespace

void takeTypeFromPrivateHeader(Corsa::CMediaFrame& frame)
{
    if (frame.getType() != 0 || frame.size() < 24 || !frame.getBuffer())
        return;
    const uint8_t* p = frame.getBuffer();
    frame.setType(Corsa::COXFrame::MediaFrameType(p[Corsa::OXLayout::offType], p[Corsa::OXLayout::offSubType], 0));
}

bool acceptPrivateFrame(const void* self, Corsa::CMediaFrame& frame, std::atomic<int32_t>& errCode, uint32_t& declared)
{
    if (frame.size() < 24 ||
        Corsa::COXFrame::CheckFrameHeadFlag(frame.getBuffer(), static_cast<uint32_t>(frame.size()), true) < 0) {
        FLUMEN_LOG(logError, "[%p], invalid private frame header buf:%p.\n", self,
                   static_cast<void*>(frame.getBuffer()));
        errCode = frameNoAvFlag;
        return false;
    }
    declared = frameLengthField(frame.getBuffer());
    if (declared != frame.size()) {
        FLUMEN_LOG(logError,
                   "[%p], the private frame length parameter is not equal ro the real frame size, head->frame_len = "
                   "%u, frame.size = %u.\n",
                   self, declared, static_cast<unsigned>(frame.size()));
        errCode = frameSizeInvalid;
        return false;
    }
    takeTypeFromPrivateHeader(frame);
    return true;
}

void reportSourceEvent(const Corsa::SourceEventProc& proc, int event, const std::string& text, int flag)
{
    if (proc.empty())
        return;
    Corsa::TransformatParameter record;
    record.setText(text);
    record.b = flag;
    proc(event, &record);
}

std::string sourceErrinfo(const std::string& errInfo, int videoInitCount, int audioInitCount, int frameErrCode)
{
    char counts[96];
    std::snprintf(counts, sizeof(counts), "videoinitcount:%d, audioinitcount:%d", videoInitCount, audioInitCount);
    std::string text = errInfo + "[" + counts + "]";
    if (frameErrCode >= frameNoAvFlag && frameErrCode <= frameAudioDataErr)
        text += std::string("[frame:") + frameErrorName(frameErrCode) + "]";
    return text;
}

void audioTrackIndexes(const void* self, Corsa::CSdpParser& parser, int32_t out[2])
{
    int slot = 0;
    for (int i = 0; i < parser.getMediaTotal(); ++i) {
        if (parser.getMediaTypeByIndex(i) != Corsa::sdpMediaAudio)
            continue;
        if (slot >= 2) {
            FLUMEN_LOG(logError, "[%p], more than two audio channel has been inited \n", self);
            break;
        }
        const int track = Corsa::CSdpParser::getTrackIdByURL(parser.getMediaURLByIndex(i));
        // A track id outside the table would index past it later.
        out[slot++] = track >= 0 && track < mediaTableSize ? track : mediaTableSize;
    }
}

int readHostTime(const void* self, Stream::IStreamSource& host, bool utc, Fundus::CTime& time)
{
    if (utc) {
        uint64_t seconds = 0;
        if (!host.getTimeEx(seconds)) {
            FLUMEN_LOG(logWarn, "[%p], getTimeEx failed\n", self);
            return -1;
        }
        time = Fundus::CTime(seconds);
        FLUMEN_LOG(logInfo, "[%p], getTime[%" PRIu64 "]: %04d%02d%02dT%02d%02d%02d\n", self, seconds, time.year,
                   time.month, time.day, time.hour, time.minute, time.second);
        return 0;
    }
    Fundus::CTime read = time;
    // A time that could not be read is a failure, not the old value.
    if (!host.getTime(read)) {
        FLUMEN_LOG(logWarn, "[%p], getTime failed\n", self);
        return -1;
    }
    time = read;
    return 0;
}

int seekHostByUtc(const void* self, Stream::IStreamSource& host, const Fundus::CTime& time)
{
    const uint64_t seconds = Fundus::CTime::timeToSeconds(time);
    FLUMEN_LOG(logInfo, "[%p], seekByTime[%" PRIu64 "]: %04d%02d%02dT%02d%02d%02d\n", self, seconds, time.year,
               time.month, time.day, time.hour, time.minute, time.second);
    if (!host.seekByTimeEx(seconds)) {
        FLUMEN_LOG(logError, "[%p], seekByTimeEx failed\n", self);
        return -1;
    }
    return 0;
}

int makeSourceModifier(const void* self, const std::string& content, IStreamModifier::EventProc proc,
                       StreamModifierPtr& out)
{
    bool asked = false;
    out = createStreamModifier(content, proc, asked);
    if (!asked || out)
        return 0;
    std::string classId;
    bool dummy = false;
    streamModifierClassId(content, classId, dummy);
    FLUMEN_LOG(logError, "[%p], createComponentObject<%s> failed \n", self, classId.c_str());
    return -1;
}

int makeLiveSourceModifier(const void* self, const std::string& sourceId, IStreamModifier::EventProc proc,
                           StreamModifierPtr& out)
{
    if (makeSourceModifier(self, sourceId, proc, out) < 0)
        return -1;
    if (out)
        CStreamModifierHelper::instance().setDecodeInfo(sourceId.c_str(), out.get(), out);
    return 0;
}

int modifierSsrc(const StreamModifierPtr& modifier, uint32_t* ssrc, int& count)
{
    if (!modifier || !modifier->getSsrc(ssrc, count))
        count = 0;
    return 0;
}

uint32_t hostAudioInputValue()
{
    Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<Media::IDevAudioIn::IFactory*>(Component::CComponentHelper::getComponentFactory(
        Media::IDevAudioIn::IFactory::iid(), Component::ClassID::local, Component::ServerInfo::none, client));
    int value = 1;
    if (factory) {
        Component::CComponentHelper::setAsCurrentUser(client);
        int count = 0;
        if (factory->getChannelCount(count) && count > 0)
            value = count;
    }
    Component::CComponentHelper::release(client);
    return static_cast<uint32_t>(value);
}

void decrementAboveZero(std::atomic<int64_t>& count)
{
    int64_t v = count.load();
    while (v > 0 && !count.compare_exchange_weak(v, v - 1)) {
    }
}

void decrementAboveZero(std::atomic<int32_t>& count)
{
    int32_t v = count.load();
    while (v > 0 && !count.compare_exchange_weak(v, v - 1)) {
    }
}

} // namespace Ostrel::Flumen
