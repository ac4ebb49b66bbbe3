// The plain function interface: settings kept for the next start, and the
// queries of the session's description and connection.
#include "Flumen/RtspClientApi.h"

#include "Rtsp/Client/RtspClientApiHandle.h"
#include "Rtsp/Client/RtspClientWrapper.h"

#include "FlumenLog.h"

using Ostrel::Flumen::CRtspClientWrapper;
using Ostrel::Flumen::logError;

namespace {
// The wrapper behind a handle, or null after logging why there is none.
CRtspClientWrapper* wrapperOf(StreamClientHandle* handle)
{
    if (!handle) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return nullptr;
    }
    if (!handle->client) {
        FLUMEN_LOG(logError, "inter_handler->m_client is null!\n");
        return nullptr;
    }
    return handle->client;
}
} // namespace

extern "C" {

int set_user_agent(StreamClientHandle* handle, const char* text)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->setUserAgent(text) : -1;
}

int set_connectInfo(StreamClientHandle* handle, const char* text)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->setConnectType(text) : -1;
}

int set_authorization(StreamClientHandle* handle, const char* user, const char* password)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->setAuthorization(user, password) : -1;
}

int set_encrypt(StreamClientHandle* handle, const unsigned char* record, int length)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->setEncryptConfig(record, length) : -1;
}

int set_config(StreamClientHandle* handle, int id, const void* value, int length)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->set_config(id, value, length) : -1;
}

int stream_getMediaTotal(StreamClientHandle* handle)
{
    if (!handle) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return -1;
    }
    return handle->client ? handle->client->getMediaTotal() : -1;
}

int stream_getMediaInfoByIndex(StreamClientHandle* handle, int index, StreamMediaInfo* info)
{
    if (!handle) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return -1;
    }
    return handle->client ? handle->client->getMediaInfo(index, info) : -1;
}

const char* stream_getSdpInfo(StreamClientHandle* handle)
{
    if (!handle) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return nullptr;
    }
    if (!handle->client) {
        FLUMEN_LOG(logError, "client is null!\n");
        return nullptr;
    }
    const char* text = handle->client->getSdpText();
    if (!text)
        FLUMEN_LOG(logError, "sdpparser is null!\n");
    return text;
}

int getConnectInfo(StreamClientHandle* handle, StreamConnectInfo* info)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->getConnectInfo(info) : -1;
}

int getErrorCode(StreamClientHandle* handle, int* code)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->getErrorCode(code) : -1;
}

int getStreamVerifyInfo(StreamClientHandle* handle, StreamVerifyInfo* info)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->getStreamVerifyInfo(info) : -1;
}

} // extern "C"
