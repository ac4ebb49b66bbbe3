#ifndef FLUMEN_HTTP_STREAM_CLIENT_API_H
#define FLUMEN_HTTP_STREAM_CLIENT_API_H

/*
 * Plain function interface of the private HTTP streaming client, for hosts
 * that do not use the component framework: one handle pulls, pushes or talks
 * over one private HTTP session. Callable from C.
 *
 * Order: create_http_client_handler; http_client_set_config (server
 * information and procedures first, the rest in any order);
 * init_http_client_stream_mode for pushing and talking; init_http_client or
 * init_http_client_with_sock; http_client_play / http_client_pause /
 * http_client_put_frame / queries; http_client_close, which frees the handle.
 *
 * Results are 0 for success and -1 for failure unless a function says
 * otherwise. Callbacks run on the library's network threads with the `user`
 * pointer given to create_http_client_handler; none runs any more once
 * http_client_close has returned.
 */

#include "Flumen/Export.h"
#include "Flumen/RtspClientApi.h" /* StreamVerifyInfo, shared with the RTSP client */

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#include "Flumen/IStreamAdaptor.h"
#include <string>
#define FLUMEN_API_DEFAULT(value) = value
/* The adaptation records are the adaptor's own. */
typedef Ostrel::Flumen::StreamFeedbackInfo StreamFeedbackInfo;
typedef Ostrel::Flumen::StreamLevelInfo StreamLevelInfo;
typedef Ostrel::Flumen::StreamAdaptorConfig StreamAdaptorConfig;
extern "C" {
#else
#define FLUMEN_API_DEFAULT(value)
/* The same layouts as the adaptor's records (Flumen/IStreamAdaptor.h). */
typedef struct StreamLevelInfo {
    uint32_t level;
    uint32_t bitrate; /* kbps */
    uint32_t width;
    uint32_t height;
    uint32_t reserved0; /* the stream type the level is announced with */
    bool isMax;
    bool isMin;
    uint8_t reserved[50];
} StreamLevelInfo;
typedef struct StreamAdaptorConfig {
    bool adaptEnable;
    const StreamLevelInfo* levels;
    int32_t levelCount;
    uint8_t reserved[52];
} StreamAdaptorConfig;
typedef struct StreamFeedbackInfo {
    int32_t bufferTime; /* ms buffered at the player; 0 or less unknown */
    double frameRate;
    uint8_t reserved[80];
} StreamFeedbackInfo;
#endif

/* Keys of http_client_set_config; each value's record and exact length in
   the comment ("any": passed on whole, the client checks it). */
enum HttpClientConfigKey {
    HTTP_CLIENT_CONFIG_SERVER_INFO = 1,        /* HttpClientServerInfo */
    HTTP_CLIENT_CONFIG_AUTHORIZATION = 2,      /* HttpClientAuthInfo */
    HTTP_CLIENT_CONFIG_PROC = 3,               /* HttpClientProcInfo */
    HTTP_CLIENT_CONFIG_PACKET_TYPE = 4,        /* int32: 0 private frames, 1 RTP */
    HTTP_CLIENT_CONFIG_KEEPALIVE_INTERVAL = 5, /* int32 seconds, 1 or more */
    HTTP_CLIENT_CONFIG_ZLV_ENCRYPT = 6,        /* any: 312-byte stream-encryption record */
    HTTP_CLIENT_CONFIG_APPEND_HEADER = 7,      /* int32 header id (HTTP_CLIENT_HEADER_...) */
    HTTP_CLIENT_CONFIG_PLAY_PARAM = 8,         /* HttpClientPlayInfo */
    HTTP_CLIENT_CONFIG_USE_PRIVATE_METHOD = 9, /* byte */
    HTTP_CLIENT_CONFIG_TRANSPORT_INFO = 10,    /* HttpClientTransportInfo */
    HTTP_CLIENT_CONFIG_STREAM_INFO = 11,       /* HttpClientStreamInfo */
    HTTP_CLIENT_CONFIG_OX_ENCRYPT3 = 13,       /* any: 340-byte stream-encryption record */
    HTTP_CLIENT_CONFIG_OX_ENCRYPT4 = 14,       /* any: 80-byte stream-encryption record */
    HTTP_CLIENT_CONFIG_CROSS_FILE = 15,        /* int32 flag, length not checked */
    HTTP_CLIENT_CONFIG_REALTIME_RECV = 16,     /* byte */
    HTTP_CLIENT_CONFIG_STREAM_VERIFY = 17,     /* int32 flag, length not checked */
    HTTP_CLIENT_CONFIG_MSG_ENCRYPT = 18,       /* any: 400-byte message-encryption record */
    HTTP_CLIENT_CONFIG_STREAM_ADAPTOR = 19     /* StreamAdaptorConfig */
};

/* Header ids of HTTP_CLIENT_CONFIG_APPEND_HEADER. */
enum HttpClientHeaderId {
    HTTP_CLIENT_HEADER_CONNECT_TYPE_P2P = 0 /* "Connect-Type: P2P" */
};

/* Socket types of init_http_client. */
enum HttpClientSockType {
    HTTP_CLIENT_SOCK_TCP = 0,
    HTTP_CLIENT_SOCK_TLS = 1,
    HTTP_CLIENT_SOCK_QUIC = 2,
    HTTP_CLIENT_SOCK_UDT = 3
};

/* Event types of http_client_handle_event. */
enum HttpClientEventType {
    HTTP_CLIENT_EVENT_SWITCH_STREAM = 1 /* HttpClientSwitchStreamEvent */
};

/* Data of HTTP_CLIENT_EVENT_SWITCH_STREAM (56 bytes). */
typedef struct HttpClientSwitchStreamEvent {
    int32_t level FLUMEN_API_DEFAULT(-1); /* the level to switch to; negative: none */
    int32_t mode FLUMEN_API_DEFAULT(0);   /* 1 adaptation on, anything else off */
    uint8_t reserved[48] FLUMEN_API_DEFAULT({});
} HttpClientSwitchStreamEvent;

/* One received frame; data is the client's and valid during the call only. */
typedef struct HttpClientFrameInfo {
    uint32_t mediaIndex;
    uint32_t type; /* frame type: 'I', 'P', 'A' ... */
    uint32_t size;
    const unsigned char* data;
    uint64_t pts;    /* ms */
    uint64_t operId; /* operation id of the frame */
    uint8_t reserved[136];
} HttpClientFrameInfo;

typedef int (*HttpClientFrameProc)(const unsigned char* data, unsigned int size, void* user,
                                   HttpClientFrameInfo* info);
/* The host may write the player's buffer time and frame rate into feedback. */
typedef int (*HttpClientFrameProcExt)(const unsigned char* data, unsigned int size, void* user,
                                      HttpClientFrameInfo* info, StreamFeedbackInfo* feedback);
/* A notice of the client (HTTP_CLIENT_NOTICE_... of Flumen/IHttpStreamClient.h) and its value. */
typedef void (*HttpClientStateProc)(int state, int param, void* user, void* reserved);
/* The text of a server notice. */
typedef void (*HttpClientMessageProc)(const char* message, void* user, void* reserved1, void* reserved2);
/* A session report as JSON text of `length` bytes. */
typedef void (*HttpClientEventProc)(void* user, const char* json, int length, void* reserved1, void* reserved2);

typedef struct HttpClientServerInfo {
    const char* host; /* server address text */
    uint32_t port;
    const char* url; /* request URL, kept for init_http_client */
    uint8_t reserved[48];
} HttpClientServerInfo;

typedef struct HttpClientAuthInfo {
    const char* user;
    const char* password;
    uint8_t wsse;               /* non-zero: WSSE authorization */
    const char* realm;          /* given: the WSSE digest is made from user, realm and password */
    const char* passwordDigest; /* used when realm is null */
    const void* reserved1;
    const void* reserved2;
    const char* created; /* WSSE creation time text; needed with wsse */
    uint8_t reserved[24];
} HttpClientAuthInfo;

typedef struct HttpClientProcInfo {
    int32_t packetType; /* must be 0 */
    HttpClientFrameProc frameProc;
    HttpClientStateProc stateProc; /* required */
    HttpClientMessageProc messageProc;
    const void* reserved1;
    const void* reserved2;
    HttpClientFrameProcExt frameProcExt; /* used when frameProc is null */
    uint8_t reserved[24];
} HttpClientProcInfo;

typedef struct HttpClientCrossFile {
    const char* text; /* URL of the file to continue with */
    int32_t length;
} HttpClientCrossFile;

typedef struct HttpClientPlayInfo {
    uint8_t useScale; /* non-zero: speed is a scale */
    float startTime;  /* seconds, or a frame number */
    float endTime;    /* -1: open */
    float speed;
    uint8_t rangeType; /* 1 frame numbers, anything else seconds */
    int8_t frame;      /* non-zero: frame-accurate playback */
    int32_t operId;
    const HttpClientCrossFile* crossFile; /* may be null */
    uint8_t reserved[32];
} HttpClientPlayInfo;

typedef struct HttpClientTransportInfo {
    int32_t recvBuffer; /* bytes, 1 or more */
    int32_t sendBuffer; /* bytes, 1 or more */
    uint8_t reserved[64];
} HttpClientTransportInfo;

typedef struct HttpClientStreamInfo {
    HttpClientEventProc eventProc;
    const char* requestId; /* sent as "x-pcs-request-id"; may be null */
    uint32_t eventMask;    /* 1 start, 2 disconnect, 4 start failed, 8 lost frames, 16 delay, 32 play steps */
    uint32_t lostDuration; /* seconds; 1 or more with bit 8 */
    uint8_t reserved[64];
} HttpClientStreamInfo;

/* Texts belong to the client and stay valid while it lives. */
typedef struct HttpClientConnectInfo {
    const char* requestId;
    uint32_t requestIdLen;
    const char* localIp;
    uint32_t localIpLen;
    uint16_t localPort;
    const char* peerIp;
    uint32_t peerIpLen;
    uint16_t peerPort;
} HttpClientConnectInfo;

#ifdef __cplusplus
struct HttpClientHeaderInfo {
    std::string name;
    std::string value;
};
#else
/* Only a C++ host can fill it (two standard strings). */
typedef struct HttpClientHeaderInfo HttpClientHeaderInfo;
#endif

/* One audio track of a description (the stride of the library's own track record). */
typedef struct HttpClientAudioTrack {
    uint8_t configured;
    uint8_t initialised;
    int32_t channelNo;
    uint32_t encodeType; /* private audio encode type: 14 PCMA, 26 AAC ... */
    uint32_t sampleRate;
    uint32_t audioChannels;
    uint8_t reserved[44];
} HttpClientAudioTrack;

typedef struct HttpClientAudioInfo {
    uint8_t valid;
    int32_t count; /* tracks 1 to 4 */
    HttpClientAudioTrack tracks[5];
} HttpClientAudioInfo;

typedef struct HttpClientVideoInfo {
    uint8_t valid;
    uint32_t width;
    uint32_t height;
    uint32_t gop;
    uint32_t encodeType;
    uint32_t frameRate;
    uint8_t svcFlag;
    uint8_t keyInfoFlag;
} HttpClientVideoInfo;

/* Opaque: the host only passes it back. */
typedef struct HttpClientHandleCell* HttpClientHandle;

/* Registers the client component; call once before create_http_client_handler. */
FLUMEN_API void initFlumenHttpStreamClientComponent(void);

/* Null when no client could be made (initFlumenHttpStreamClientComponent not called). */
FLUMEN_API HttpClientHandle create_http_client_handler(void* user);
FLUMEN_API int http_client_set_config(HttpClientHandle handle, int key, void* value, int len);
/* type HTTP_CLIENT_EVENT_SWITCH_STREAM with exactly 56 bytes of data. */
FLUMEN_API int http_client_handle_event(HttpClientHandle handle, int type, void* data, int len);
FLUMEN_API int init_http_client(HttpClientHandle handle, int sockType);
/* sock: a connected TCP socket descriptor, owned by the client from here on. */
FLUMEN_API int init_http_client_with_sock(HttpClientHandle handle, int sock);
/* mode 0 receive, 1 push with the description in the request, 2 push without it;
   type 0 live, 1 playback, 2 talk, 3 visual talk, 4 download. */
FLUMEN_API int init_http_client_stream_mode(HttpClientHandle handle, const char* url, int mode, int type,
                                            unsigned int trackidFlags);
FLUMEN_API int http_client_play(HttpClientHandle handle, const HttpClientPlayInfo* info);
FLUMEN_API int http_client_pause(HttpClientHandle handle);
/* Frees the handle; no callback runs once it returned. */
FLUMEN_API int http_client_close(HttpClientHandle handle);
FLUMEN_API int http_client_getauthsalt(HttpClientHandle handle, const char** salt);
FLUMEN_API int http_client_init_sdp_for_talk(HttpClientHandle handle, bool flag, const HttpClientAudioInfo* audio);
FLUMEN_API int http_client_init_back_sdp(HttpClientHandle handle, bool flag, const HttpClientVideoInfo* video,
                                         const HttpClientAudioInfo* audio);
FLUMEN_API int http_client_get_media_encode(HttpClientHandle handle, HttpClientAudioInfo* audio);
FLUMEN_API int http_client_enable_media(HttpClientHandle handle, unsigned int flags, const char* url);
FLUMEN_API int http_client_disable_media(HttpClientHandle handle, unsigned int flags, const char* url);
/* One private frame (header included) of size bytes. */
FLUMEN_API int http_client_put_frame(HttpClientHandle handle, const HttpClientFrameInfo* info);
FLUMEN_API int http_client_getConnectInfo(HttpClientHandle handle, HttpClientConnectInfo* info);
/* Copies the description without a terminating zero; its length in *outLen. */
FLUMEN_API int http_client_getSdpInfo(HttpClientHandle handle, char* buffer, int bufferLen, unsigned int* outLen);
FLUMEN_API int http_client_stream_control(HttpClientHandle handle, const char* url, void* param);
FLUMEN_API int http_client_append_head(HttpClientHandle handle, const HttpClientHeaderInfo* header);
FLUMEN_API int http_client_getStreamVerifyInfo(HttpClientHandle handle, StreamVerifyInfo* info);

#ifdef __cplusplus
}
#endif

#undef FLUMEN_API_DEFAULT

#endif
