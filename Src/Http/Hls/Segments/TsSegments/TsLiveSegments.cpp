/*
 * Builds live TS segments from the media session's chunks, cutting at key frames, and offers a
 * segment only once it is complete. onSdpEvent configures the tracks and restarts the playlist,
 * onTsStream fills the current segment, and store measures it, encrypts it if the store has a key,
 * installs it in the ring and then lists it. The key frame that ends one segment is held back and
 * becomes the first packet of the next. The factory here chooses between this store and the
 * recorded one by URL.
 */
#include "Http/Hls/Segments/TsSegments/TsLiveSegments.h"

#include "Component/Component.h"
#include "Corsa/FrameState.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/Hls/Segments/TsSegments/TsVodSegments.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/HlsDump.h"
#include "Util/LogRedact.h"

#include <cstdio>

namespace Ostrel::Flumen {

// The live test comes first, so a URL that holds both parts gets a live store. With neither part
// the result is null.
Component::IUnknown* CTsSegmentsFactory::create(const std::string& url)
{
    if (url.find("/live/") != std::string::npos) return new CTsLiveSegments(url);
    if (url.find("/vod/") != std::string::npos) return new CTsVodSegments(url);
    FLUMEN_LOG(logError, "invalid url: %s\n", redactUrlForLog(url).c_str());
    return nullptr;
}

CTsLiveSegments::CTsLiveSegments(const std::string& url)
    : TLiveRingSegments(url, CHlsConfig::instance()->snapshot().slice.tslivenum, HlsSegmentKind::ts, "TsLiveSegments",
                        "ts")
{
}

CTsLiveSegments::~CTsLiveSegments()
{
    // The media session goes first: no chunk arrives while the rings go.
    stopMediaFirst();
    FLUMEN_LOG(logInfo, "[%p], destroy CTsLiveSegments\n", static_cast<void*>(this));
}

Fundus::CVersion CTsLiveSegments::getVersion() { return Fundus::CVersion("CTsLiveSegments", 1, 0, 0, "", __DATE__); }

int CTsLiveSegments::init(int)
{
    const InitStep step = firstInit();
    if (step != InitStep::proceed) return step == InitStep::done ? 0 : -1;
    bool refused = false;
    // Encryption is settled before the media opens, so that the first stored segment is covered
    // too. Without an encryptor, store leaves segments plain.
    m_tsencrypt = CHlsEncrypt::forStore(m_url, refused);
    if (refused) return refuseForKey();
    return openLiveMedia(m_url, m_segDuration / 1000, false);
}

int CTsLiveSegments::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    // This status stands unless the tracks are configured, so every failure below reports not
    // found.
    int code = httpStatusNotFound;
    if (type == Corsa::streamEventInitSdpSuccess) {
        Corsa::CSdpParser parser;
        if (!param || !m_media) {
            FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
            m_finish += 1;
        } else if (parser.attach(param->text.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], attach sdp failed\n", static_cast<void*>(this));
            m_finish += 1;
        } else {
            if (configureTracks(parser, *param, Corsa::formTs, Corsa::TransformatCreateProc())) {
                code = httpStatusOk;
                restartPlaylist();
                Fundus::CGuard guard(m_mutex);
                // Clearing the held key frame makes onTsStream wait for a key frame of the new
                // stream.
                m_keyFrame = Corsa::CMediaFrame();
            }
        }
    } else if (!liveStreamEvent(type, [this] { store(true, 0); })) {
        return 0;
    }
    // Unlike in the streamed stores the last argument is false, because the playlist here names
    // only segments that are already stored.
    settleStart(type, code, false);
    return 0;
}

int CTsLiveSegments::startPlay()
{
    return startStreamingTo(Corsa::MediaFrameProc(&CTsLiveSegments::onTsStream, this));
}

