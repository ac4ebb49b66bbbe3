#include "components/HlsComponents.h"

#include "components/HostFactory.h"
#include "components/LiveFrameFeed.h"
#include "device/LiveStream.h"

#include <cstdio>
#include <vector>

namespace Host {

bool parseHlsLiveUrl(const std::string& url, int& channel, int& stream)
{
    size_t at = url.find("/live/ch");
    if (at == std::string::npos) return false;
    int c = 0, s = 0, used = 0;
    if (std::sscanf(url.c_str() + at, "/live/ch%d_%d%n", &c, &s, &used) != 2 || c < 1 || s < 0) return false;
    char next = url[at + static_cast<size_t>(used)];
    if (next != '\0' && next != '?' && next != '.' && next != '_') return false;
    channel = c - 1;
    stream = s;
    return true;
}

std::string hlsLivePath(int channel, int stream)
{
    return "/live/ch" + std::to_string(channel + 1) + "_" + std::to_string(stream) + ".m3u8";
}

namespace {

// The frames of one live stream for one HLS store.
class CRemoteDevVideoEnc : public TLiveFeedComponent<Ostrel::Flumen::IRemoteDevVideoEnc> {
public:
    explicit CRemoteDevVideoEnc(CLiveStream* stream) : TLiveFeedComponent(stream, "CRemoteDevVideoEnc") {}
    // The SDP is built by the library from the frames.
    bool init(const SdpProc&) override { return false; }
};

class CHlsKey : public Ostrel::Flumen::IHlsKey {
public:
    CHlsKey(const std::string& key, const std::string& uri) : m_key(key), m_uri(uri) {}
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return hostComponentVersion("CHlsKey"); }
    bool needEncrypt(const std::string&) override { return true; }
    void getKey(int, std::string& keyUri, std::string& key) override
    {
        keyUri = m_uri;
        key = m_key;
    }

private:
    std::string m_key;
    std::string m_uri;
};

} // namespace

Component::IUnknown* CRemoteDevVideoEncFactory::make(CLiveStream* stream, int)
{
    return new CRemoteDevVideoEnc(stream);
}

bool CHlsKeyFactory::configure(const std::string& key, const std::string& uri)
{
    m_key.clear();
    m_uri.clear();
    if (key.size() != 16 || uri.empty()) return false;
    m_key = key;
    m_uri = uri;
    return true;
}

Component::IUnknown* CHlsKeyFactory::create(const std::string&)
{
    // Registered only when the table asks for encryption: without a usable
    // key the provider still asks for it and gives none.
    return new CHlsKey(m_key, m_uri);
}

std::vector<CComponentTable::Entry> CHlsComponents::registrations()
{
    std::vector<CComponentTable::Entry> list{{&m_frames, Ostrel::Flumen::IRemoteDevVideoEnc::IFactory::iid()},
                                             {&m_files, Ostrel::Flumen::IRemoteFile::IFactory::iid()}};
    if (m_keyOn) list.push_back({&m_keys, Ostrel::Flumen::IHlsKey::IFactory::iid()});
    return list;
}

} // namespace Host
