#include "components/streamsource/GeneralStreamSource.h"

#include "components/HostFactory.h"

#include <Corsa/PrintLog.h>

#include <cstring>
#include <new>

namespace Host {

namespace {

std::string textOf(const char* text) { return text ? text : ""; }

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The record the look-up came with, copied out of the calling client.
struct RemoteRecord {
    std::string address;
    int32_t port = 0;
    std::string user;
    std::string password;
    std::string streamUrl;
};

bool currentRecord(RemoteRecord& out)
{
    Component::IClient* client = Component::IClient::IFactory::instance(Component::IClient::getCurrentUserID());
    if (!client)
        return false;
    Component::ServerInfo info = Component::ServerInfo::none;
    client->getServerInfo(info);
    out.address = textOf(info.address);
    out.port = info.port;
    out.user = textOf(info.userName);
    out.password = textOf(info.password);
    out.streamUrl = textOf(info.streamUrl);
    Component::CComponentHelper::release(client);
    return true;
}

} // namespace

Fundus::CVersion CGeneralStreamSource::getVersion() { return hostComponentVersion("GeneralStreamSource"); }

bool isPullableStreamUrl(const std::string& url)
{
    // The RTSP client cuts URLs at 511 characters; a longer one would name
    // some other stream.
    return url.size() < 512 && (startsWith(url, "rtsp://") || startsWith(url, "rtsps://")) &&
           url.find_first_of(" \r\n\t") == std::string::npos;
}

Component::IUnknown* CGeneralStreamSourceFactory::instance(uint32_t channel, int stream, const std::string&)
{
    RemoteRecord record;
    if (!currentRecord(record)) {
        CORSA_LOG(Corsa::logError, "flumen-host: General.MediaRealStream: the look-up came without a device record\n");
        return nullptr;
    }
    if (!isPullableStreamUrl(record.streamUrl)) {
        CORSA_LOG(Corsa::logError,
                  "flumen-host: General.MediaRealStream: remote channel %u stream %d has no rtsp:// URL "
                  "(\"MainStreamUrl\" / \"ExtraStreamUrl\" of its \"RemoteDevice\" entry)\n",
                  channel, stream);
        return nullptr;
    }
    // The URL goes to the RTSP sources in the place of the protocol name:
    // a name their URL builder does not know is taken as the URL itself.
    Component::ServerInfo info;
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    info.address = record.address.c_str();
    info.port = record.port;
    info.userName = record.user.c_str();
    info.password = record.password.c_str();
    auto pulled = Component::getComponentInstance<Stream::IStreamSource>(
        Component::ClassID("Rtsp.MediaRealStream"), info, channel, stream, record.streamUrl);
    if (pulled.empty()) {
        CORSA_LOG(Corsa::logError,
                  "flumen-host: General.MediaRealStream: the library's RTSP sources are not registered "
                  "(initFlumenRtspStreamSourceComponent)\n");
        return nullptr;
    }
    return new (std::nothrow) CGeneralStreamSource(std::move(pulled));
}

} // namespace Host