void CTsLiveSegments::onTsStream(int packetType, Corsa::CMediaFrame& chunk)
{
    // The frame procedure alone fills the current segment (one thread).
    std::shared_ptr<TsSegment> current = currentSegment();
    if (m_finish.load() > 0 || !current) return;
    const int type = chunk.getType();
    const bool key = Corsa::FrameType::isKey(type);
    if (!m_keyFrame.valid() && !key) return;
    const int slice = chunk.getSlice();
    // The cut falls on a key chunk whose slice mark is neither none nor last, and only when the
    // segment already has packets. The chunk's time becomes the end of the closed segment.
    if (!current->packets.empty() && key && slice != Corsa::sliceNone && slice != Corsa::sliceLast) {
        m_keyFrame = chunk;
        store(false, chunk.getPts());
        // store has moved on to another segment, so the pointer is read again; the discontinuity
        // then marks the segment this key chunk opens.
        current = currentSegment();
        if (!current) return;
        if (chunk.getNewFormat() == Corsa::newFormatEncoding) {
            current->discontinuity = true;
            FLUMEN_LOG(logInfo, "[%p], encodechange \n", static_cast<void*>(this));
        }
        return;
    }
    if (current->packets.empty()) {
        if (m_keyFrame.valid()) {
            current->packets.push_back({packetType, m_keyFrame});
            current->tsLen += static_cast<int>(m_keyFrame.size());
            current->firstPts = m_keyFrame.getPts();
            // If the chunk is the held key frame itself, with the same time and the same data, it
            // is already in and must not be added twice.
            if (m_keyFrame.getPts() == chunk.getPts() && m_keyFrame.sharesWith(chunk)) return;
        } else {
            m_keyFrame = chunk;
            current->firstPts = chunk.getPts();
            FLUMEN_LOG(logInfo, "[%p], first I frame \n", static_cast<void*>(this));
        }
    }
    current->packets.push_back({packetType, chunk});
    current->tsLen += static_cast<int>(chunk.size());
}

void CTsLiveSegments::store(bool last, uint64_t nextPts)
{
    std::shared_ptr<TsSegment> seg = segmentToClose();
    if (!seg) return;
    // The measured duration (key frame to the next segment's key frame);
    // the configured one when the stream ends or the clock went back.
    seg->duration = m_segDuration;
    // Times are in milliseconds: from 1000 to 5200 gives 4200. The comparison comes first because
    // the unsigned difference would wrap if the clock went back. A gap of ten minutes or more, or
    // the 0 passed at the stream's end, leaves the configured duration.
    if (nextPts > seg->firstPts && nextPts - seg->firstPts < 10u * 60 * 1000)
        seg->duration = static_cast<int>(nextPts - seg->firstPts);
    bool listed = true;
    unsigned int number = 0;
    {
        Fundus::CGuard guard(m_mutex);
        rotateRings();
        number = m_live_buffer_pos;
        if (m_tsencrypt) {
            std::string uri, iv;
            if (m_tsencrypt->getkeyinfo(number, uri, iv)) {
                seg->hasKey = true;
                seg->keyUri = uri;
                seg->ivHex = iv;
            }
            // Encryption works on a second packet list that is swapped in only on success, so the
            // stored list is never half replaced.
            TsSegment copy;
            copy.packets = seg->packets;
            copy.tsLen = seg->tsLen;
            if (m_tsencrypt->encrypt(static_cast<int>(number), copy)) {
                seg->packets.swap(copy.packets);
                seg->tsLen = copy.tsLen;
            } else {
                // Never served plain: the number is taken, the slot holds nothing.
                listed = false;
            }
        }
        if (listed) {
            joinPackets(seg->packets, storedPieceBytes);
            // The sender learns the segment's end from this mark, also on
            // the single packet of an encrypted segment.
            seg->packets.back().frame.setSlice(2, nullptr);
            // The file is made last, from the packets as they are after encryption, joining and
            // marking.
            seg->file = fileOfPackets(seg->packets);
            if (m_gapBefore) seg->discontinuity = true;
            // The next key line must repeat the key after a withheld segment.
        }
        // If segment 7 cannot be encrypted, its slot is installed empty and it is not listed;
        // segment 8 then carries the discontinuity.
        m_gapBefore = !listed;
        install(listed ? seg : nullptr, last);
    }
    // The entry is published after the segment is in the ring, so a session that reads the number
    // from the playlist can already fetch it.
    std::shared_ptr<CHlsIndexPublisher> writer = publisher();
    if (listed && writer) {
        PlaylistEntry entry;
        entry.segNo = static_cast<int>(number);
        entry.duration = static_cast<unsigned int>(seg->duration);
        entry.discontinuity = seg->discontinuity;
        entry.hasKey = seg->hasKey;
        entry.keyUri = seg->keyUri;
        entry.ivHex = seg->ivHex;
        writer->updatePlayList(entry, last);
    }
    // This also runs for a withheld segment, whose number is used up all the same.
    afterStore(number);
}

} // namespace Ostrel::Flumen
