#include "components/Encoders.h"

#include "Corsa/Session/SendBatch.h"
#include "components/HostFactory.h"
#include "components/sources/EncoderPacket.h"
#include "device/LiveStream.h"

namespace Host {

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
        for (const PacketProc& p : m_procs) {
            if (p == proc) {
                return false;
            }
        }
        first = m_procs.empty();
        m_procs.push_back(proc);
    }
    if (first && m_stream->attach(HostFrameProc(&CStreamTap::onFrame, this)) == CLiveStream::attachRefused) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_procs.clear();
        return false;
    }
    return true;
}

bool CStreamTap::stop(const PacketProc& proc)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto before = m_procs.size();
        std::erase(m_procs, proc);
        if (m_procs.size() == before) {
            return false;
        }
        last = m_procs.empty();
    }
    if (last && m_stream) {
        m_stream->detach(HostFrameProc(&CStreamTap::onFrame, this));
    }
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

void CStreamTap::onFrame(const HostFrame& frame)
{
    if (m_audioOnly != (frame.type == 'A')) {
        return;
    }
    std::vector<PacketProc> procs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        procs = m_procs;
    }
    // Every user gets the same bytes with the encoder's packet record; the
    // peers' writes of the frame go to the kernel together.
    const Memory::CPacket stamped = makeEncoderPacket(frame);
    Corsa::CSendBatch::CScope batch;
    for (const PacketProc& proc : procs) {
        Memory::CPacket packet = stamped;
        proc(m_channel, packet);
    }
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
