#pragma once
// Helpers for the SDP / codec / RTP tests: media files, running ffmpeg.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace RtpTest {

// Annex-B with 4-byte start codes in front of each unit.
inline std::vector<uint8_t> annexB(const std::vector<std::vector<uint8_t>>& units)
{
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

inline std::string mediaPath(const char* name)
{
  const char* dir = std::getenv("FLUMEN_TEST_MEDIA");
  return dir ? std::string(dir) + "/" + name : std::string();
}

inline bool fileExists(const std::string& p)
{
  std::ifstream f(p);
  return !p.empty() && f.good();
}

inline bool haveProgram(const char* name)
{
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline std::string readFile(const std::string& p)
{
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& p, const std::string& text)
{
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Reads the rest of a popen'ed program's output into `output` (appended)
// and returns its exit status.
inline int closeProgram(FILE* p, std::string& output)
{
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  return pclose(p);
}

// Runs a shell command, returns exit status and collected stdout+stderr.
inline int run(const std::string& cmd, std::string* output = nullptr)
{
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string out;
  int rc = closeProgram(p, out);
  if (output) *output = out;
  return rc;
}

inline std::string tempPath(const std::string& stem)
{
  const char* t = std::getenv("TMPDIR");
  std::string dir = t ? t : "/tmp";
  static int counter = 0;
  return dir + "/flumen_rtp_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + stem;
}

}  // namespace RtpTest

namespace RtpTest {

// Elementary stream of a test clip, as ffmpeg writes it: "h264" / "hevc"
// Annex-B with an access unit delimiter before every picture, "adts", or
// "alaw" (raw G.711 A-law bytes), "m4v" (MPEG-4 visual, re-encoded).
// Empty string when ffmpeg or the clip is missing.
inline std::string elementaryStream(const char* clip, const char* kind)
{
  std::string src = mediaPath(clip);
  if (!haveProgram("ffmpeg") || !fileExists(src)) return {};
  std::string out = tempPath(std::string(clip) + "." + kind);
  std::string k = kind;
  std::string codec = k == "adts" ? "-map 0:a -c:a copy -f adts"
                    : k == "alaw" ? "-map 0:a -c:a copy -f alaw"
                    : k == "m4v"  ? "-map 0:v -c:v mpeg4 -g 25 -bf 0 -f m4v"
                    : k == "h264" ? "-map 0:v -c:v copy -bsf:v h264_mp4toannexb,h264_metadata=aud=insert -f h264"
                                  : "-map 0:v -c:v copy -bsf:v hevc_mp4toannexb,hevc_metadata=aud=insert -f hevc";
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -i " + src + " " + codec + " " + out;
  if (run(cmd) != 0) return {};
  return out;
}

inline std::vector<uint8_t> readBytes(const std::string& p)
{
  std::string s = readFile(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace RtpTest

#include "Corsa/Codec/NalUnits.h"

namespace RtpTest {

// MPEG-4 visual frames: each ends where the start code after its VOP
// (00 00 01 B6) begins; headers before a VOP belong to its frame.
inline std::vector<std::span<const uint8_t>> mpeg4Frames(const std::vector<uint8_t>& es)
{
  std::vector<std::span<const uint8_t>> out;
  std::span<const uint8_t> all(es);
  size_t start = 0;
  bool inVop = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    if (inVop) {
      out.push_back(all.subspan(start, i - start));
      start = i;
    }
    inVop = es[i + 3] == 0xB6;
  }
  if (start < es.size()) out.push_back(all.subspan(start));
  return out;
}

// Access units of an elementary stream written with AUDs, each from its
// delimiter's start code up to the next one.
inline std::vector<std::span<const uint8_t>> accessUnits(const std::vector<uint8_t>& es, bool hevc)
{
  std::vector<std::span<const uint8_t>> out;
  std::span<const uint8_t> all(es);
  size_t pos = 0, off = 0, len = 0, auStart = SIZE_MAX;
  while (Corsa::findStartCode(all, pos, off, len)) {
    size_t nal = off + len;
    if (nal >= es.size()) break;
    int type = hevc ? (es[nal] >> 1) & 0x3F : es[nal] & 0x1F;
    if (type == (hevc ? 35 : 9)) {
      if (auStart != SIZE_MAX) out.push_back(all.subspan(auStart, off - auStart));
      auStart = off;
    }
    pos = nal;
  }
  if (auStart != SIZE_MAX) out.push_back(all.subspan(auStart));
  return out;
}

// NAL units of an access unit without delimiters, to compare streams that
// differ only in how units are framed.
inline std::vector<std::vector<uint8_t>> nalsWithoutDelimiters(std::span<const uint8_t> au, bool hevc)
{
  std::vector<std::vector<uint8_t>> out;
  for (auto n : Corsa::splitAnnexB(au)) {
    int type = hevc ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
    // Some senders keep the first zero of a 4-byte start code on the unit
    // before it; a unit never ends in a zero byte of its own.
    while (n.size() > 1 && n.back() == 0) n = n.first(n.size() - 1);
    if (type != (hevc ? 35 : 9)) out.emplace_back(n.begin(), n.end());
  }
  return out;
}

}  // namespace RtpTest
