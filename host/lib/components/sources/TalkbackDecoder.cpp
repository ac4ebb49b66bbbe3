#include "components/sources/TalkbackDecoder.h"

#include "components/HostFactory.h"

namespace Host {

CFileAudioDecDevice::~CFileAudioDecDevice() { stop(); }

Fundus::CVersion CFileAudioDecDevice::getVersion() { return hostComponentVersion("CFileAudioDecDevice"); }

bool CFileAudioDecDevice::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
        m_file = std::fopen(m_path.c_str(), "ab");
    return m_file != nullptr;
}

bool CFileAudioDecDevice::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    return true;
}

bool CFileAudioDecDevice::putBuffer(const uint8_t* data, int length, float)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file || !data || length < 0)
        return false;
    const bool ok = std::fwrite(data, 1, static_cast<size_t>(length), m_file) == static_cast<size_t>(length);
    std::fflush(m_file);
    m_frames += ok ? 1 : 0;
    return ok;
}

bool CFileAudioDecDevice::getTalkConfig(Json::Value& reserved, Json::Value& talkConfig)
{
    reserved = Json::Value();
    talkConfig = m_talkConfig;
    return true;
}

bool CFileAudioDecDevice::getDecoderConfigs(Json::Value& configs)
{
    configs = m_decoderConfigs;
    return true;
}

int CFileAudioDecDevice::framesWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

CTalkbackDecoder::CTalkbackDecoder(std::string path) : m_path(std::move(path))
{
    m_talkConfig["Compression"] = "G.711A";
    m_talkConfig["Frequency"] = 8000;
    m_decoderConfigs = Json::Value(Json::arrayValue);
    m_decoderConfigs.append(m_talkConfig);
    Json::Value ulaw;
    ulaw["Compression"] = "G.711Mu";
    ulaw["Frequency"] = 8000;
    m_decoderConfigs.append(ulaw);
}

Fundus::CVersion CTalkbackDecoder::getVersion() { return hostComponentVersion("CTalkbackDecoder"); }

Media::IDevAudioDec* CTalkbackDecoder::createAudioDecDevice(int, int, EventProc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_device)
        m_device = std::make_unique<CFileAudioDecDevice>(m_path, m_talkConfig, m_decoderConfigs);
    return m_device.get();
}

bool CTalkbackDecoder::releaseAudioDecDevice(int, int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device.reset();
    return true;
}

void CTalkbackDecoder::setConfigs(const Json::Value& talkConfig, const Json::Value& decoderConfigs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_talkConfig = talkConfig;
    m_decoderConfigs = decoderConfigs;
}

CFileAudioDecDevice* CTalkbackDecoder::device()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device.get();
}

} // namespace Host
