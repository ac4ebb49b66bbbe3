#include "PullSources.h"

#include <cstdio>

int pullHttpOx(const PullOptions& options)
{
    std::fprintf(stderr, "flumen-pull: private HTTP pulls are not built yet (%s)\n", options.url.c_str());
    return 2;
}
