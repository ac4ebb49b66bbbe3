/*
 * Demuxes a file with libavformat and turns its packets into self-contained frames. open() picks a
 * video and an audio track and stores their codec settings; readFrame() then pulls packets and
 * passes them to convertPacket until one yields a frame. G.711 takes a detour through m_pcm, from
 * which takePcmBlock cuts blocks of even length, so one packet may give no block or several. The
 * seek methods move the demuxer and then call resetAfterSeek, because buffered samples and running
 * audio times belong to the old position.
 */
#include "media/MediaReader.h"

#include "media/LibavNames.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Host {

namespace {

// The distance between the first two key frames of the track's index, when
// the container keeps one (MP4 does; a TS has none before it is read).
int gopFromIndex(AVStream* stream)
{
    // Key frames at entries 0 and 50 give 50. The scan stops after 2000 entries to keep opening
    // quick, and 0 means that no second key frame was found in them.
    int entries = avformat_index_get_entries_count(stream);
    int first = -1;
    for (int i = 0; i < entries && i < 2000; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME))
            continue;
        if (first < 0)
            first = i;
        else
            return i - first;
    }
    return 0;
}

} // namespace

const char* codecName(MediaCodec codec)
{
    switch (codec) {
    case MediaCodec::h264: return "H.264";
    case MediaCodec::h265: return "H.265";
    case MediaCodec::aac: return "AAC";
    case MediaCodec::g711a: return "G.711A";
    case MediaCodec::g711u: return "G.711U";
    default: return "unknown";
    }
}

CMediaReader::CMediaReader() = default;

CMediaReader::~CMediaReader()
{
    close();
}

int CMediaReader::fail(const std::string& text)
{
    m_error = text;
    return -1;
}

// Brings back the state of a reader that has opened nothing, except for the error text and the
// G.711 block length. Since the error text stays, open() can close first and report afterwards.
// m_aac may keep old values, which m_aacConfigured marks as not valid.
void CMediaReader::close()
{
    if (m_packet)
        av_packet_free(&m_packet);
    if (m_format)
        avformat_close_input(&m_format);
    m_info = MediaInfo();
    m_videoIndex = m_audioIndex = -1;
    m_startUs = 0;
    m_needKey = m_eof = false;
    m_aacConfigured = false;
    m_pcm.clear();
    m_nextAudioUs = INT64_MIN;
}

// Values out of range are pulled in: 5 becomes 10 and 1000 becomes 500. The new length applies
// from the next block cut, even to samples already buffered.
void CMediaReader::setPcmFrameDuration(int ms)
{
    m_pcmFrameMs = std::clamp(ms, 10, 500);
}

// On false neither m_videoIndex nor m_info has changed, so open() can go on to try another stream.
bool CMediaReader::setUpVideo(int index)
{
    AVStream* stream = m_format->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    MediaCodec codec = hostCodecOf(par->codec_id);
    if (!isVideoCodec(codec) || !m_annexB.init(codec, par->extradata, par->extradata_size))
        return false;
    m_videoIndex = index;
    m_info.hasVideo = true;
    m_info.video.codec = codec;
    m_info.video.width = par->width;
    m_info.video.height = par->height;
    // The average rate is preferred, with libavformat's guess as the fallback. 30000/1001 is 29.97
    // and is stored as 30.
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        m_info.video.frameRate = static_cast<int>(std::lround(av_q2d(rate)));
    m_info.video.gop = gopFromIndex(stream);
    return true;
}

