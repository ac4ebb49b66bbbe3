#include "components/sources/RemoteMediaSink.h"

#include "components/HostFactory.h"

#include <memory>

namespace Host {

void CRemoteMediaSink::destroy() {}

Fundus::CVersion CRemoteMediaSink::getVersion() { return hostComponentVersion("CRemoteMediaSink"); }

int CRemoteMediaSink::init(Corsa::SourceEventProc proc)
{
    if (proc.empty())
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initialised = true;
    return 0;
}

int CRemoteMediaSink::put(int mediaIndex, Corsa::CMediaFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised || !frame.valid())
        return -1;
    m_received.push_back({mediaIndex, std::vector<uint8_t>(frame.getBuffer(), frame.getBuffer() + frame.size())});
    return 0;
}

bool CRemoteMediaSink::getCaps(Json::Value& decoderConfigs, Json::Value& talkConfig)
{
    decoderConfigs = m_decoderConfigs;
    talkConfig = m_talkConfig;
    return true;
}

std::vector<CRemoteMediaSink::Received> CRemoteMediaSink::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

Component::IUnknown* CRemoteMediaSinkFactory::create(const std::string& text)
{
    Json::Value talk;
    talk["Compression"] = "G.711Mu";
    talk["Frequency"] = 8000;
    Json::Value all(Json::arrayValue);
    all.append(talk);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sinks.push_back(std::make_unique<CRemoteMediaSink>(text, all, talk));
    return m_sinks.back().get();
}

std::vector<CRemoteMediaSink*> CRemoteMediaSinkFactory::sinks()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CRemoteMediaSink*> out;
    for (auto& s : m_sinks)
        out.push_back(s.get());
    return out;
}

} // namespace Host
