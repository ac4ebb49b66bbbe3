#ifndef FLUMEN_RTSP_CLIENT_API_H
#define FLUMEN_RTSP_CLIENT_API_H

/*
 * Plain function interface of the RTSP client, for hosts that do not use the
 * component framework: one handle pulls one RTSP stream. Callable from C.
 *
 * Order: stream_start_up; create_handler(_ext); set_* (settings take effect
 * when a start creates the session); stream_start(_ext); stream_play after
 * status 2; stream_pause / stream_play / queries; put_audio after status 4;
 * stream_close; destroy_handler; stream_clean_up.
 *
 * Results are 0 for success and -1 for failure unless a function says
 * otherwise. The callbacks run on the library's network threads, never inside
 * a call of this interface; none runs any more once stream_close returned.
 */

#include "Flumen/Export.h"

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define FLUMEN_API_DEFAULT(value) = value
extern "C" {
#else
#define FLUMEN_API_DEFAULT(value)
#endif

/* One media frame as the session delivers it; data is valid during the call only. */
typedef void (*StreamFrameProc)(unsigned char* data, int length, void* user);
/* One status change (STREAM_STATUS_... below). */
typedef void (*StreamStateProc)(int status, void* user);
/* The whole text of a message of the server; both reserved arguments are null. */
typedef void (*StreamMessageProc)(const char* text, void* user, void* reserved1, void* reserved2);
/* A stream-information report as JSON text of `length` bytes; the reserved arguments are zero. */
typedef void (*StreamInfoProc)(void* user, const char* json, int length, void* reserved1, int reserved2);

/* Statuses given to StreamStateProc. */
enum StreamStatus {
    STREAM_STATUS_FAILED = 1,          /* the code can be read with getErrorCode */
    STREAM_STATUS_READY = 2,           /* description known; stream_play may follow */
    STREAM_STATUS_AUTH_REFUSED = 3,
    STREAM_STATUS_PLAYING = 4,         /* talk-back audio is accepted from now on */
    STREAM_STATUS_FINISHED = 5,        /* e.g. the end of a played file */
    STREAM_STATUS_PAUSED = 6,
    STREAM_STATUS_AUTH_EXHAUSTED = 7,
    STREAM_STATUS_PAUSE_SUPPORTED = 8,
    STREAM_STATUS_PAUSE_UNSUPPORTED = 9,
    STREAM_STATUS_EXT_ERROR0 = 10,
    STREAM_STATUS_EXT_ERROR1 = 11,
    STREAM_STATUS_LIVE_OVER = 12,
    STREAM_STATUS_ACCOUNT_BLOCKED = 13,
    STREAM_STATUS_REDIRECTED = 14,
    STREAM_STATUS_UNAVAILABLE = 99,    /* the server answered 503 */
    STREAM_STATUS_USER_BASE = 100      /* 100 + n: the server sent user code n (0..999) */
};

/* Transports of StreamStartParam. */
enum StreamTransport {
    STREAM_TRANSPORT_TCP = 0,          /* media interleaved on the RTSP connection */
    STREAM_TRANSPORT_UDP = 1,
    STREAM_TRANSPORT_TCP_PACKED = 3,   /* interleaved, packet type 2 */
    STREAM_TRANSPORT_TCP_PRIVATE = 4   /* interleaved, packet type 9 */
};

/* Socket types of stream_start_ext. */
enum StreamSocketType {
    STREAM_SOCKET_TCP = 0,
    STREAM_SOCKET_TLS = 1,
    STREAM_SOCKET_QUIC = 2,
    STREAM_SOCKET_UDT = 3
};

/* Media kinds and directions of a described track. */
enum StreamMediaType {
    STREAM_MEDIA_VIDEO = 0,
    STREAM_MEDIA_AUDIO = 1,
    STREAM_MEDIA_APPLICATION = 2,
    STREAM_MEDIA_OTHER = 3
};
enum StreamDirection {
    STREAM_DIRECTION_SENDRECV = 0,
    STREAM_DIRECTION_RECVONLY = 1,
    STREAM_DIRECTION_SENDONLY = 2,
    STREAM_DIRECTION_OTHER = 3
};

/* Ids of set_config; each value has the size named here and at least that
   many bytes must be given. */
enum StreamConfigId {
    STREAM_CONFIG_WAIT_MESSAGE_TIMEOUT = 0, /* int32 seconds (default 10) */
    STREAM_CONFIG_EXTRA_ERROR = 1,          /* byte */
    STREAM_CONFIG_STREAM_INFO = 2,          /* StreamInfoConfig */
    STREAM_CONFIG_TOS = 3,                  /* int32, applied when 0..255 */
    STREAM_CONFIG_DECRYPT_RECORD3 = 4,      /* 340-byte stream-decryption record */
    STREAM_CONFIG_CLOSE_AUTH_RETRY = 5,     /* int32, applied when not negative */
    STREAM_CONFIG_DECRYPT_RECORD4 = 6,      /* 80-byte stream-decryption record */
    STREAM_CONFIG_REDIRECT_DISABLE = 7,     /* byte */
    STREAM_CONFIG_REALTIME_RECEIVE = 8,     /* byte */
    STREAM_CONFIG_STREAM_VERIFY = 9,        /* int32, 0 or not 0 */
    STREAM_CONFIG_FORCE_PACK_FIELD = 10     /* byte */
};

typedef struct StreamHandlerParam {
    StreamFrameProc frameProc FLUMEN_API_DEFAULT(nullptr);
    StreamStateProc stateProc FLUMEN_API_DEFAULT(nullptr);
    int32_t mode FLUMEN_API_DEFAULT(0); /* 2: ONVIF back-channel session */
} StreamHandlerParam;

typedef struct StreamPlayParam {
    bool useScale FLUMEN_API_DEFAULT(false); /* true "Scale:", false "Speed:" */
    float start FLUMEN_API_DEFAULT(-1.0f);   /* seconds; negative: no range */
    float end FLUMEN_API_DEFAULT(-1.0f);     /* seconds; negative: open end */
    float speed FLUMEN_API_DEFAULT(0.0f);    /* 0.0 is sent as full speed */
} StreamPlayParam;

typedef struct StreamStartParam {
    char url[1024] FLUMEN_API_DEFAULT({});   /* NUL-terminated rtsp:// URL */
    int32_t transport FLUMEN_API_DEFAULT(-1); /* StreamTransport */
    int32_t socket FLUMEN_API_DEFAULT(-1);    /* >= 1: an already connected socket descriptor */
    StreamPlayParam play;                    /* kept only; stream_play's values take effect */
} StreamStartParam;

typedef struct StreamMediaInfo {
    int32_t mediaType; /* StreamMediaType */
    int32_t direction; /* StreamDirection */
} StreamMediaInfo;

/* Texts belong to the session and stay valid while it lives. */
typedef struct StreamConnectInfo {
    const char* requestId;
    int32_t requestIdLength;
    const char* localAddr;
    int32_t localAddrLength;
    uint16_t localPort;
    const char* serverAddr;
    int32_t serverAddrLength;
    uint16_t serverPort;
} StreamConnectInfo;

typedef struct StreamVerifyInfo {
    int32_t verifyWord;
    int32_t packetType;
    int32_t decryptState; /* 0 none, 1 negotiated-key adapter, 2..5 the decryption records */
    int32_t socketType;   /* 1 TCP, 5 UDT, 8 TLS, 9 QUIC, 10 KWRT */
    int32_t extra;
} StreamVerifyInfo;

/* Value of set_config STREAM_CONFIG_STREAM_INFO. */
typedef struct StreamInfoConfig {
    StreamInfoProc infoProc FLUMEN_API_DEFAULT(nullptr); /* null: no stream information */
    const char* requestId FLUMEN_API_DEFAULT(nullptr);   /* sent as "x-pcs-request-id"; copied by set_config */
    uint32_t eventMask FLUMEN_API_DEFAULT(0);            /* 1 start, 2 disconnect, 4 start failed, 8 lost frames, 16 delay */
    int32_t lostDuration FLUMEN_API_DEFAULT(0);          /* seconds; > 0 when bit 8 is set */
    int32_t reserved[8] FLUMEN_API_DEFAULT({});
    int64_t reserved64[4] FLUMEN_API_DEFAULT({});
} StreamInfoConfig;

/* Opaque: the host only passes it back. */
typedef struct StreamClientHandle StreamClientHandle;

FLUMEN_API int stream_start_up(void);
FLUMEN_API int stream_clean_up(void);

/* Null when param is null or nothing could be made. */
FLUMEN_API StreamClientHandle* create_handler(const StreamHandlerParam* param, void* user);
FLUMEN_API StreamClientHandle* create_handler_ext(const StreamHandlerParam* param, void* user,
                                                  StreamMessageProc messageProc);
/* Frees the handle record only: stream_close must come first. */
FLUMEN_API void destroy_handler(StreamClientHandle* handle);

/* 0 when the session was set going (the outcome arrives as a status). */
FLUMEN_API int stream_start(StreamClientHandle* handle, const StreamStartParam* param);
/* socketObject: null or a connected Tessel::CSock; the library owns it once handle and param are
   given, also when the start then fails. */
FLUMEN_API int stream_start_ext(StreamClientHandle* handle, const StreamStartParam* param, int socketType,
                                void* socketObject, void* reserved1, void* reserved2);
FLUMEN_API int stream_setup(StreamClientHandle* handle, int index);
FLUMEN_API int stream_play(StreamClientHandle* handle, const StreamPlayParam* param);
FLUMEN_API void stream_pause(StreamClientHandle* handle);
FLUMEN_API int stream_inquirePause(StreamClientHandle* handle);
FLUMEN_API int start_aliveTimer(StreamClientHandle* handle);
/* No callback of this handle runs any more once it returned. */
FLUMEN_API int stream_close(StreamClientHandle* handle);
/* One talk-back frame in the private frame format (at least its 24-byte header). */
FLUMEN_API void put_audio(StreamClientHandle* handle, unsigned char* data, int length);

FLUMEN_API int set_user_agent(StreamClientHandle* handle, const char* text);
FLUMEN_API int set_connectInfo(StreamClientHandle* handle, const char* text);
FLUMEN_API int set_authorization(StreamClientHandle* handle, const char* user, const char* password);
/* The 1044-byte encryption record (TCP only). */
FLUMEN_API int set_encrypt(StreamClientHandle* handle, const unsigned char* record, int length);
FLUMEN_API int set_config(StreamClientHandle* handle, int id, const void* value, int length);

FLUMEN_API int stream_getMediaTotal(StreamClientHandle* handle);
FLUMEN_API int stream_getMediaInfoByIndex(StreamClientHandle* handle, int index, StreamMediaInfo* info);
/* The session description; valid until the next call on this handle or its close. */
FLUMEN_API const char* stream_getSdpInfo(StreamClientHandle* handle);
FLUMEN_API int getConnectInfo(StreamClientHandle* handle, StreamConnectInfo* info);
FLUMEN_API int getErrorCode(StreamClientHandle* handle, int* code);
FLUMEN_API int getStreamVerifyInfo(StreamClientHandle* handle, StreamVerifyInfo* info);

#ifdef __cplusplus
}
#endif

#undef FLUMEN_API_DEFAULT

#endif