bool CMediaReader::setUpAudio(int index)
{
    const AVCodecParameters* par = m_format->streams[index]->codecpar;
    MediaCodec codec = hostCodecOf(par->codec_id);
    if (!isAudioCodec(codec))
        return false;
    int channels = par->ch_layout.nb_channels;
    if (codec == MediaCodec::aac) {
        // AAC without a usable configuration is still accepted, because convertPacket can learn it
        // from the first ADTS header it meets, as in a TS.
        m_aacConfigured = par->extradata_size > 0 &&
                          Corsa::parseAudioSpecificConfig({par->extradata, static_cast<size_t>(par->extradata_size)}, m_aac);
        if (m_aacConfigured)
            m_info.audio.audioSpecificConfig.assign(par->extradata, par->extradata + par->extradata_size);
    } else if (par->sample_rate <= 0 || channels <= 0 || channels > 2) {
        // Rate times channels is the divisor in the G.711 time sums, so neither may be zero.
        return false;
    }
    m_audioIndex = index;
    m_info.hasAudio = true;
    m_info.audio.codec = codec;
    m_info.audio.sampleRate = par->sample_rate;
    m_info.audio.channels = channels;
    return true;
}

// Every failure after the file is opened goes through close() first, so isOpen() is false whenever
// this returns -1.
int CMediaReader::open(const std::string& path)
{
    close();
    m_error.clear();
    int rc = avformat_open_input(&m_format, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        m_format = nullptr;
        return fail("cannot open " + path + ": " + avErrorText(rc));
    }
    rc = avformat_find_stream_info(m_format, nullptr);
    if (rc < 0) {
        close();
        return fail("cannot read the tracks of " + path + ": " + avErrorText(rc));
    }

    // The best track of each kind when the host carries its codec, else the
    // first one it carries.
    int bestVideo = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int bestAudio = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (bestVideo >= 0)
        setUpVideo(bestVideo);
    if (bestAudio >= 0)
        setUpAudio(bestAudio);
    // Fills a place still empty after the best streams were tried: if the best audio is AC-3 and a
    // second track is AAC, the AAC track is taken here.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        AVMediaType type = m_format->streams[i]->codecpar->codec_type;
        if (m_videoIndex < 0 && type == AVMEDIA_TYPE_VIDEO)
            setUpVideo(static_cast<int>(i));
        else if (m_audioIndex < 0 && type == AVMEDIA_TYPE_AUDIO)
            setUpAudio(static_cast<int>(i));
    }
    if (m_videoIndex < 0 && m_audioIndex < 0) {
        close();
        return fail(path + " holds no H.264, H.265, AAC or G.711 track");
    }
    // Packets of the other streams are then dropped inside the demuxer and do not come back from
    // av_read_frame.
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        if (static_cast<int>(i) != m_videoIndex && static_cast<int>(i) != m_audioIndex)
            m_format->streams[i]->discard = AVDISCARD_ALL;

    m_packet = av_packet_alloc();
    if (!m_packet) {
        close();
        return fail("out of memory");
    }
    m_info.path = path;
    m_info.formatName = m_format->iformat->name;
    m_info.durationUs = m_format->duration != AV_NOPTS_VALUE ? m_format->duration : 0;
    m_info.fileSize = m_format->pb ? avio_size(m_format->pb) : -1;
    // Files need not begin at zero, and a TS seldom does. Frames keep the file's own times, while
    // seekByTime counts from this one.
    m_startUs = m_format->start_time != AV_NOPTS_VALUE ? m_format->start_time : 0;
    return 0;
}

// A missing pts is replaced by the dts and the other way round. When both are missing, both
// results are INT64_MIN, which callers must test before doing sums. With a 1/90000 time base,
// 90000 becomes 1000000 us. An unknown duration gives 0.
int64_t CMediaReader::packetTimeUs(AVPacket* packet, int64_t& dtsUs, int64_t& durationUs)
{
    AVRational base = m_format->streams[packet->stream_index]->time_base;
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : pts;
    durationUs = packet->duration > 0 ? av_rescale_q(packet->duration, base, avMicroseconds) : 0;
    if (pts == AV_NOPTS_VALUE) {
        dtsUs = INT64_MIN;
        return INT64_MIN;
    }
    dtsUs = av_rescale_q(dts, base, avMicroseconds);
    return av_rescale_q(pts, base, avMicroseconds);
}

