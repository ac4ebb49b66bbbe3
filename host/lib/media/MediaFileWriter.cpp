/*
 * Writes frames either as bare codec bytes through stdio or as packets through a libavformat
 * muxer, the choice being made once in open() and kept in m_mode. For a container, open() merely
 * allocates the context; the tracks, the output file and the header come with the first frame that
 * can start it, since the codec records are built from that frame and the track information. From
 * then on each frame is timed from m_baseUs and kept rising per track through m_lastDts. close()
 * writes the trailer and releases everything, and both open() and the destructor go through it.
 */
#include "media/MediaFileWriter.h"

#include "Corsa/Codec/Aac.h"
#include "media/LibavNames.h"
#include "media/NalUnits.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Host {

namespace {

// A dot inside a directory name does not count: "/rec.d/clip" gives "", while "/rec.d/clip.H264"
// gives "h264". Lower case matters because rawCodecOfExtension compares exactly.
std::string extensionOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// An extension not listed here gives unknown, which open() takes as the sign to let libavformat
// choose a container.
MediaCodec rawCodecOfExtension(const std::string& ext)
{
    if (ext == "h264" || ext == "264")
        return MediaCodec::h264;
    if (ext == "h265" || ext == "265" || ext == "hevc")
        return MediaCodec::h265;
    if (ext == "aac")
        return MediaCodec::aac;
    if (ext == "alaw" || ext == "g711a")
        return MediaCodec::g711a;
    if (ext == "ulaw" || ext == "g711u")
        return MediaCodec::g711u;
    return MediaCodec::unknown;
}

// The stream belongs to the format context and is freed with it, so callers keep the pointer
// without owning it. Null means that libavformat could not add one.
AVStream* newTrack(AVFormatContext* format, AVMediaType type, MediaCodec codec)
{
    AVStream* stream = avformat_new_stream(format, nullptr);
    if (stream) {
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = avCodecOf(codec);
    }
    return stream;
}

// Copies the bytes into memory from libav's own allocator, because avformat_free_context frees the
// extradata with the stream. The zeroed padding after them is what libav's parsers may read past
// the end. Empty input succeeds and leaves the track without extradata; false means the allocation
// failed.
bool setExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return true;
    par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    std::memcpy(par->extradata, bytes.data(), bytes.size());
    par->extradata_size = static_cast<int>(bytes.size());
    return true;
}

} // namespace

CMediaFileWriter::~CMediaFileWriter()
{
    close();
}

int CMediaFileWriter::fail(const std::string& text)
{
    m_error = text;
    return -1;
}

// A raw file is created here, so a bad path fails at once. A container's file is created by
// startContainer, so there the same error comes out of write(). Giving a format skips the raw
// choice: "a.aac" with "mpegts" becomes a transport stream.
int CMediaFileWriter::open(const std::string& path, const std::string& format)
{
    close();
    m_error.clear();
    m_path = path;
    m_written = 0;
    MediaCodec raw = format.empty() ? rawCodecOfExtension(extensionOf(path)) : MediaCodec::unknown;
    if (raw != MediaCodec::unknown) {
        m_file = std::fopen(path.c_str(), "wb");
        if (!m_file)
            return fail("cannot create " + path);
        m_rawCodec = raw;
        m_mode = isVideoCodec(raw) ? Mode::rawVideo : Mode::rawAudio;
        return 0;
    }
    int rc = avformat_alloc_output_context2(&m_format, nullptr, format.empty() ? nullptr : format.c_str(),
                                            path.c_str());
    if (rc < 0 || !m_format) {
        m_format = nullptr;
        return fail("no container format for " + path);
    }
    std::string name = m_format->oformat->name;
    // The TS and ADTS muxers take AAC with its ADTS headers. Other containers describe the stream
    // once in the track's extradata, so writeToContainer must cut the header off each frame.
    m_stripAdts = name != "mpegts" && name != "adts";
    m_mode = Mode::container;
    m_headerWritten = false;
    m_videoStream = m_audioStream = nullptr;
    m_lastDts[0] = m_lastDts[1] = INT64_MIN;
    return 0;
}

