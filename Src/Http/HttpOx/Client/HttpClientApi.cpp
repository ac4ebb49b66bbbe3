// The private HTTP client's plain function interface: each function checks
// its handle and arguments, converts the plain records and forwards to the
// wrapper or to the client behind it.
#include "Flumen/HttpStreamClientApi.h"

#include "Http/HttpOx/Client/HttpClientWrapper.h"

#include "FlumenLog.h"

#include "Component/Component.h"
#include "Corsa/OXFrame.h"

#include <cstring>
#include <new>

using Ostrel::Flumen::AudioEncodeInfo;
using Ostrel::Flumen::CHttpClientWrapper;
using Ostrel::Flumen::IHttpStreamClient;
using Ostrel::Flumen::logError;
using Ostrel::Flumen::logInfo;
using Ostrel::Flumen::VideoEncodeInfo;

namespace {

using ClientPtr = Component::TComPtr<IHttpStreamClient>;

constexpr int switchStreamEventSize = 56;
static_assert(sizeof(HttpClientSwitchStreamEvent) == switchStreamEventSize);
static_assert(sizeof(HttpClientFrameInfo) == 176);
static_assert(sizeof(HttpClientAudioTrack) == sizeof(Ostrel::Flumen::AudioTrackInfo));
static_assert(sizeof(HttpClientConnectInfo) == sizeof(Ostrel::Flumen::httpOxConnectInfo));

// A track count whose entries are copied; larger counts travel alone.
bool entriesCopied(int32_t count)
{
    return count >= 1 && count <= 4;
}

CHttpClientWrapper* checkParam(HttpClientHandle handle)
{
    if (!handle) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return nullptr;
    }
    if (!handle->wrapper) {
        FLUMEN_LOG(logError, "inter_handler->m_client is null!\n");
        return nullptr;
    }
    return handle->wrapper;
}

// The wrapper's client for one function; null (logged) without handle or client.
ClientPtr clientOf(HttpClientHandle handle, const char* function)
{
    CHttpClientWrapper* wrapper = checkParam(handle);
    if (!wrapper) {
        FLUMEN_LOG(logError, "%s handler is null!\n", function);
        return {};
    }
    ClientPtr client = wrapper->client();
    if (!client)
        FLUMEN_LOG(logError, "args invalid, m_client:%p \n", static_cast<void*>(nullptr));
    return client;
}

void toAudioEncodeInfo(const HttpClientAudioInfo& in, AudioEncodeInfo& out)
{
    out.valid = in.valid;
    out.channelCount = in.count;
    if (!entriesCopied(in.count))
        return;
    for (int32_t i = 0; i < in.count; ++i) {
        const HttpClientAudioTrack& from = in.tracks[i];
        Ostrel::Flumen::AudioTrackInfo& to = out.tracks[i];
        to.configured = from.configured;
        to.initialised = from.initialised;
        to.channelNo = from.channelNo;
        to.encodeType = from.encodeType;
        to.sampleRate = from.sampleRate;
        to.audioChannels = from.audioChannels;
    }
}

void fromAudioEncodeInfo(const AudioEncodeInfo& in, HttpClientAudioInfo& out)
{
    out.valid = in.valid;
    out.count = in.channelCount;
    if (!entriesCopied(in.channelCount))
        return;
    for (int32_t i = 0; i < in.channelCount; ++i) {
        const Ostrel::Flumen::AudioTrackInfo& from = in.tracks[i];
        HttpClientAudioTrack& to = out.tracks[i];
        to.configured = from.configured;
        to.initialised = from.initialised;
        to.channelNo = from.channelNo;
        to.encodeType = from.encodeType;
        to.sampleRate = from.sampleRate;
        to.audioChannels = from.audioChannels;
    }
}

void toVideoEncodeInfo(const HttpClientVideoInfo& in, VideoEncodeInfo& out)
{
    out.valid = in.valid;
    out.width = in.width;
    out.height = in.height;
    out.gop = in.gop;
    out.encodeType = in.encodeType;
    out.frameRate = in.frameRate;
    out.svcFlag = in.svcFlag;
    out.keyInfoFlag2 = in.keyInfoFlag;
}

} // namespace