// Cuts one block off the front of m_pcm. At 8000 Hz mono and 40 ms a block is 320 bytes and lasts
// 40000 us. Fewer bytes wait for more packets unless flush is set, when a rest of 100 bytes goes
// out as a block of 12500 us.
bool CMediaReader::takePcmBlock(ElementaryFrame& frame, bool flush)
{
    if (m_pcm.empty() || m_info.audio.sampleRate <= 0)
        return false;
    size_t bytesPerSecond = static_cast<size_t>(m_info.audio.sampleRate) * m_info.audio.channels;
    // However short the duration, a block has at least one byte for each channel, so each cut
    // makes progress.
    size_t block = std::max<size_t>(m_info.audio.channels, bytesPerSecond * m_pcmFrameMs / 1000);
    if (m_pcm.size() < block && !flush)
        return false;
    size_t n = std::min(block, m_pcm.size());
    frame = ElementaryFrame();
    frame.codec = m_info.audio.codec;
    frame.key = true;
    frame.ptsUs = frame.dtsUs = m_pcmStartUs;
    frame.durationUs = static_cast<int64_t>(n) * 1000000 / static_cast<int64_t>(bytesPerSecond);
    frame.bytePos = m_pcmPos;
    frame.data.assign(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(n));
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(n));
    // Later blocks are timed by the samples before them; once the buffer has run empty,
    // convertPacket takes the time of the next packet again.
    m_pcmStartUs += frame.durationUs;
    if (m_pcmPos >= 0)
        m_pcmPos += static_cast<int64_t>(n);
    return true;
}

