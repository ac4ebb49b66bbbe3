/*
 * Takes RTP packets of one track, puts them in order and feeds them to a depacketizer that hands
 * finished frames to the caller's sink. input() checks the payload type, restarts on a new SSRC,
 * updates the statistics and then passes the packet on directly or through the reorder buffer,
 * which comes back through deliver(). The sink is remembered in m_sink only for the length of a
 * call. The depacketizer itself is chosen from the SDP by createRtpDepacketizer().
 */
#include "Corsa/Rtp/RtpReceiver.h"

#include "Corsa/Rtp/RtpJpeg.h"

#include "Corsa/Codec/Base64.h"
#include "Corsa/Codec/NalUnits.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"

#include <cstdlib>
#include <strings.h>

namespace Corsa {

// m_deliver captures this, so the callback is bound to the address the receiver was built at.
CRtpReceiver::CRtpReceiver(std::unique_ptr<CRtpDepacketizer> depacketizer, uint32_t clockRate, size_t reorderWindow)
  : m_depacketizer(std::move(depacketizer)), m_reorder(reorderWindow),
    m_deliver([this](std::span<const uint8_t> p, bool lost) { deliver(p, lost); }), m_stats(clockRate),
    m_clockRate(clockRate)
{
}

void CRtpReceiver::deliver(std::span<const uint8_t> p, bool lost)
{
  if (!m_sink) return;
  // Pointer and size tell whether this is the packet input() is working on, whose parsed view can
  // be reused. Packets held back earlier are copies in the reorder buffer and are parsed again
  // below.
  if (m_putView && p.data() == m_putData && p.size() == m_putSize) {
    m_depacketizer->input(*m_putView, lost, *m_sink);
    return;
  }
  RtpPacketView pv;
  if (parseRtpPacket(p, pv)) m_depacketizer->input(pv, lost, *m_sink);
}

int CRtpReceiver::input(std::span<const uint8_t> packet, uint64_t arrivalUs, const RtpFrameSink& sink)
{
  RtpPacketView v;
  if (!m_depacketizer || !parseRtpPacket(packet, v)) return -1;
  return input(packet, v, arrivalUs, sink);
}

int CRtpReceiver::input(std::span<const uint8_t> packet, const RtpPacketView& v, uint64_t arrivalUs,
                        const RtpFrameSink& sink)
{
  if (!m_depacketizer) return -1;
  // A negative m_payloadType accepts every type. The test comes before the SSRC check, so a packet
  // of another type cannot restart the track.
  if (m_payloadType >= 0 && v.payloadType != m_payloadType) return -1;
  m_sink = &sink;
  // What the old sender left is delivered first, then the depacketizer gives up its unfinished
  // frame, and only then is the order state cleared. m_sink must already be set, since deliver()
  // drops packets without it.
  if (m_haveSsrc && v.ssrc != m_ssrc) {
    // A new sender on this track (camera restart): start over.
    m_reorder.flush(m_deliver);
    m_depacketizer->flush(sink);
    m_reorder.reset();
    m_stats = CRtpReceiveStats(m_clockRate);
  }
  m_ssrc = v.ssrc;
  m_haveSsrc = true;
  m_stats.update(v.sequence, v.timestamp, arrivalUs);
  // Mostly packets come in order: straight on, without the window's steps.
  if (m_reorder.takeInOrder(v.sequence)) {
    m_depacketizer->input(v, false, sink);
    m_sink = nullptr;
    return 0;
  }
  // Mostly the packet just read is let go at once: its view is at hand.
  m_putData = packet.data();
  m_putSize = packet.size();
  m_putView = &v;
  m_reorder.push(packet, m_deliver, arrivalUs);
  // The view belongs to the caller and ends with this call; a later poll() or flush() must not
  // match against it.
  m_putView = nullptr;
  m_putData = nullptr;
  m_sink = nullptr;
  return 0;
}

// Lets held packets go once they have waited too long, so that a gap does not block the track when
// no new packet arrives.
void CRtpReceiver::poll(uint64_t nowUs, const RtpFrameSink& sink)
{
  if (!m_depacketizer) return;
  m_sink = &sink;
  m_reorder.poll(nowUs, m_deliver);
  m_sink = nullptr;
}

void CRtpReceiver::flush(const RtpFrameSink& sink)
{
  if (!m_depacketizer) return;
  m_sink = &sink;
  // The reorder buffer is emptied first because its packets may still complete or extend the frame
  // that the depacketizer then flushes.
  m_reorder.flush(m_deliver);
  m_sink = nullptr;
  m_depacketizer->flush(sink);
}

namespace {

// Turns text such as "1210" into the bytes 0x12 and 0x10. An odd length or a pair that is not read
// to its end fails, and out may then hold the bytes before it.
bool hexToBytes(const std::string& hex, std::vector<uint8_t>& out)
{
  out.clear();
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    long v = strtol(pair, &end, 16);
    if (end != pair + 2) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// A missing parameter gives the fallback, while one that is no plain number from 0 to 64 gives -1,
// so callers can tell absent from malformed.
int fmtpInt(const CSdpParser& sdp, int media, const char* name, int fallback)
{
  std::string v = sdp.getFmtpParam(media, name);
  if (v.empty()) return fallback;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  return (end && *end == '\0' && n >= 0 && n <= 64) ? static_cast<int>(n) : -1;
}

}  // namespace

// Returns null for a payload name or parameters that are not supported. clockRate is filled in
// even then, with 90000 when the SDP states no rate.
std::unique_ptr<CRtpDepacketizer> createRtpDepacketizer(const CSdpParser& sdp, int media, uint32_t* clockRate)
{
  std::string name = sdp.getPayloadName(media);
  int rate = sdp.getSampleRate(media);
  if (clockRate) *clockRate = rate > 0 ? static_cast<uint32_t>(rate) : 90000;
  const char* n = name.c_str();
  CSdpHelper helper(sdp);
  if (!strcasecmp(n, "H264")) {
    auto d = std::make_unique<CRtpH264Depacketizer>();
    uint8_t buf[1024];
    H264KeyInfo k;
    // Both lengths from parseH264Sdp() include a closing 0x00, which is taken off here. Without
    // usable sets in the SDP the depacketizer is still returned, just without them.
    if (helper.parseH264Sdp(buf, sizeof buf, k) > 0)
      d->setParameterSets({k.sps, size_t(k.sps_len - 1)}, {k.pps, size_t(k.pps_len - 1)});
    return d;
  }
  if (!strcasecmp(n, "H265") || !strcasecmp(n, "HEVC")) {
    // Streams that interleave need DONL fields, which we do not read.
    if (fmtpInt(sdp, media, "sprop-max-don-diff", 0) != 0) return nullptr;
    auto d = std::make_unique<CRtpH265Depacketizer>();
    uint8_t buf[1024];
    H265KeyInfo k;
    if (helper.parseH265Sdp(buf, sizeof buf, k) > 0)
      d->setParameterSets({k.vps, size_t(k.vps_len)}, {k.sps, size_t(k.sps_len)}, {k.pps, size_t(k.pps_len)});
    return d;
  }
  if (!strcasecmp(n, "MPEG4-GENERIC")) {
    std::vector<uint8_t> asc;
    AacConfig cfg;
    cfg.sampleRate = rate > 0 ? rate : 44100;
    cfg.sampleRateIndex = getAAcSampleType(cfg.sampleRate);
    cfg.channels = sdp.getAudioChannelTotal(media);
    // The values taken from the SDP fields serve as defaults; the config parameter is parsed over
    // them only when its hex text is whole.
    if (hexToBytes(sdp.getFmtpParam(media, "config"), asc)) parseAudioSpecificConfig(asc, cfg);
    auto d = std::make_unique<CRtpAacDepacketizer>(cfg);
    if (d->setAuHeaderLayout(fmtpInt(sdp, media, "sizelength", 13), fmtpInt(sdp, media, "indexlength", 3),
                             fmtpInt(sdp, media, "indexdeltalength", 3)) < 0)
      return nullptr;
    return d;
  }
  if (!strcasecmp(n, "PCMU") || !strcasecmp(n, "PCMA")) return std::make_unique<CRtpAudioDepacketizer>(8);
  if (!strcasecmp(n, "L16")) return std::make_unique<CRtpAudioDepacketizer>(16);
  // The name gives the bit rate in kbit/s at 8000 samples a second, so G726-32 means 32 / 8 = 4
  // bits a sample.
  if (!strncasecmp(n, "G726-", 5)) return std::make_unique<CRtpAudioDepacketizer>(atoi(n + 5) / 8);
  if (!strcasecmp(n, "MP4V-ES")) return std::make_unique<CRtpFragmentDepacketizer>();
  if (!strcasecmp(n, "JPEG")) return std::make_unique<CRtpJpegDepacketizer>();
  return nullptr;
}

}  // namespace Corsa