extern "C" {

HttpClientHandle create_http_client_handler(void* user)
{
    ClientPtr client = Component::createComponentObject<IHttpStreamClient>(nullptr, Component::ClassID::local);
    if (!client) {
        FLUMEN_LOG(logError, "getComponentInstance Flumen::IHttpStreamClient faild!\n");
        return nullptr;
    }
    auto* cell = new (std::nothrow) HttpClientHandleCell;
    if (!cell) {
        FLUMEN_LOG(logError, "handler is null!\n");
        client->close();
        return nullptr;
    }
    cell->wrapper = new (std::nothrow) CHttpClientWrapper(user, client);
    if (!cell->wrapper) {
        FLUMEN_LOG(logError, "new client is faild!\n");
        delete cell;
        client->close();
        return nullptr;
    }
    return cell;
}

int http_client_set_config(HttpClientHandle handle, int key, void* value, int len)
{
    CHttpClientWrapper* wrapper = checkParam(handle);
    if (!wrapper) {
        FLUMEN_LOG(logError, "http_client_set_config handler is null!\n");
        return -1;
    }
    return wrapper->setConfig(key, value, len);
}

int http_client_handle_event(HttpClientHandle handle, int type, void* data, int len)
{
    ClientPtr client = clientOf(handle, "http_client_handle_event");
    if (!client)
        return -1;
    if (type != HTTP_CLIENT_EVENT_SWITCH_STREAM) {
        FLUMEN_LOG(logError, "[%p], [handleEvent][err] unknow event type:%d data:%p len:%d \n",
                   static_cast<void*>(handle), type, data, len);
        return -1;
    }
    if (!data || len != switchStreamEventSize) {
        FLUMEN_LOG(logError, "[%p], [handleEvent][err] translate type failed. type:%d data:%p len:%d \n",
                   static_cast<void*>(handle), type, data, len);
        return -1;
    }
    HttpClientSwitchStreamEvent event;
    memcpy(&event, data, sizeof event);
    Ostrel::Flumen::SwitchStreamEventParam param;
    param.level = event.level;
    param.mode = event.mode;
    return client->handleEvent(param, nullptr);
}

int init_http_client(HttpClientHandle handle, int sockType)
{
    CHttpClientWrapper* wrapper = checkParam(handle);
    if (!wrapper) {
        FLUMEN_LOG(logError, "init_http_client handler is null!\n");
        return -1;
    }
    return wrapper->initClient(sockType);
}

int init_http_client_with_sock(HttpClientHandle handle, int sock)
{
    CHttpClientWrapper* wrapper = checkParam(handle);
    if (!wrapper) {
        FLUMEN_LOG(logError, "init_http_client_with_sock handler is null!\n");
        return -1;
    }
    return wrapper->initClientWithSock(sock);
}

int init_http_client_stream_mode(HttpClientHandle handle, const char* url, int mode, int type,
                                 unsigned int trackidFlags)
{
    ClientPtr client = clientOf(handle, "init_http_client_stream_mode");
    if (!client)
        return -1;
    if (!url) {
        FLUMEN_LOG(logError, "args invalid, httpUrl:%p, m_client:%p \n", static_cast<const void*>(url),
                   static_cast<void*>(client.get()));
        return -1;
    }
    return client->initStreamMode(url, mode, type, trackidFlags, nullptr);
}

int http_client_play(HttpClientHandle handle, const HttpClientPlayInfo* info)
{
    CHttpClientWrapper* wrapper = checkParam(handle);
    if (!wrapper) {
        FLUMEN_LOG(logError, "http_client_play handler is null!\n");
        return -1;
    }
    if (!info) {
        FLUMEN_LOG(logError, "args invalid, info:%p, m_client:%p \n", static_cast<const void*>(info),
                   static_cast<void*>(wrapper->client().get()));
        return -1;
    }
    return wrapper->play(*info);
}

int http_client_pause(HttpClientHandle handle)
{
    ClientPtr client = clientOf(handle, "http_client_pause");
    return client ? client->pause() : -1;
}

int http_client_close(HttpClientHandle handle)
{
    FLUMEN_LOG(logInfo, "http client close start, handler:%p \n", static_cast<void*>(handle));
    CHttpClientWrapper* wrapper = checkParam(handle);
    if (!wrapper)
        return -1;
    // Later calls through a stale copy of the handle find no wrapper.
    handle->wrapper = nullptr;
    wrapper->close();
    FLUMEN_LOG(logInfo, "http client close success, handler:%p \n", static_cast<void*>(handle));
    delete handle;
    return 0;
}

int http_client_getauthsalt(HttpClientHandle handle, const char** salt)
{
    ClientPtr client = clientOf(handle, "http_client_getauthsalt");
    return client ? client->getAuthsalt(salt, nullptr) : -1;
}

int http_client_init_sdp_for_talk(HttpClientHandle handle, bool flag, const HttpClientAudioInfo* audio)
{
    ClientPtr client = clientOf(handle, "http_client_init_sdp_for_talk");
    if (!client)
        return -1;
    AudioEncodeInfo talk;
    if (audio)
        toAudioEncodeInfo(*audio, talk);
    return client->initSdp(flag, talk, nullptr);
}

int http_client_init_back_sdp(HttpClientHandle handle, bool flag, const HttpClientVideoInfo* video,
                              const HttpClientAudioInfo* audio)
{
    ClientPtr client = clientOf(handle, "http_client_init_back_sdp");
    if (!client)
        return -1;
    VideoEncodeInfo backVideo;
    AudioEncodeInfo backAudio;
    if (video)
        toVideoEncodeInfo(*video, backVideo);
    if (audio)
        toAudioEncodeInfo(*audio, backAudio);
    return client->initBackSdp(flag, backVideo, backAudio, nullptr);
}

int http_client_get_media_encode(HttpClientHandle handle, HttpClientAudioInfo* audio)
{
    ClientPtr client = clientOf(handle, "http_client_get_media_encode");
    if (!client)
        return -1;
    if (!audio) {
        FLUMEN_LOG(logError, "args invalid, m_client:%p, talk_enc_info:%p \n", static_cast<void*>(client.get()),
                   static_cast<void*>(audio));
        return -1;
    }
    AudioEncodeInfo talk;
    if (client->getMediaEncode(talk, nullptr) < 0) {
        FLUMEN_LOG(logError, "getMediaEncode error, m_client:%p \n", static_cast<void*>(client.get()));
        return -1;
    }
    fromAudioEncodeInfo(talk, *audio);
    return 0;
}

int http_client_enable_media(HttpClientHandle handle, unsigned int flags, const char* url)
{
    ClientPtr client = clientOf(handle, "http_client_enable_media");
    return client ? client->enableMedia(flags, url, nullptr) : -1;
}

int http_client_disable_media(HttpClientHandle handle, unsigned int flags, const char* url)
{
    ClientPtr client = clientOf(handle, "http_client_disable_media");
    return client ? client->disableMedia(flags, url, nullptr) : -1;
}

int http_client_put_frame(HttpClientHandle handle, const HttpClientFrameInfo* info)
{
    ClientPtr client = clientOf(handle, "http_client_put_frame");
    if (!client)
        return -1;
    if (!info) {
        FLUMEN_LOG(logError, "args invalid, frame_info:%p, m_client:%p \n", static_cast<const void*>(info),
                   static_cast<void*>(client.get()));
        return -1;
    }
    // A private frame at least holds its header, whose sequence number is read below.
    if (!info->data || info->size < Corsa::OXLayout::headerSize) {
        FLUMEN_LOG(logError, "param is invalid!\n");
        return -1;
    }
    Corsa::CMediaFrame frame(info->size);
    if (!frame.valid() || !frame.resize(0) || !frame.append(info->data, info->size)) {
        FLUMEN_LOG(logError, "param is invalid!\n");
        return -1;
    }
    frame.setType(static_cast<int>(info->type));
    frame.setPts(info->pts, 0);
    int32_t sequence = 0;
    memcpy(&sequence, info->data + Corsa::OXLayout::offSequence, sizeof sequence);
    frame.setSequence(sequence);
    return client->put_frame(static_cast<int>(info->mediaIndex), frame, nullptr);
}

int http_client_getConnectInfo(HttpClientHandle handle, HttpClientConnectInfo* info)
{
    ClientPtr client = clientOf(handle, "http_client_getConnectInfo");
    if (!client)
        return -1;
    if (!info) {
        FLUMEN_LOG(logError, "[%p], args invalid, connectInfo:%p, m_client:%p \n", static_cast<void*>(handle),
                   static_cast<void*>(info), static_cast<void*>(client.get()));
        return -1;
    }
    Ostrel::Flumen::httpOxConnectInfo connect;
    client->getConnectInfo(connect);
    info->requestId = connect.requestId;
    info->requestIdLen = connect.requestIdLen;
    info->localIp = connect.localIp;
    info->localIpLen = connect.localIpLen;
    info->localPort = connect.localPort;
    info->peerIp = connect.peerIp;
    info->peerIpLen = connect.peerIpLen;
    info->peerPort = connect.peerPort;
    return 0;
}

int http_client_getSdpInfo(HttpClientHandle handle, char* buffer, int bufferLen, unsigned int* outLen)
{
    ClientPtr client = clientOf(handle, "http_client_getSdpInfo");
    if (!client)
        return -1;
    if (!buffer || bufferLen < 1 || !outLen) {
        FLUMEN_LOG(logError, "[%p], args invalid, value:%p, inputLen:%d, outputLen:%p, m_client:%p\n",
                   static_cast<void*>(handle), static_cast<void*>(buffer), bufferLen, static_cast<void*>(outLen),
                   static_cast<void*>(client.get()));
        return -1;
    }
    std::string sdp;
    if (client->getSdpInfo(sdp) < 0) {
        FLUMEN_LOG(logError, "[%p], getSdpInfo error\n", static_cast<void*>(handle));
        return -1;
    }
    if (sdp.size() > static_cast<size_t>(bufferLen)) {
        FLUMEN_LOG(logError, "[%p], sdp invalid, inputLen:%d, sdp_len:%d, sdp_buf:%p\n", static_cast<void*>(handle),
                   bufferLen, static_cast<int>(sdp.size()), static_cast<void*>(buffer));
        return -1;
    }
    memcpy(buffer, sdp.data(), sdp.size());
    *outLen = static_cast<unsigned int>(sdp.size());
    return 0;
}

int http_client_stream_control(HttpClientHandle handle, const char* url, void* param)
{
    ClientPtr client = clientOf(handle, "http_client_stream_control");
    if (!client)
        return -1;
    if (!url) {
        FLUMEN_LOG(logError, "[%p], args invalid, httpUrl:%p, m_client:%p\n", static_cast<void*>(handle),
                   static_cast<const void*>(url), static_cast<void*>(client.get()));
        return -1;
    }
    if (client->streamControl(url, param) < 0) {
        FLUMEN_LOG(logError, "[%p], streamControl error\n", static_cast<void*>(handle));
        return -1;
    }
    return 0;
}

int http_client_append_head(HttpClientHandle handle, const HttpClientHeaderInfo* header)
{
    ClientPtr client = clientOf(handle, "http_client_append_head");
    if (!client)
        return -1;
    if (!header) {
        FLUMEN_LOG(logError, "[%p], args invalid, m_client:%p, headerInfo:%p\n", static_cast<void*>(handle),
                   static_cast<void*>(client.get()), static_cast<const void*>(header));
        return -1;
    }
    Ostrel::Flumen::HttpOxHeader record;
    record.name = header->name;
    record.value = header->value;
    if (client->setConfig(Ostrel::Flumen::HttpoxclientConfigAppendHeader, &record, sizeof record) < 0) {
        FLUMEN_LOG(logError, "[%p], setConfig error\n", static_cast<void*>(handle));
        return -1;
    }
    return 0;
}

int http_client_getStreamVerifyInfo(HttpClientHandle handle, StreamVerifyInfo* info)
{
    ClientPtr client = clientOf(handle, "http_client_getStreamVerifyInfo");
    if (!client)
        return -1;
    if (!info) {
        FLUMEN_LOG(logError, "[%p], args invalid, streamverifyInfo:%p, m_client:%p \n", static_cast<void*>(handle),
                   static_cast<void*>(info), static_cast<void*>(client.get()));
        return -1;
    }
    Ostrel::Flumen::StreamVerifyInfo verify{};
    if (client->getStreamVerifyInfo(&verify) < 0)
        return -1;
    info->verifyWord = verify.verifyWord;
    info->packetType = verify.packetType;
    info->decryptState = verify.decryptState;
    info->socketType = verify.socketType;
    info->extra = verify.extra;
    return 0;
}

} // extern "C"