AVStream* CMediaFileWriter::addVideoTrack(const ElementaryFrame& keyFrame)
{
    AVStream* stream = newTrack(m_format, AVMEDIA_TYPE_VIDEO, m_video.codec);
    if (!stream)
        return nullptr;
    AVCodecParameters* par = stream->codecpar;
    par->width = m_video.width;
    par->height = m_video.height;
    stream->time_base = {1, 90000};
    if (m_video.frameRate > 0)
        stream->avg_frame_rate = {m_video.frameRate, 1};
    // The container's codec record is made from the key frame's parameter sets.
    CAnnexBConverter sets;
    // The frame is Annex-B already, so there is no codec record to pass. The conversion is run for
    // the parameter sets it collects, and its output in scratch is dropped.
    sets.init(m_video.codec, nullptr, 0);
    bool key = true;
    std::vector<uint8_t> scratch;
    sets.convert(keyFrame.data.data(), keyFrame.data.size(), key, scratch);
    if (!setExtradata(par, sets.parameterSetsAnnexB()))
        return nullptr;
    return stream;
}

// An ADTS header in the first frame outranks the track information for rate and channels. Without
// one, the configuration given by the caller is used, or one is built from the rate and channels
// when that is empty.
AVStream* CMediaFileWriter::addAudioTrack(const ElementaryFrame& firstAudio)
{
    AVStream* stream = newTrack(m_format, AVMEDIA_TYPE_AUDIO, m_audio.codec);
    if (!stream)
        return nullptr;
    AVCodecParameters* par = stream->codecpar;
    int rate = m_audio.sampleRate;
    int channels = std::max(1, m_audio.channels);
    if (m_audio.codec == MediaCodec::aac) {
        Corsa::AdtsHeader adts;
        if (Corsa::parseAdtsHeader({firstAudio.data.data(), firstAudio.data.size()}, adts)) {
            rate = adts.config.sampleRate;
            channels = std::max(1, adts.config.channels);
            if (m_stripAdts && !setExtradata(par, Corsa::makeAudioSpecificConfig(adts.config)))
                return nullptr;
        } else if (m_stripAdts) {
            // AAC-LC with the track's rate and channels when no ASC was given.
            Corsa::AacConfig config;
            config.sampleRate = rate;
            config.sampleRateIndex = Corsa::aacSampleRateIndex(rate);
            config.channels = channels;
            std::vector<uint8_t> asc =
                m_audio.audioSpecificConfig.empty() ? Corsa::makeAudioSpecificConfig(config) : m_audio.audioSpecificConfig;
            if (asc.empty() || !setExtradata(par, asc))
                return nullptr;
        }
        par->frame_size = 1024;
    } else {
        // G.711 is one byte per sample and channel, so 8000 Hz mono gives a block of 1 byte and
        // 64000 bits per second.
        par->bits_per_coded_sample = 8;
        par->block_align = channels;
        par->bit_rate = static_cast<int64_t>(rate) * channels * 8;
    }
    // The rate becomes the denominator of the time base below, so zero cannot go on.
    if (rate <= 0)
        return nullptr;
    par->sample_rate = rate;
    av_channel_layout_default(&par->ch_layout, channels);
    stream->time_base = {1, rate};
    return stream;
}

// The tracks must all be added before the header is written, as the muxer fixes its layout there.
// The first frame's time becomes zero for both tracks.
int CMediaFileWriter::startContainer(const ElementaryFrame& first)
{
    if (isVideoCodec(m_video.codec)) {
        m_videoStream = addVideoTrack(first);
        if (!m_videoStream)
            return fail("cannot add the video track");
    }
    if (isAudioCodec(m_audio.codec)) {
        // Without a video track, `first` is the first audio frame; with one,
        // the audio configuration comes from the track information.
        m_audioStream = addAudioTrack(first.isAudio() ? first : ElementaryFrame());
        if (!m_audioStream)
            return fail("cannot add the audio track");
    }
    // Formats flagged AVFMT_NOFILE do their own output and must not be given a file here.
    if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
        int rc = avio_open(&m_format->pb, m_path.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0)
            return fail("cannot create " + m_path + ": " + avErrorText(rc));
    }
    int rc = avformat_write_header(m_format, nullptr);
    if (rc < 0)
        return fail("cannot start " + m_path + ": " + avErrorText(rc));
    m_headerWritten = true;
    m_baseUs = first.ptsUs;
    return 0;
}

