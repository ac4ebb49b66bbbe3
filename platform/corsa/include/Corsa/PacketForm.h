#pragma once

namespace Corsa {

// One numbering for the packet forms of MediaConfigInfoRequest, the
// transformat factory's source/destination ids and the stream-parse
// converter formats.
enum PacketForm : int {
    formUnset = -1,             // a server session's form before its first SETUP
    formPrivateFrame = 0,       // host private frame
    formPrivateInterleaved = 1, // '$', channel, u32 BE length, private frame
    formRtp = 2,                // standard RTP (UDP, or interleaved '$' ch u16 BE)
    formTsOverRtp = 3,          // MPEG-TS in RTP, PT 33
    formPsOverRtp = 4,          // MPEG-PS in RTP, PT 96 "MP2P"
    formRtpPrivate = 5,         // private frame cut into RTP payloads
    formDatagram1440 = 6,       // private stream cut into 1440-byte datagrams
    formTs = 7,                 // MPEG-TS, 188-byte packets
    formRaw = 8,                // payload only: no header, extension or trailer
    formRtpPrivatePayload = 9,  // SDP packet type "private payload in RTP" (client maps to 5)
    formRtmp = 10,
    formFlv = 11,
    formFmp4 = 12,              // fMP4 fragments
    formStreamedTs = 13,        // every chunk an HTTP chunk
    formStreamedFmp4 = 14,
    formReserved15 = 15,        // accepted by transport checks, never produced
    formJtt1078 = 16,           // JT/T 1078 RTP
    formMediaMix = 17,          // every media as private frames in one RTP stream (form 5 packing), channel 0
    formRtpLengthPrefixed = 18, // RTP behind a 16-bit BE length (GB28181 over TCP)
    formCflv = 19,
    formPrivateStamped = 20,    // private frame stamped from its own header
    formXPrivate = 21,          // private stream with the 16-byte extended header
    formNotGiven = 99,          // not given / unframed TCP / take the SDP's
};

// The forms that carry the host's private frames as they are.
constexpr bool isPrivateForm(int form)
{
    return form == formPrivateInterleaved || form == formXPrivate || form == formRtpPrivate;
}

} // namespace Corsa
