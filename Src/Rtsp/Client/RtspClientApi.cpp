// The plain function interface: handles, start, play, pause, close and
// talk-back. Each function checks its handle and forwards to the wrapper.
#include "Flumen/RtspClientApi.h"

#include "Rtsp/Client/RtspClientApiHandle.h"
#include "Rtsp/Client/RtspClientWrapper.h"

#include "FlumenLog.h"

#include "Tessel/SockStream.h"

#include <cstring>
#include <new>

using Ostrel::Flumen::CRtspClientWrapper;
using Ostrel::Flumen::logError;
using Ostrel::Flumen::logWarn;

namespace {
constexpr size_t urlSize = sizeof(StreamStartParam{}.url);

// Every call but the handle's creation and destruction logs a missing handle.
bool handleGiven(const StreamClientHandle* handle)
{
    if (!handle) {
        FLUMEN_LOG(logError, "handler is null!\n");
        return false;
    }
    return true;
}

// The handle's wrapper, a missing handle or wrapper logged (null then).
CRtspClientWrapper* wrapperOf(StreamClientHandle* handle)
{
    if (!handleGiven(handle))
        return nullptr;
    if (!handle->client)
        FLUMEN_LOG(logError, "[%p], m_client is null\n", static_cast<void*>(handle));
    return handle->client;
}
} // namespace

extern "C" {

int stream_start_up(void) { return 0; }

int stream_clean_up(void) { return 0; }

StreamClientHandle* create_handler(const StreamHandlerParam* param, void* user)
{
    return create_handler_ext(param, user, nullptr);
}

StreamClientHandle* create_handler_ext(const StreamHandlerParam* param, void* user, StreamMessageProc messageProc)
{
    if (!param) {
        FLUMEN_LOG(logError, "param is null!\n");
        return nullptr;
    }
    StreamClientHandle* handle = new (std::nothrow) StreamClientHandle;
    if (!handle) {
        FLUMEN_LOG(logError, "param is null!\n");
        return nullptr;
    }
    handle->frameProc = param->frameProc;
    handle->stateProc = param->stateProc;
    handle->mode = param->mode;
    handle->client =
        new (std::nothrow) CRtspClientWrapper(param->frameProc, param->stateProc, param->mode, user, messageProc);
    if (!handle->client) {
        FLUMEN_LOG(logError, "param is null!\n");
        delete handle;
        return nullptr;
    }
    return handle;
}

void destroy_handler(StreamClientHandle* handle)
{
    if (!handle)
        return;
    // Without its close the wrapper would go on calling a host that has let
    // go of everything, and could never be ended.
    if (handle->client) {
        FLUMEN_LOG(logWarn, "[%p], handle destroyed before stream_close, closing it now\n", static_cast<void*>(handle));
        stream_close(handle);
    }
    delete handle;
}

int stream_start(StreamClientHandle* handle, const StreamStartParam* param)
{
    Tessel::CSock* sock = nullptr;
    // The socket object is made only when the start will reach the wrapper,
    // which owns it from there on.
    if (handle && handle->client && param && param->socket >= 1) {
        auto* stream = new (std::nothrow) Tessel::CSockStream();
        if (!stream || stream->Attach(param->socket) < 0) {
            FLUMEN_LOG(logError, "[%p], cannot take socket %d\n", static_cast<void*>(handle), param->socket);
            delete stream;
            return -1;
        }
        sock = stream;
    }
    return stream_start_ext(handle, param, 0, sock, nullptr, nullptr);
}

int stream_start_ext(StreamClientHandle* handle, const StreamStartParam* param, int socketType, void* socketObject,
                     void*, void*)
{
    if (!handleGiven(handle))
        return -1;
    if (!handle->client || !param) {
        FLUMEN_LOG(logError, "inter_handler or param is null!\n");
        return -1;
    }
    auto* sock = static_cast<Tessel::CSock*>(socketObject);
    // The URL must end inside its field.
    if (memchr(param->url, '\0', urlSize) == nullptr) {
        FLUMEN_LOG(logError, "[%p], url is not terminated within %zu bytes\n", static_cast<void*>(handle), urlSize);
        delete sock;
        return -1;
    }
    memcpy(handle->url, param->url, urlSize);
    handle->transport = param->transport;
    handle->socket = param->socket;
    handle->play = param->play;
    if (handle->client->startRtspClient(handle->url, param->socket, param->transport, socketType, sock, nullptr) <
        0) {
        FLUMEN_LOG(logError, "start client failed!\n");
        return -1;
    }
    return 0;
}

int stream_setup(StreamClientHandle* handle, int index)
{
    if (!handleGiven(handle))
        return -1;
    return handle->client ? handle->client->setupTrack(index) : -1;
}

int stream_play(StreamClientHandle* handle, const StreamPlayParam* param)
{
    if (!handleGiven(handle))
        return -1;
    if (!param || !handle->client)
        return -1;
    return handle->client->play(param->start, param->end, param->speed, param->useScale);
}

void stream_pause(StreamClientHandle* handle)
{
    if (!handleGiven(handle))
        return;
    if (handle->client)
        handle->client->pause();
}

int stream_inquirePause(StreamClientHandle* handle)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->inquirepause() : -1;
}

int start_aliveTimer(StreamClientHandle* handle)
{
    CRtspClientWrapper* client = wrapperOf(handle);
    return client ? client->startAliveTimer() : -1;
}

int stream_close(StreamClientHandle* handle)
{
    if (!handleGiven(handle))
        return -1;
    CRtspClientWrapper* client = handle->client;
    // The wrapper deletes itself on the reactor: the handle forgets it at
    // once, so that later calls fail cleanly instead of reaching freed memory.
    handle->client = nullptr;
    if (client)
        client->Close();
    return 0;
}

void put_audio(StreamClientHandle* handle, unsigned char* data, int length)
{
    if (!handleGiven(handle))
        return;
    if (handle->client)
        handle->client->put(data, length);
}

} // extern "C"
