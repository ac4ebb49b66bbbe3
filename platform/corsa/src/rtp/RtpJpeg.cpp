/*
 * Carries baseline JPEG over RTP in both directions. For sending, parseJfif finds the scan, the
 * dimensions, the sampling and the quantization tables, and packetize cuts the scan into fragments
 * numbered by byte offset, the first one carrying the tables. For receiving, depacketize checks
 * each fragment against the header saved from the first and appends it, and finishFrame builds a
 * full set of JPEG headers around the collected scan. Huffman tables are not transmitted;
 * finishFrame writes those in JpegTables.
 */
#include "Corsa/Rtp/RtpJpeg.h"

#include "JpegTables.h"

#include <cstring>

namespace Corsa {

namespace {

constexpr size_t kJpegHeader = 8;
constexpr size_t kRestartHeader = 4;
constexpr size_t kQuantHeader = 4;
constexpr uint8_t kInbandQ = 255;

// What parseJfif learns about one image. Scan offsets count from the start of the input, scanEnd
// being where the EOI marker begins. Tables are stored under their own ids, and lumaTable and
// chromaTable say which ids the components use. A type of -1 means a sampling that cannot be sent.
struct JfifInfo {
  int type = -1;  // 0 4:2:2, 1 4:2:0
  uint16_t width = 0, height = 0, restartInterval = 0;
  uint8_t tables[4][64] = {};
  bool haveTable[4] = {};
  int lumaTable = -1, chromaTable = -1;
  size_t scanStart = 0, scanEnd = 0;
};

// Walks the marker segments up to the first scan, which decides the result. The frame header must
// come before the scan, but quantization tables may stand on either side of it, since their
// presence is checked only at the end.
bool parseJfif(std::span<const uint8_t> d, JfifInfo& j)
{
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t pos = 2;
  bool sawFrame = false;
  while (pos + 4 <= d.size()) {
    if (d[pos] != 0xFF) return false;
    uint8_t marker = d[pos + 1];
    if (marker == 0xFF) { ++pos; continue; }  // fill byte
    // These markers have no length field; reading one would take the bytes of whatever follows as
    // a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { pos += 2; continue; }
    if (marker == 0xD9) return false;  // end before any scan
    size_t len = readBe16(&d[pos + 2]);
    // The length counts its own two bytes but not the marker, hence the minimum of 2 and the extra
    // 2 wherever pos moves on.
    if (len < 2 || len > d.size() - pos - 2) return false;
    const uint8_t* seg = d.data() + pos + 4;
    size_t segLen = len - 2;
    switch (marker) {
    case 0xDB:
      for (size_t at = 0; at < segLen;) {
        int precision = seg[at] >> 4, id = seg[at] & 0x0F;
        // One segment may hold several tables, each an id byte and 64 values, so 130 bytes make
        // two. A nonzero precision means 16-bit values, which are refused.
        if (precision != 0 || id > 3 || segLen - at < 65) return false;
        memcpy(j.tables[id], seg + at + 1, 64);
        j.haveTable[id] = true;
        at += 65;
      }
      break;
    case 0xC0: {
      // Six fixed bytes and three for each of the three components make 15.
      if (segLen < 15 || seg[0] != 8 || seg[5] != 3) return false;
      j.height = readBe16(seg + 1);
      j.width = readBe16(seg + 3);
      uint8_t ySampling = seg[7];
      // Both chroma components must be sampled 1x1 and share a table, because a packet carries
      // just one luma and one chroma table.
      if (seg[10] != 0x11 || seg[13] != 0x11 || seg[11] != seg[14]) return false;
      j.type = ySampling == 0x21 ? 0 : ySampling == 0x22 ? 1 : -1;
      j.lumaTable = seg[8];
      j.chromaTable = seg[11];
      sawFrame = true;
      break;
    }
    case 0xDD:
      if (segLen < 2) return false;
      j.restartInterval = readBe16(seg);
      break;
    case 0xDA: {
      if (!sawFrame) return false;
      j.scanStart = pos + 2 + len;
      // The scan runs to the EOI at the end; byte stuffing keeps FF D9 out of it.
      size_t end = d.size();
      while (end > j.scanStart + 1 && !(d[end - 2] == 0xFF && d[end - 1] == 0xD9)) --end;
      if (end <= j.scanStart + 1) return false;
      j.scanEnd = end - 2;
      // The RTP header holds each dimension in one byte, in units of 8 pixels, so 255 * 8 = 2040
      // is the largest.
      return j.type >= 0 && j.width > 0 && j.height > 0 && j.width <= 2040 && j.height <= 2040 &&
             j.lumaTable <= 3 && j.chromaTable <= 3 && j.haveTable[j.lumaTable] && j.haveTable[j.chromaTable];
    }
    default:
      // Progressive, lossless, arithmetic and 12-bit frames cannot go.
      if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return false;
      break;
    }
    pos += 2 + len;
  }
  return false;
}

void put16(std::vector<uint8_t>& v, uint16_t x)
{
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

}  // namespace

void makeJpegTables(int q, uint8_t luma[64], uint8_t chroma[64])
{
  int factor = q < 1 ? 1 : q > 99 ? 99 : q;
  // A q of 50 gives scale 100 and leaves the tables as they are; 25 gives 200 and doubles them, 75
  // gives 50 and halves them. Entries are then held to 1..255, as a quantizer of zero is not valid
  // and the tables are 8-bit.
  int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
  for (int i = 0; i < 64; ++i) {
    int l = (JpegTables::lumaQuant[i] * scale + 50) / 100;
    int c = (JpegTables::chromaQuant[i] * scale + 50) / 100;
    luma[i] = static_cast<uint8_t>(l < 1 ? 1 : l > 255 ? 255 : l);
    chroma[i] = static_cast<uint8_t>(c < 1 ? 1 : c > 255 ? 255 : c);
  }
}

int CRtpJpegPacketizer::packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink)
{
  JfifInfo j;
  if (!parseJfif(frame, j)) return -1;
  // Adding 64 tells the receiver that a restart header follows the main one.
  uint8_t type = static_cast<uint8_t>(j.type + (j.restartInterval ? 64 : 0));
  size_t offset = 0, scanSize = j.scanEnd - j.scanStart;
  const uint8_t* scan = frame.data() + j.scanStart;
  // The body runs at least once, so even an empty scan sends one packet with its tables and
  // marker.
  do {
    uint8_t* out = payload();
    out[0] = 0;
    out[1] = static_cast<uint8_t>(offset >> 16);
    out[2] = static_cast<uint8_t>(offset >> 8);
    out[3] = static_cast<uint8_t>(offset);
    out[4] = type;
    out[5] = kInbandQ;
    // Rounded up to whole blocks of 8: a width of 1918 goes out as 240, and the receiver takes it
    // as 1920.
    out[6] = static_cast<uint8_t>((j.width + 7) / 8);
    out[7] = static_cast<uint8_t>((j.height + 7) / 8);
    size_t pos = kJpegHeader;
    if (j.restartInterval) {
      writeBe16(out + pos, j.restartInterval);
      writeBe16(out + pos + 2, 0xFFFF);  // first and last, count 0x3FFF: whole scan
      pos += kRestartHeader;
    }
    if (offset == 0) {
      out[pos] = 0;
      out[pos + 1] = 0;  // 8-bit tables
      writeBe16(out + pos + 2, 128);
      memcpy(out + pos + 4, j.tables[j.lumaTable], 64);
      memcpy(out + pos + 4 + 64, j.tables[j.chromaTable], 64);
      pos += kQuantHeader + 128;
    }
    if (pos >= maxPayload()) return -1;
    size_t n = std::min(maxPayload() - pos, scanSize - offset);
    if (offset + n > 0xFFFFFF) return -1;  // beyond what the 24-bit offset can say
    memcpy(out + pos, scan + offset, n);
    offset += n;
    send(pos + n, offset == scanSize, timestamp, sink);
  } while (offset < scanSize);
  return 0;
}

int CRtpJpegDepacketizer::depacketize(const RtpPacketView& packet, const RtpFrameSink&)
{
  auto p = packet.payload;
  if (p.size() < kJpegHeader) return -1;
  size_t offset = (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
  uint8_t type = p[4], q = p[5];
  uint16_t width = static_cast<uint16_t>(p[6] * 8), height = static_cast<uint16_t>(p[7] * 8);
  size_t pos = kJpegHeader;
  uint16_t restart = 0;
  if (type >= 64 && type < 128) {
    if (p.size() - pos < kRestartHeader) return -1;
    restart = readBe16(&p[pos]);
    pos += kRestartHeader;
  }
  if ((type & 63) > 1 || type >= 128 || q == 0 || width == 0 || height == 0) return -1;
  if (offset == 0) {
    if (!m_frame.empty()) return -1;
    // From 128 up the tables travel in the packet; below that both ends compute them from q.
    if (q >= 128) {
      if (p.size() - pos < kQuantHeader) return -1;
      size_t len = readBe16(&p[pos + 2]);
      uint8_t precision = p[pos + 1];
      pos += kQuantHeader;
      // A length of zero means the tables are those of an earlier frame, so m_tables must still
      // hold in-band ones.
      if (len > 0) {
        if (precision != 0 || len < 64 || len > p.size() - pos) return -1;
        // Some senders give one table when both components share it.
        memcpy(m_tables.data(), &p[pos], 64);
        memcpy(m_tables.data() + 64, &p[pos + (len >= 128 ? 64 : 0)], 64);
        m_haveTables = true;
        pos += len;
      } else if (!m_haveTables) {
        return -1;  // tables sent once before, and we never had them
      }
    } else {
      makeJpegTables(q, m_tables.data(), m_tables.data() + 64);
      m_haveTables = false;  // in-band tables are no longer current
    }
    // Saved for finishFrame, which has no packet to look at, and for checking the fragments that
    // follow.
    m_haveHeader = true;
    m_type = type;
    m_q = q;
    m_width = width;
    m_height = height;
    m_restartInterval = restart;
  } else if (!m_haveHeader || type != m_type || q != m_q || width != m_width || height != m_height) {
    return -1;
  }
  if (offset != m_frame.size()) return -1;  // a fragment is missing or repeated
  return append(p.data() + pos, p.size() - pos) ? 0 : -1;
}

void CRtpJpegDepacketizer::finishFrame(std::vector<uint8_t>& frame, bool& key, bool& damaged)
{
  // Each JPEG image decodes by itself, so each one is a key frame.
  key = true;
  if (!m_haveHeader) {
    damaged = true;
    return;
  }
  std::vector<uint8_t> h = {0xFF, 0xD8, 0xFF, 0xDB};
  put16(h, 2 + 2 * 65);
  h.push_back(0);
  h.insert(h.end(), m_tables.begin(), m_tables.begin() + 64);
  h.push_back(1);
  h.insert(h.end(), m_tables.begin() + 64, m_tables.end());
  h.insert(h.end(), {0xFF, 0xC0});
  put16(h, 17);
  h.push_back(8);
  put16(h, m_height);
  put16(h, m_width);
  // Components 1, 2 and 3: luma refers to table 0 and both chroma to table 1, the ids written just
  // above.
  h.insert(h.end(), {3, 1, static_cast<uint8_t>((m_type & 63) == 0 ? 0x21 : 0x22), 0, 2, 0x11, 1, 3, 0x11, 1});
  // The segment length counts its own two bytes and, for each table, one class and id byte, 16
  // code counts and the values.
  size_t dhtLen = 2;
  for (const auto& t : JpegTables::standardHuffman) dhtLen += 17 + t.valueCount;
  h.insert(h.end(), {0xFF, 0xC4});
  put16(h, static_cast<uint16_t>(dhtLen));
  for (const auto& t : JpegTables::standardHuffman) {
    h.push_back(t.tableClassAndId);
    h.insert(h.end(), t.bits, t.bits + 16);
    h.insert(h.end(), t.values, t.values + t.valueCount);
  }
  if (m_restartInterval) {
    h.insert(h.end(), {0xFF, 0xDD, 0, 4});
    put16(h, m_restartInterval);
  }
  h.insert(h.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
  h.insert(h.end(), frame.begin(), frame.end());
  h.insert(h.end(), {0xFF, 0xD9});
  // The caller's vector has to end up holding the complete image, because finish takes the size
  // and data it sends from there after this returns.
  frame.swap(h);
}

}  // namespace Corsa
