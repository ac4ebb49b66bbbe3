#pragma once

// Names of the host's configuration tables. A component that wants a table
// registers an observer for the name with its own configuration supplier.
namespace Ostrel::Flumen {

inline constexpr char cfgQos[] = "Qos";
inline constexpr char cfgRtsp[] = "RTSP";
inline constexpr char cfgEncode[] = "Encode";
inline constexpr char cfgMulticast[] = "Multicast";
inline constexpr char cfgMultiRtpAv[] = "MultiRTPAV";
inline constexpr char cfgMultiRtpOx[] = "MultiRTPOX";
inline constexpr char cfgMultiPs[] = "MultiPS";
inline constexpr char cfgMultiHpv[] = "MultiHPV";
inline constexpr char cfgRemoteChannel[] = "RemoteChannel";
inline constexpr char cfgRemoteDevice[] = "RemoteDevice";
inline constexpr char cfgNtp[] = "NTP";
inline constexpr char cfgPliantAdaptEncode[] = "PliantAdaptEncode";

} // namespace Ostrel::Flumen
