#include "components/Encoders.h"

#include "Corsa/Session/SendBatch.h"
#include "components/HostFactory.h"
#include "components/sources/EncoderPacket.h"
#include "device/LiveStream.h"

#include <algorithm>
#include <chrono>

namespace Host {

namespace {
// The tap whose hand-out runs on this thread (a share of it on a sender thread).
thread_local const CStreamTap* t_handing = nullptr;
} // namespace

CStreamTap::~CStreamTap()
{
    if (m_stream) {
        m_stream->detach(HostFrameProc(&CStreamTap::onFrame, this));
    }
}

bool CStreamTap::start(const PacketProc& proc)
{
    if (proc.empty() || m_stream == nullptr) {
        return false;
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Viewer& p : *m_procs) {
            if (p.proc == proc) {
                return false;
            }
        }
        first = m_procs->empty();
        auto procs = std::make_shared<Procs>(*m_procs);
        procs->push_back(Viewer{proc, std::make_shared<bool>(false)});
        m_procs = std::move(procs);
    }
    if (first && m_stream->attach(HostFrameProc(&CStreamTap::onFrame, this)) == CLiveStream::attachRefused) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_procs = std::make_shared<const Procs>();
        return false;
    }
    return true;
}

bool CStreamTap::stop(const PacketProc& proc)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto procs = std::make_shared<Procs>(*m_procs);
    if (std::erase_if(*procs, [&proc](const Viewer& v) { return v.proc == proc; }) == 0) {
        return false;
    }
    m_procs = std::move(procs);
    const bool inside = t_handing == this;
    // A hand-out under way holds its own list and may yet call proc (on any
    // of its threads): its owner may free what proc points at once we return.
    // (A later hand-out has a list without it: no need to wait for that one.)
    if (!inside && m_handing) {
        const uint64_t serial = m_handouts;
        m_handed.wait(lock, [this, serial] { return !m_handing || m_handouts != serial; });
    }
    if (!m_procs->empty() || m_stream == nullptr) {
        return true;
    }
    if (inside) {
        // Detaching waits for the delivery, which waits for this share.
        m_detachLater = true;
        return true;
    }
    lock.unlock();
    m_stream->detach(HostFrameProc(&CStreamTap::onFrame, this));
    return true;
}

bool CStreamTap::setIFrame()
{
    if (m_stream == nullptr) {
        return false;
    }
    m_stream->requestKeyFrame();
    return true;
}

int64_t CStreamTap::steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CStreamTap::late(const Viewer& viewer, const Handing& handing)
{
    if (!m_skipLate) {
        return false;
    }
    bool& waiting = *viewer.waitingForStart;
    if (waiting && !handing.startPoint) {
        m_lateSkips.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // Measured as each viewer is reached: the sender threads' own want of
    // time shows here, wherever in the hand-out it began.
    if (m_clock() - handing.begunMs > handing.boundMs) {
        waiting = true;
        m_lateSkips.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    waiting = false;
    return false;
}

void CStreamTap::handOut(const std::vector<Viewer>& procs, size_t begin, size_t end, const Handing& handing)
{
    const Memory::CPacket& stamped = handing.stamped;
    const CStreamTap* const outer = t_handing;
    t_handing = this;
    // One reference to the frame's block for the whole share: one per user
    // would have the sender threads take its count's line from each other
    // at every user.
    Memory::CPacket packet = stamped;
    for (size_t i = begin; i < end; ++i) {
        if (late(procs[i], handing)) {
            continue;
        }
        procs[i].proc(m_channel, packet);
        if (!packet.sharesWith(stamped)) {
            packet = stamped; // the user put another packet in its place
        }
    }
    t_handing = outer;
}

void CStreamTap::onFrame(const HostFrame& frame)
{
    if (m_audioOnly != (frame.type == HostFrameType::audio)) {
        return;
    }
    std::shared_ptr<const Procs> list;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        list = m_procs;
        m_handing = true;
        ++m_handouts;
    }
    // Every user gets the same bytes with the encoder's packet record; the
    // peers' writes of the frame go to the kernel together, a submission
    // per sender thread when the hand-out is shared out.
    const Procs& procs = *list;
    const Memory::CPacket stamped = makeEncoderPacket(frame);
    Handing handing{stamped, frame.type != HostFrameType::delta, 0, maxLateMs};
    if (m_skipLate) {
        handing.begunMs = m_clock();
        const int64_t pts = static_cast<int64_t>(frame.ptsMs);
        if (m_lastPtsMs >= 0 && pts > m_lastPtsMs) {
            handing.boundMs = std::clamp(pts - m_lastPtsMs, minLateMs, maxLateMs);
        }
        m_lastPtsMs = pts;
    }
    const size_t shares = Corsa::CSendShares::shareCount(procs.size(), m_perShare);
    if (shares <= 1) {
        Corsa::CSendBatch::CScope batch;
        handOut(procs, 0, procs.size(), handing);
    } else {
        Corsa::CSendShares::run(procs.size(), shares,
                                [&](size_t begin, size_t end) { handOut(procs, begin, end, handing); });
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handing = false;
        if (m_detachLater) {
            m_detachLater = false;
            // On the delivering thread the stream's detach does not wait; a
            // procedure started meanwhile keeps the tap attached.
            if (m_procs->empty()) {
                m_stream->detach(HostFrameProc(&CStreamTap::onFrame, this));
            }
        }
    }
    m_handed.notify_all();
}

Fundus::CVersion CDevVideoEnc::getVersion() { return hostComponentVersion("CDevVideoEnc"); }
Fundus::CVersion CDevAudioEnc::getVersion() { return hostComponentVersion("CDevAudioEnc"); }

Component::IUnknown* CDevVideoEncFactory::create(int channel, int type, int stream)
{
    if (!m_inputs.hasVideo(channel, stream)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& encoder = m_encoders[{channel, stream}];
    if (!encoder) {
        encoder = std::make_unique<CDevVideoEnc>(m_inputs.videoStream(channel, stream), channel);
    }
    return encoder.get();
}

Component::IUnknown* CDevAudioEncFactory::create(int channel, int streamType)
{
    if (!m_inputs.hasAudio(channel, streamType)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& encoder = m_encoders[{channel, streamType}];
    if (!encoder) {
        encoder = std::make_unique<CDevAudioEnc>(m_inputs.audioStream(channel, streamType), channel);
    }
    return encoder.get();
}

bool CDevVideoInFactory::getChannelCount(int& count)
{
    count = m_inputs.videoInputCount();
    return true;
}

bool CDevAudioInFactory::getChannelCount(int& count)
{
    count = m_inputs.audioInputCount();
    return true;
}

} // namespace Host
