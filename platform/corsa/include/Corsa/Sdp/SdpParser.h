#pragma once
// Session description (RFC 4566): one object holds one SDP, read from text
// with attach() and written back with getStream(). Edit operations let a
// stream source build its own description.

#include "Corsa/RangeInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Corsa {

// Media kinds as getMediaTypeByIndex reports them.
enum SdpMediaType { sdpMediaAudio = 0, sdpMediaVideo = 1, sdpMediaApplication = 3, sdpMediaUnknown = 5 };

// Video sub-types (getVideoSubType).
enum SdpVideoSubType {
  sdpVideoH264 = 0, sdpVideoMpeg4 = 1, sdpVideoH265 = 2, sdpVideoPrivateOnly = 3,
  sdpVideoJpeg = 4, sdpVideoOther = 5, sdpVideoNone = 7
};

// Audio sub-types (getAudioSubType).
enum SdpAudioSubType {
  sdpAudioG711U = 0, sdpAudioG711A = 1, sdpAudioAac = 2, sdpAudioG726 = 3, sdpAudioPcm = 4, sdpAudioNone = 5
};

// Direction attribute of a media (getSendRecvAttr).
enum SdpDirection { sdpSendRecv = 0, sdpSendOnly = 1, sdpRecvOnly = 2 };

// Packing announced by the description (getPacketType).
enum SdpPacketType { sdpPacketPrivate = 0, sdpPacketRtp = 2, sdpPacketPs = 4, sdpPacketPrivatePayload = 9 };

// Whether the description offers the private RTP payload (getRtpPayloadType).
enum SdpRtpPayload { sdpRtpPayloadStandard = 0, sdpRtpPayloadPrivate = 1 };

// Address type of a "c=" line written by addConnectionTo*: IPv4, IPv6, or
// the address family numbers 4 and 6, which mean the same.
enum SdpConnectionIp {
  sdpConnectionIpv4 = 0,
  sdpConnectionIpv6 = 1,
  sdpConnectionFamilyIpv4 = 4,
  sdpConnectionFamilyIpv6 = 6
};

// One connection ("c=") entry. The address field keeps its historical width,
// so an address text of 16 characters or more is not reported at all rather
// than reported cut.
struct sdp_conn {
  char nettype[16];
  char addrtype[16];
  char address[16];
  int ttl;
  int count;
};

struct SdpAttribute {
  std::string name;
  std::string value;
  bool hasValue = false;
};

struct SdpOrigin {
  std::string user = "-";
  std::string sessionId = "0";
  std::string version = "0";
  std::string nettype = "IN";
  std::string addrtype = "IP4";
  std::string address = "0.0.0.0";
};

struct SdpMedia {
  std::string type;     // "video", "audio", ...
  int port = 0;
  int nports = 0;       // 0 = not written
  std::string proto;    // "RTP/AVP" ...
  std::vector<std::string> formats;
  std::vector<std::string> lines;  // i=, c=, b=, k= in arrival order, "x=value"
  std::vector<SdpAttribute> attributes;
};

class CSdpParser {
public:
  // Limits on outside text; larger input is refused before anything is kept.
  static constexpr size_t maxTextSize = 256 * 1024;
  static constexpr size_t maxLineSize = 16 * 1024;
  static constexpr size_t maxMediaCount = 64;
  static constexpr size_t maxAttributes = 512;

  CSdpParser();

  // --- reading -----------------------------------------------------------
  // Replaces the contents. 0 on success, -1 when the text is not an SDP.
  int attach(const char* text, int len = -1);
  std::string getStream() const;

  int getMediaTotal() const;
  int getMediaTypeByIndex(int i) const;
  std::string getMediaURLByIndex(int i) const;
  static int getTrackIdByURL(const char* url);
  static int getTrackIdByURL(const std::string& url) { return getTrackIdByURL(url.c_str()); }

  bool hasMediaAttr(int i, const char* name) const;
  std::string getMediaAttrByIndex(int i, const char* name) const;
  // Copies the value NUL-terminated; value length, or -1 when absent / no room.
  int getMediaAttrByIndex(int i, const char* name, char* buf, int size) const;
  bool hasSessionAttribute(const char* name) const;
  std::string getSessionAttribute(const char* name) const;
  int getSessionAttribute(const char* name, char* buf, int size) const;