int CMediaFileWriter::writeToContainer(const ElementaryFrame& frame)
{
    bool video = frame.isVideo();
    if (video ? frame.codec != m_video.codec : frame.codec != m_audio.codec)
        return 0; // a track this file does not have
    if (!m_headerWritten) {
        bool starts = isVideoCodec(m_video.codec) ? (video && frame.key) : !video;
        if (!starts)
            return 0;
        if (startContainer(frame) != 0)
            return -1;
    }
    AVStream* stream = video ? m_videoStream : m_audioStream;
    // Audio stamped earlier than the starting key frame would get a negative time, so it is left
    // out.
    if (!stream || frame.ptsUs < m_baseUs || frame.data.empty())
        return 0;

    const uint8_t* data = frame.data.data();
    size_t size = frame.data.size();
    Corsa::AdtsHeader adts;
    if (frame.codec == MediaCodec::aac && m_stripAdts) {
        // Just the first ADTS frame in the data is stored: with a 7-byte header and a frame size
        // of 200, 193 bytes go into the packet.
        if (!Corsa::parseAdtsHeader({data, size}, adts) || adts.frameSize > size)
            return 0; // not one ADTS frame: left out
        data += adts.headerSize;
        size = adts.frameSize - adts.headerSize;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(size)) < 0) {
        av_packet_free(&packet);
        return fail("out of memory");
    }
    std::memcpy(packet->data, data, size);
    packet->stream_index = stream->index;
    // The stream's time base is read here and not assumed, because writing the header may have
    // changed it. At 1/90000, a frame 40000 us after the base gets 3600; if the track's last stamp
    // was 3600 too, it becomes 3601.
    int64_t ts = av_rescale_q(frame.ptsUs - m_baseUs, avMicroseconds, stream->time_base);
    int64_t& last = m_lastDts[video ? 0 : 1];
    if (last != INT64_MIN && ts <= last)
        ts = last + 1; // containers insist on rising time stamps per track
    last = ts;
    packet->pts = packet->dts = ts;
    if (frame.durationUs > 0)
        packet->duration = av_rescale_q(frame.durationUs, avMicroseconds, stream->time_base);
    if (frame.key)
        packet->flags |= AV_PKT_FLAG_KEY;
    // The muxer takes over the packet's data and may hold it back to interleave the tracks; the
    // free below releases the emptied packet itself.
    int rc = av_interleaved_write_frame(m_format, packet);
    av_packet_free(&packet);
    if (rc < 0)
        return fail("cannot write to " + m_path + ": " + avErrorText(rc));
    ++m_written;
    return 0;
}

// A result of 0 also covers frames left out, so framesWritten() is what tells whether one was
// stored.
int CMediaFileWriter::write(const ElementaryFrame& frame)
{
    switch (m_mode) {
    case Mode::closed:
        return fail("no file is open");
    case Mode::rawVideo:
    case Mode::rawAudio:
        if (frame.codec != m_rawCodec || frame.data.empty())
            return 0;
        if (std::fwrite(frame.data.data(), 1, frame.data.size(), m_file) != frame.data.size())
            return fail("cannot write to " + m_path);
        ++m_written;
        return 0;
    case Mode::container:
        return writeToContainer(frame);
    }
    return -1;
}

// Calling this again does nothing and returns 0, as the handles are cleared. The track
// information, the count and the error text stay. A failure on the way does not stop the rest from
// being released.
int CMediaFileWriter::close()
{
    int rc = 0;
    if (m_file) {
        if (std::fclose(m_file) != 0)
            rc = fail("cannot finish " + m_path);
        m_file = nullptr;
    }
    if (m_format) {
        // A trailer may follow only a header that was written, and it goes out through pb, so it
        // has to come before the file is closed.
        if (m_headerWritten) {
            int r = av_write_trailer(m_format);
            if (r < 0)
                rc = fail("cannot finish " + m_path + ": " + avErrorText(r));
        }
        if (m_format->pb && !(m_format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    m_mode = Mode::closed;
    m_headerWritten = false;
    m_videoStream = m_audioStream = nullptr;
    return rc;
}

} // namespace Host
