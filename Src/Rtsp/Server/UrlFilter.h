#pragma once

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"

#include <map>
#include <string>
#include <utility>

namespace Ostrel::Flumen {

// Rewrites the URL forms clients use for a live stream into the one
// canonical form ".../cam/realmonitor?channel=C&subtype=S": host-registered
// path aliases first, then a few common forms. Playback URLs and unknown
// forms pass unchanged. Sessions filter while the host adds aliases; the
// alias map is only ever added to.
class FLUMEN_INTERNAL CUrlFilter {
public:
    // 0, or -1 for a negative channel or subtype or a null path.
    int addUrl(int channel, int subtype, const char* urlPath);
    // The output (at most size - 1 characters, always terminated), or null.
    char* filter(const char* url, char* out, unsigned size);
    char* do_filter(const char* url, char* out, unsigned size);
    char* default_url_map(const char* url, char* out, unsigned size);

private:
    bool findAlias(const std::string& path, std::pair<int, int>& found);

    Fundus::CMutex m_mutex;
    std::map<std::string, std::pair<int, int>> m_aliases;
};

} // namespace Ostrel::Flumen