  int getSendRecvAttr(int i) const;
  int getVideoSubType(int& index) const;
  int getAudioSubType(int& index) const;
  int getPacketType(char name[8]) const;
  // Sub-type of an rtpmap encoding name ("H264" -> 0 ...).
  static int videoSubTypeOfName(const std::string& name);
  static int audioSubTypeOfName(const std::string& name);
  int getRtpPayloadType() const;

  int getPayloadType(int i) const;
  std::string getPayloadName(int i) const;
  int getPayloadName(int i, char* buf, int size) const;
  int getSampleRate(int i) const;
  int getAudioChannelTotal(int i) const;
  // Frame rate of the video media with that payload type (the first video
  // media when none has it); 0 when the SDP says nothing.
  double getfps(int payloadType) const;
  std::string getFmtp(int i) const;
  // One parameter of the media's fmtp line ("sprop-parameter-sets" ...).
  std::string getFmtpParam(int i, const char* name) const;
  std::string getMediaProtocol(int i) const;

  // Base64 text after "mikey " of "key-mgmt"; its length, -1 when absent.
  int getMikeyMessage(char* buf, int size) const;
  std::string getRangeText() const;
  // "a=range" as npt (seconds; "now" reads 0, an open end -1) or clock
  // (UTC calendar times). 0, or -1 with type rangeNone.
  int getRange(RangeInfo& range) const;

  int getConnectionOfSession(std::vector<sdp_conn>& out) const;
  int getConnListOfMediaByIndex(int i, std::vector<sdp_conn>& out) const;
  int getMediaPortByIndex(int i) const;
  std::string getSourceFilterUnicastAddr(int i) const;

  const SdpOrigin& getOrigin() const { return m_origin; }
  const std::string& getName() const { return m_name; }
  const SdpMedia* getMedia(int i) const;

  // --- editing -----------------------------------------------------------
  void reset();
  int addName(const char* name);
  int addAttributeToSession(const char* name, const char* value);
  int removeSessionAttribute(const char* name);
  // Appends an m-line; trackId >= 0 adds "a=control:trackID=<trackId>".
  // Result: the new media index, -1 on bad arguments.
  int addMedia(int type, int port, int nports, const char* proto, const char* fmt, int trackId);
  int addMedia(const char* type, int port, int nports, const char* proto, const char* fmt, int trackId);
  int modifyMedia(int i, int type, int port, int nports, const char* proto, const char* fmt);
  // Replaces the attribute of that name; "" writes a flag attribute, null removes it.
  int addAttributeToMedia(int i, const char* name, const char* value);
  // replace = false appends even when the name exists (repeatable attributes).
  int addAttributeToMediaEx(int i, const char* name, const char* value, bool replace);
  int setMediaProtocol(int i, const char* proto);
  int deleteMedia(int i);
  int setOrigin(const char* user, const char* id, const char* version, const char* nettype,
                const char* addrtype, const char* addr);
  int addConnectionToSession(const char* addr, int ttl, int count, const char* nettype, int ipType);
  int addConnectionToMedia(int i, const char* addr, int ttl, int count, const char* nettype, int ipType);
  int setMediaPort(int i, int port);

private:
  int parseLine(char type, const std::string& value, int& mediaIndex);
  void fitStorage();
  const std::vector<SdpAttribute>* attrsOf(int i) const;
  const SdpAttribute* findMediaAttr(int i, const char* name) const;
  const SdpAttribute* findSessionAttr(const char* name) const;
  static int connectionList(const std::vector<std::string>& lines, std::vector<sdp_conn>& out);

  std::string m_version = "0";
  SdpOrigin m_origin;
  std::string m_name;
  std::vector<std::string> m_lines;  // session i= u= e= p= c= b= t= r= z= k=, "x=value"
  std::vector<SdpAttribute> m_attributes;
  std::vector<SdpMedia> m_media;
};

}  // namespace Corsa
