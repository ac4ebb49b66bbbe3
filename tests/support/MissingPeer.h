#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace TestSupport {

// True where every real peer, test medium and privilege must be present:
// under CI=true or FLUMEN_REQUIRE_PEERS=1. Header-only, so that suites which
// link nothing of the test support library can use it too.
inline bool peersRequired()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
    };
    return set("CI") || set("FLUMEN_REQUIRE_PEERS");
}

} // namespace TestSupport

// Use in place of GTEST_SKIP() when a test cannot run without a peer program,
// its media or a privilege: it skips on a developer's machine and fails where
// peers are required, so a broken install never passes as a skip.
//     if (!ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
#define FLUMEN_SKIP_OR_FAIL()                                                                                  \
    return ::testing::internal::AssertHelper(::TestSupport::peersRequired()                                    \
                                                 ? ::testing::TestPartResult::kFatalFailure                    \
                                                 : ::testing::TestPartResult::kSkip,                           \
                                             __FILE__, __LINE__, "needed peer, media or privilege missing") = \
        ::testing::Message()
