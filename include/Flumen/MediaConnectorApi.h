#ifndef FLUMEN_MEDIA_CONNECTOR_API_H
#define FLUMEN_MEDIA_CONNECTOR_API_H

/*
 * Plain function interface of the media connector, for hosts that do not use
 * the component framework. Callable from C.
 *
 * Order: initFlumenMediaConnectorComponent (C++ start-up of the library),
 * media_connector_create, media_connector_init (1 on success),
 * media_connector_start (0), media_connector_put_frame as frames come,
 * media_connector_close. Frames and events arrive on the library's network
 * threads from the moment init succeeds.
 */

#include "Flumen/Export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Event codes of MediaConnectorEventProc (first 32-bit word of the record). */
enum MediaConnectorEvent { MEDIA_CONNECTOR_EVENT_FAILED = 1, MEDIA_CONNECTOR_EVENT_CONNECTED = 2 };

enum { MEDIA_CONNECTOR_EVENT_RECORD_SIZE = 136 };

/* The address of the cell that media_connector_create allocated. */
typedef void** MediaConnectorHandle;

/* A received frame; data is valid during the call only. reserved is null. */
typedef void (*MediaConnectorFrameProc)(int channel, const void* data, unsigned int size, void* user, void* reserved);
/* A link event: event points to a record of `length` (136) bytes. */
typedef void (*MediaConnectorEventProc)(const void* event, int length, void* user, void* reserved);

typedef struct MediaConnectorInitParam {
    int32_t sockType; /* 1 TCP, 5 UDT */
    char localAddress[128];
    int32_t localPort; /* below 1: the first free port from 20000 */
    MediaConnectorFrameProc frameProc;
    MediaConnectorEventProc eventProc;
    int32_t vrqLimit; /* KB */
} MediaConnectorInitParam;

typedef struct MediaConnectorMediaParam {
    int32_t direction; /* 1 receive, 2 send */
    int32_t srcType;
    int32_t dstType;
    int32_t audioEncode; /* above 0: the entry carries audio */
    int32_t audioSampleRate;
    int32_t videoEncode; /* above 0: the entry carries video */
    uint8_t reserved[384];
} MediaConnectorMediaParam;

typedef struct MediaConnectorStartParam {
    char remoteAddress[128];
    uint16_t remotePort;
    MediaConnectorMediaParam* media;
    int32_t mediaNum; /* 1 or 2 */
} MediaConnectorStartParam;

typedef struct MediaConnectorFrameParam {
    int32_t reserved;
    int32_t frameType; /* 'I', 'P', 'B', 'J', 1, 2, 4 video, 'A' audio, 3 */
    uint32_t size;
    const void* data;
    uint64_t timeStamp; /* pts in ms */
} MediaConnectorFrameParam;

FLUMEN_API MediaConnectorHandle media_connector_create(void* user);
FLUMEN_API int media_connector_init(MediaConnectorHandle handle, const MediaConnectorInitParam* param);
FLUMEN_API int media_connector_start(MediaConnectorHandle handle, const MediaConnectorStartParam* param);
FLUMEN_API void media_connector_put_frame(MediaConnectorHandle handle, const MediaConnectorFrameParam* frame);
FLUMEN_API int media_connector_close(MediaConnectorHandle handle);
/* Registers the connector component (also declared in Flumen/MediaRelay.h). */
FLUMEN_API void initFlumenMediaConnectorComponent(void);

#ifdef __cplusplus
}
#endif

#endif
