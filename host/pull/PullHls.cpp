#include "PullSources.h"

#include <cstdio>

int pullHls(const PullOptions& options)
{
    std::fprintf(stderr, "flumen-pull: HLS pulls are not built yet (%s)\n", options.url.c_str());
    return 2;
}
