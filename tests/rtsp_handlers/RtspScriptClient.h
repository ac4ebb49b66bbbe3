#pragma once
// A small RTSP client in Python for what ffmpeg cannot be told to do: it
// plays over interleaved TCP with the requests the test gives and reports
// what arrived on the video channel (count and RTP time stamps) between
// them.

#include <string>
#include <vector>

namespace HandlerTest {

// Steps, one per argument:
//   "PLAY <extra header lines, '|' separated>"  PLAY the whole stream
//   "PAUSE"                                      PAUSE
//   "WAIT <seconds>"                             read media for a while
//   "MARK"                                       start a new report group
// Prints one line per group: "group <n> packets <count> first <ts> last <ts>
// span <seconds of RTP time> wall <seconds>", and "reply <status>" for each
// reply. Returns the program's exit code; output holds what it printed.
int runScriptClient(int port, const std::string& path, const std::vector<std::string>& steps, std::string& output);

struct ClientGroup {
    int packets = 0;
    double firstTs = -1;
    double lastTs = -1;
    double span = 0;
    double wall = 0;
};
std::vector<ClientGroup> parseGroups(const std::string& output);
std::vector<int> parseReplies(const std::string& output);

} // namespace HandlerTest
