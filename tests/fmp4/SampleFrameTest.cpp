// The output frames of fragments: payload room, and the HTTP chunk head
// written as printf's "%x\r\n" would, at the hex digit boundaries.
#include "Http/Transformat/Mp4/SampleFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Ostrel::Flumen;

TEST(Mp4SampleFrame, ChunkHeadAndTrailerAroundThePayload)
{
    for (uint32_t payload : {1u, 9u, 10u, 15u, 16u, 255u, 256u, 4095u, 4096u, 0xABCDEu, 0x1000000u}) {
        char want[16];
        std::snprintf(want, sizeof(want), "%x\r\n", payload);
        Corsa::CMediaFrame out;
        uint8_t* cursor = nullptr;
        uint32_t remaining = 0;
        ASSERT_TRUE(openSampleFrame(out, payload, true, cursor, remaining)) << payload;
        const uint32_t head = static_cast<uint32_t>(cursor - out.getBuffer());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getBuffer()), head), want) << payload;
        EXPECT_EQ(remaining, payload + 2) << payload;
        cursor += payload;
        remaining -= payload;
        closeSampleFrame(true, cursor, remaining);
        EXPECT_EQ(remaining, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cursor - 2), 2), "\r\n");
    }
    // Unchunked: the payload alone, from the first byte.
    Corsa::CMediaFrame out;
    uint8_t* cursor = nullptr;
    uint32_t remaining = 0;
    ASSERT_TRUE(openSampleFrame(out, 100, false, cursor, remaining));
    EXPECT_EQ(cursor, out.getBuffer());
    EXPECT_EQ(remaining, 100u);
    // A payload whose framing passes 32 bits is refused and leaves no frame.
    EXPECT_FALSE(openSampleFrame(out, UINT32_MAX - 2, true, cursor, remaining));
    EXPECT_FALSE(out.valid());
}
