// A memory file holds its parts' bytes in order and can never be changed
// once made, not even through its own descriptor, wherever it lies.
#include "Memory/MemoryFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <linux/magic.h>
#include <string>
#include <sys/vfs.h>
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

// Where the temporary folder lies: the file is an unnamed file of that
// folder's page cache, or a sealed memory file where the folder is shared
// memory or takes no unnamed file. Either way its descriptor cannot change it.
class MemoryFilePlace : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        if (old) m_old = old;
        m_hadOld = old != nullptr;
        m_folder = GetParam();
        if (m_folder == "cwd") {
            char here[4096] = {};
            ASSERT_TRUE(::getcwd(here, sizeof here));
            m_folder = here;
        }
        ::setenv("TMPDIR", m_folder.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadOld)
            ::setenv("TMPDIR", m_old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::string m_folder;
    std::string m_old;
    bool m_hadOld = false;
};

std::string linkOf(int fd)
{
    char buf[512] = {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// 1: a disk's file system known to take unnamed files, 0: shared memory or
// no such folder, -1: another.
int placeOf(const std::string& folder)
{
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC) return 0;
    return fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC || fs.f_type == BTRFS_SUPER_MAGIC ? 1 : -1;
}

TEST_P(MemoryFilePlace, CannotBeWrittenOrResizedThroughItsDescriptor)
{
    const std::string text = "segment bytes";
    const CMemoryFile::Part part{text.data(), text.size()};
    auto file = CMemoryFile::create("sealed", &part, 1);
    ASSERT_TRUE(file);
    const int fd = static_cast<int>(file->nativeHandle());
    const std::string link = linkOf(fd);
    const int place = placeOf(m_folder);
    if (place == 0) {
        EXPECT_EQ(0u, link.rfind("/memfd:sealed", 0)) << link;
    } else if (place == 1) {
        EXPECT_EQ(0u, link.rfind(m_folder + "/", 0)) << link;
    }
    // Never a name anyone could open: memory, or an unnamed file.
    EXPECT_NE(std::string::npos, link.find("(deleted)")) << link;
    EXPECT_LT(::pwrite(fd, "X", 1, 0), 0);
    EXPECT_LT(::ftruncate(fd, 4), 0);
    EXPECT_LT(::ftruncate(fd, 1 << 20), 0);
    std::string got(text.size(), '\0');
    ASSERT_EQ(file->read(0, got.data(), got.size()), got.size());
    EXPECT_EQ(got, text);
}

// The folder the tests run in (a disk's file system, mostly), shared
// memory, and a folder that does not exist.
INSTANTIATE_TEST_SUITE_P(Folders, MemoryFilePlace, testing::Values("cwd", "/dev/shm", "/nonexistent-folder"));

} // namespace