// Returns 0 on each path; `produced` alone tells whether `frame` was filled. The bytes are copied
// or converted out of the packet, which stays the caller's to release.
int CMediaReader::convertPacket(AVPacket* packet, ElementaryFrame& frame, bool& produced)
{
    produced = false;
    bool video = packet->stream_index == m_videoIndex;
    if (!video && packet->stream_index != m_audioIndex)
        return 0;
    if (packet->size <= 0 || static_cast<size_t>(packet->size) > maxFrameSize)
        return 0; // an empty or absurd packet is passed over, not handed out

    int64_t dtsUs = 0, durationUs = 0;
    int64_t ptsUs = packetTimeUs(packet, dtsUs, durationUs);
    // The converted packet goes out with the packet's times as they stand then.
    auto handOut = [&](ElementaryFrame& out, MediaCodec codec, bool key) {
        out.codec = codec;
        out.key = key;
        out.discard = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
        out.ptsUs = ptsUs;
        out.dtsUs = dtsUs;
        out.durationUs = durationUs;
        out.bytePos = packet->pos;
        frame = std::move(out);
        produced = true;
        return 0;
    };

    if (video) {
        bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        ElementaryFrame out;
        if (!m_annexB.convert(packet->data, static_cast<size_t>(packet->size), key, out.data))
            return 0; // a damaged access unit is dropped; the next key frame recovers
        // Pictures between the seek point and the next key frame refer to ones that were not read,
        // so they are held back. After open() the flag is off and the first picture goes out
        // whatever its kind.
        if (m_needKey && !key)
            return 0;
        m_needKey = false;
        if (ptsUs == INT64_MIN)
            return 0;
        return handOut(out, m_info.video.codec, key);
    }

    MediaCodec codec = m_info.audio.codec;
    // Audio without a time carries on where the previous packet ended. Right after open() or a
    // seek there is no such end, so the packet is dropped.
    if (ptsUs == INT64_MIN) {
        if (m_nextAudioUs == INT64_MIN)
            return 0;
        ptsUs = dtsUs = m_nextAudioUs;
    }
    if (codec == MediaCodec::g711a || codec == MediaCodec::g711u) {
        if (m_pcm.empty()) {
            m_pcmStartUs = ptsUs;
            m_pcmPos = packet->pos;
        }
        if (m_pcm.size() + static_cast<size_t>(packet->size) > maxFrameSize)
            m_pcm.clear();
        m_pcm.insert(m_pcm.end(), packet->data, packet->data + packet->size);
        int64_t bytesPerSecond = static_cast<int64_t>(m_info.audio.sampleRate) * m_info.audio.channels;
        m_nextAudioUs = ptsUs + static_cast<int64_t>(packet->size) * 1000000 / bytesPerSecond;
        // Hands out the first block at most. If 1000 bytes are buffered and a block is 320,
        // readFrame fetches two more before it reads the file again, and 40 bytes wait for the
        // next packet.
        produced = takePcmBlock(frame, false);
        return 0;
    }

    // AAC: a packet that is already ADTS goes as it is (TS carries it so);
    // raw blocks get the header their track's configuration gives.
    ElementaryFrame out;
    Corsa::AdtsHeader adts;
    // The frame size must match the packet too, as raw AAC could begin with bytes that look like
    // an ADTS header.
    if (Corsa::parseAdtsHeader({packet->data, static_cast<size_t>(packet->size)}, adts) &&
        adts.frameSize == static_cast<size_t>(packet->size)) {
        out.data.assign(packet->data, packet->data + packet->size);
        // A configuration from the track's extradata is kept in preference to the one in the
        // header.
        if (!m_aacConfigured) {
            m_aac = adts.config;
            m_aacConfigured = true;
        }
    } else {
        uint8_t header[Corsa::adtsHeaderSize];
        // A header that mislabels the rate or profile would play wrong, so such audio is dropped.
        if (!m_aacConfigured || !Corsa::writeAdtsHeaderExact(m_aac, static_cast<size_t>(packet->size), header))
            return 0;
        out.data.reserve(Corsa::adtsHeaderSize + static_cast<size_t>(packet->size));
        out.data.assign(header, header + Corsa::adtsHeaderSize);
        out.data.insert(out.data.end(), packet->data, packet->data + packet->size);
    }
    // An AAC frame is taken as 1024 samples, so at 48000 Hz a missing duration becomes 21333 us.
    if (durationUs == 0 && m_aac.sampleRate > 0)
        durationUs = 1024 * 1000000LL / m_aac.sampleRate;
    m_nextAudioUs = ptsUs + durationUs;
    return handOut(out, codec, true);
}

// Buffered blocks go out before anything more is read. At the end of the file the rest of m_pcm is
// flushed block by block; after that each call returns 1 until a seek clears m_eof.
int CMediaReader::readFrame(ElementaryFrame& frame)
{
    if (!m_format)
        return fail("no file is open");
    int retries = 0;
    for (;;) {
        if (m_eof)
            return takePcmBlock(frame, true) ? 0 : 1;
        if (takePcmBlock(frame, false))
            return 0;
        int rc = av_read_frame(m_format, m_packet);
        if (rc == AVERROR_EOF) {
            m_eof = true;
            continue;
        }
        // A demuxer with nothing ready is asked again, up to 99 times in one call; the next such
        // answer is handled as an error.
        if (rc == AVERROR(EAGAIN) && ++retries < 100)
            continue;
        if (rc < 0) {
            // Damage at the very end of a file reads as its end.
            if (m_format->pb && avio_feof(m_format->pb)) {
                m_eof = true;
                continue;
            }
            return fail("cannot read " + m_info.path + ": " + avErrorText(rc));
        }
        bool produced = false;
        convertPacket(m_packet, frame, produced);
        av_packet_unref(m_packet);
        if (produced)
            return 0;
    }
}

// Has to follow each successful seek. Without it, old samples would be joined to new ones under
// the old time, and reading after the end would stay at the end. The AAC configuration is kept,
// since it belongs to the track.
void CMediaReader::resetAfterSeek()
{
    m_needKey = m_videoIndex >= 0;
    m_eof = false;
    m_pcm.clear();
    m_nextAudioUs = INT64_MIN;
}

