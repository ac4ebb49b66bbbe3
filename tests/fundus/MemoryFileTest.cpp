// A memory file holds its parts' bytes in order and can never be changed
// once made, not even through its own descriptor.
#include "Memory/MemoryFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace {

using Memory::CMemoryFile;

TEST(MemoryFile, HoldsThePartsInOrderAndReadsInRange)
{
    const std::string a = "first part ", b(100000, 'x'), c = " last";
    const CMemoryFile::Part parts[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}, {c.data(), c.size()}};
    auto file = CMemoryFile::create("test-file", parts, 4);
    ASSERT_TRUE(file);
    const std::string all = a + b + c;
    ASSERT_EQ(file->size(), all.size());
    std::string got(all.size(), '\0');
    ASSERT_EQ(file->read(0, got.data(), got.size()), got.size());
    EXPECT_TRUE(got == all);
    // A read running past the end gives what is there; at the end, nothing.
    char tail[16] = {};
    EXPECT_EQ(file->read(all.size() - 3, tail, sizeof tail), 3u);
    EXPECT_EQ(std::string(tail, 3), "ast");
    EXPECT_EQ(file->read(all.size(), tail, sizeof tail), 0u);

    auto empty = CMemoryFile::create("empty", nullptr, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    // A part that names bytes it does not have is refused.
    const CMemoryFile::Part broken[] = {{nullptr, 10}};
    EXPECT_FALSE(CMemoryFile::create("broken", broken, 1));
}

TEST(MemoryFile, IsSealedAgainstWritesAndResizing)
{
    const std::string text = "segment bytes";
    const CMemoryFile::Part part{text.data(), text.size()};
    auto file = CMemoryFile::create("sealed", &part, 1);
    ASSERT_TRUE(file);
    const int fd = static_cast<int>(file->nativeHandle());
    EXPECT_LT(::pwrite(fd, "X", 1, 0), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_LT(::ftruncate(fd, 4), 0);
    EXPECT_LT(::ftruncate(fd, 1 << 20), 0);
    std::string got(text.size(), '\0');
    ASSERT_EQ(file->read(0, got.data(), got.size()), got.size());
    EXPECT_EQ(got, text);
}

} // namespace
