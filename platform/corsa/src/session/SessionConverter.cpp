#include "SessionConverter.h"

#include "Corsa/Sdp/SdpParser.h"

#include <cstdio>

namespace Corsa::Detail {

namespace {

bool describesVideo(const std::string& sdp)
{
    CSdpParser parser;
    if (sdp.empty() || parser.attach(sdp.c_str(), static_cast<int>(sdp.size())) != 0) return false;
    int index = -1;
    const int subType = parser.getVideoSubType(index);
    return index >= 0 && subType != sdpVideoNone;
}

} // namespace

CSessionConverter::CSessionConverter(Settings settings, std::shared_ptr<CSourceGroup> group)
    : m_settings(std::move(settings)), m_group(std::move(group)), m_hasVideo(describesVideo(m_settings.sdp.text))
{
}

std::shared_ptr<CFramePacker> CSessionConverter::makeOwn()
{
    auto p = std::make_shared<CFramePacker>(m_settings.form, m_settings.maxPacket, m_settings.payloadType,
                                            m_settings.ntp);
    if (p->useTransformat(m_settings.proc, m_settings.sdp) < 0) return nullptr;
    if (m_settings.extendedRtmp) {
        const uint8_t on = 1;
        p->setTransformatOption("useERtmp", &on, 1);
    }
    if (m_updated) p->updateParameter(lastUpdate());
    return p;
}

TransformatParameterEx CSessionConverter::lastUpdate() const
{
    TransformatParameterEx param = m_update;
    if (m_updateIsSdp) param.text = m_settings.sdp.text;
    return param;
}

std::string CSessionConverter::startKey(const CMediaFrame& frame) const
{
    // The frame by its bytes (shared by every session of the source) and
    // its place; the settings, and the SDP and seek record the converter
    // would be given.
    char head[160];
    std::snprintf(head, sizeof head, "%d/%d/%d/%d/%d/%p/%llu/%d/%zu/%llu/", m_settings.form, m_settings.maxPacket,
                  m_settings.payloadType, m_settings.ntp ? 1 : 0, m_settings.extendedRtmp ? 1 : 0,
                  static_cast<const void*>(frame.getBuffer()), static_cast<unsigned long long>(frame.getPts()),
                  static_cast<int>(frame.getSequence()), frame.size(),
                  static_cast<unsigned long long>(m_updated ? m_update.d : ~0ull));
    std::string key = head;
    key += m_settings.sdp.text;
    key += '\n';
    if (m_updated) key += m_updateIsSdp ? m_settings.sdp.text : m_update.text;
    return key;
}

void CSessionConverter::update(const TransformatParameterEx& param)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // A play's update mostly carries the very description the converter
    // was set up with: one copy of it is enough.
    m_updateIsSdp = param.text == m_settings.sdp.text;
    m_update = param;
    if (m_updateIsSdp) std::string().swap(m_update.text);
    m_updated = true;
    if (!m_packer) return;
    if (!m_packer->shared()) {
        m_packer->updateParameter(param);
        return;
    }
    // The others go on as they were: this session starts a converter of
    // its own at its next key frame.
    m_packer.reset();
    m_started = false;
    m_waiting = true;
}

std::shared_ptr<CFramePacker> CSessionConverter::packerFor(const CMediaFrame& frame)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_waiting) return m_packer;
    const int type = frame.getType();
    const bool video = FrameType::isVideo(type);
    // A stream with video starts at a key frame; audio that comes before it
    // would start another clock.
    if (m_hasVideo ? !(video && FrameType::isKey(type)) : !(video || type == FrameType::audio)) return nullptr;
    if (m_started) {
        // After a refused frame: on with the times this peer was last sent.
        auto own = makeOwn();
        if (!own) return nullptr;
        // Registered nowhere: no start can join it.
        own->keepForOneSession();
        const TransformatContinue last = lastSent();
        own->setTransformatOption(transformatOptionContinue, &last, sizeof last);
        m_packer = std::move(own);
        m_waiting = false;
        return m_packer;
    }
    if (m_group) {
        m_packer = m_group->joinStart(startKey(frame), frame, [this] { return makeOwn(); });
    } else {
        m_packer = makeOwn();
    }
    if (!m_packer) return nullptr;
    m_started = true;
    m_waiting = false;
    return m_packer;
}

void CSessionConverter::refused()
{
    std::lock_guard<std::mutex> g(m_mutex);
    // An own converter never saw the frame, so its next delta spans it;
    // a shared one packed it for the others.
    if (m_packer && !m_waiting && deltaTimed(m_settings.form) && m_packer->shared()) {
        m_packer.reset();
        m_waiting = true;
    }
}

void CSessionConverter::sent(const CMediaFrame& frame)
{
    // On every frame of every player: no lock, only the times the next
    // own converter would go on from.
    const int type = frame.getType();
    if (FrameType::isVideo(type) || type == FrameType::audio) sentAt(FrameType::isVideo(type), frame.getPts());
}

void CSessionConverter::sentAt(bool video, uint64_t pts)
{
    if (video) {
        m_lastVideoPts.store(pts, std::memory_order_relaxed);
        m_sentVideo.store(true, std::memory_order_release);
    } else {
        m_lastAudioPts.store(pts, std::memory_order_relaxed);
        m_sentAudio.store(true, std::memory_order_release);
    }
}

TransformatContinue CSessionConverter::lastSent() const
{
    TransformatContinue last;
    last.video = m_sentVideo.load(std::memory_order_acquire) ? 1 : 0;
    last.audio = m_sentAudio.load(std::memory_order_acquire) ? 1 : 0;
    last.videoPts = m_lastVideoPts.load(std::memory_order_relaxed);
    last.audioPts = m_lastAudioPts.load(std::memory_order_relaxed);
    return last;
}

std::shared_ptr<CFramePacker> CSessionConverter::current()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_packer;
}

} // namespace Corsa::Detail