bool CMediaReader::hasNoIndex() const
{
    std::string name = m_format->iformat->name;
    return name == "mpegts" || name == "mpeg";
}

int CMediaReader::seekToKeyBefore(int64_t target)
{
    // Streams without an index land anywhere: look at a stretch before the
    // target, note the last key frame at or before it, then go to its bytes.
    for (int64_t back = 1000000; back <= 16000000; back *= 2) {
        int64_t from = std::max(m_startUs, target - back);
        if (av_seek_frame(m_format, -1, from, AVSEEK_FLAG_BACKWARD) < 0 && av_seek_frame(m_format, -1, from, 0) < 0)
            return -1;
        int64_t keyPos = -1;
        for (int packets = 0; packets < 100000; ++packets) {
            // The end of the file or a read error ends this scan, and a key frame noted before it
            // still counts.
            if (av_read_frame(m_format, m_packet) < 0)
                break;
            bool video = m_packet->stream_index == m_videoIndex;
            int64_t dts = 0, duration = 0;
            int64_t pts = packetTimeUs(m_packet, dts, duration);
            bool key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
            int64_t pos = m_packet->pos;
            av_packet_unref(m_packet);
            if (!video || pts == INT64_MIN)
                continue;
            if (pts > target)
                break;
            // Later key frames overwrite earlier ones, which leaves the nearest one before the
            // target.
            if (key && pos >= 0)
                keyPos = pos;
        }
        if (keyPos >= 0)
            return av_seek_frame(m_format, -1, keyPos, AVSEEK_FLAG_BYTE) < 0 ? -1 : 0;
        // This window already began at the start of the file, so a longer one would read the same
        // packets.
        if (from == m_startUs)
            break;
    }
    return -1;
}

int CMediaReader::seekByTime(int64_t us)
{
    if (!m_format)
        return fail("no file is open");
    // Negative times count as 0. With a first frame at 1400000, asking for 5000000 looks for
    // 6400000.
    int64_t target = m_startUs + std::max<int64_t>(0, us);
    int rc = -1;
    // The scan is for pictures; an audio-only TS can start anywhere and takes the plain seek
    // below.
    if (m_videoIndex >= 0 && hasNoIndex())
        rc = seekToKeyBefore(target);
    if (rc < 0)
        rc = av_seek_frame(m_format, -1, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        // Some demuxers only seek forward to the nearest point; any is better than none.
        rc = av_seek_frame(m_format, -1, target, 0);
    }
    if (rc < 0)
        return fail("cannot seek in " + m_info.path + ": " + avErrorText(rc));
    resetAfterSeek();
    return 0;
}

int CMediaReader::seekByPosition(int64_t offset)
{
    if (!m_format)
        return fail("no file is open");
    if (offset < 0 || (m_info.fileSize > 0 && offset > m_info.fileSize))
        return fail("position outside the file");
    // Streams without an index (TS, PS) are found by their bytes; the others by
    // the matching share of their duration, which their index turns into a key frame.
    bool byBytes = !(m_format->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
                   (hasNoIndex() || m_info.durationUs <= 0 || m_info.fileSize <= 0);
    if (!byBytes) {
        // Byte 250 of 1000 in a file of 60 s gives 15 s. The sum is done in double because offset
        // times duration can exceed 64 bits for large files.
        int64_t us = static_cast<int64_t>(static_cast<double>(offset) / static_cast<double>(m_info.fileSize) *
                                          static_cast<double>(m_info.durationUs));
        return seekByTime(us);
    }
    int rc = av_seek_frame(m_format, -1, offset, AVSEEK_FLAG_BYTE);
    if (rc < 0)
        return fail("cannot seek in " + m_info.path + ": " + avErrorText(rc));
    // A byte offset can fall in the middle of a group of pictures, so video has to wait for a key
    // frame here as well.
    resetAfterSeek();
    return 0;
}

} // namespace Host
