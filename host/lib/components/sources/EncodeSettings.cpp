#include "components/sources/EncodeSettings.h"

#include "components/HostFactory.h"
#include "device/LiveStream.h"

#include <algorithm>

namespace Host {

namespace {

const char* compressionName(MediaCodec codec)
{
    switch (codec) {
    case MediaCodec::aac: return "AAC";
    case MediaCodec::g711a: return "G.711A";
    case MediaCodec::g711u: return "G.711Mu";
    default: return "";
    }
}

} // namespace

Fundus::CVersion CEncodeSettings::getVersion() { return hostComponentVersion("CEncodeSettings"); }

Json::Value CEncodeSettings::defaultStreams(int channel) const
{
    Json::Value streams(Json::arrayValue);
    for (int type = 0; type < maxStreamTypes; ++type) {
        Json::Value s(Json::objectValue);
        CLiveStream* video = m_inputs.videoStream(channel, type);
        CLiveStream* audio = m_inputs.audioStream(channel, type);
        s["VideoEnable"] = video != nullptr;
        s["AudioEnable"] = audio != nullptr;
        Json::Value a(Json::objectValue);
        a["Mix"] = false;
        if (audio) {
            a["Compression"] = compressionName(audio->info().audio.codec);
            a["Frequency"] = audio->info().audio.sampleRate;
        }
        s["Audio"] = a;
        streams.append(s);
    }
    return streams;
}

bool CEncodeSettings::getRealEncode(int channel, Json::Value& streams)
{
    if (channel < 0 || channel >= m_inputs.videoInputCount())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_streams.find(channel);
    if (it == m_streams.end())
        it = m_streams.emplace(channel, defaultStreams(channel)).first;
    streams = it->second;
    return true;
}

bool CEncodeSettings::attachRealEncodeProc(RealEncodeProc proc)
{
    if (proc.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_procs.begin(), m_procs.end(), proc) != m_procs.end())
        return false;
    m_procs.push_back(proc);
    return true;
}

bool CEncodeSettings::detachRealEncodeProc(RealEncodeProc proc)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto before = m_procs.size();
        std::erase(m_procs, proc);
        found = m_procs.size() != before;
    }
    // Wait for a call in progress, except from inside that call.
    if (m_callingThread != std::this_thread::get_id()) {
        std::lock_guard<std::mutex> wait(m_callMutex);
    }
    return found;
}

bool CEncodeSettings::setRealEncode(int channel, const Json::Value& streams)
{
    if (channel < 0 || channel >= m_inputs.videoInputCount())
        return false;
    std::lock_guard<std::mutex> calling(m_callMutex);
    m_callingThread = std::this_thread::get_id();
    std::vector<RealEncodeProc> procs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streams[channel] = streams;
        procs = m_procs;
    }
    for (const RealEncodeProc& proc : procs) {
        bool attached = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            attached = std::find(m_procs.begin(), m_procs.end(), proc) != m_procs.end();
        }
        if (attached)
            proc(channel, streams);
    }
    m_callingThread = std::thread::id();
    return true;
}

} // namespace Host
