// SPDX-License-Identifier: GPL-3.0-or-later
// What the kernel's page map says of memory: untouched private anonymous
// pages need no reading; touched ones and file mappings do.
#include "zeropages.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace refnum {
namespace {

using Parts = std::vector<std::pair<size_t, size_t>>;

TEST(PageMap, OnlyWrittenPagesOfAnonymousMemoryAreRead) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto *m = static_cast<unsigned char *>(
        mmap(nullptr, 16 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(m, MAP_FAILED);
    m[3 * page + 5] = 1;
    m[4 * page] = 1;
    m[10 * page + page - 1] = 1;
    // A range from the middle of page 2 to the middle of page 11.
    const unsigned char *begin = m + 2 * page + 100;
    const size_t bytes = 9 * page;
    const torvanel::PageMap map({{begin, bytes}});
    ASSERT_TRUE(map.Known());
    const Parts expected = {{page - 100, 3 * page - 100}, {8 * page - 100, 9 * page - 100}};
    EXPECT_EQ(map.Readable(begin, bytes), expected);
    // A range that no look covered is read whole.
    EXPECT_EQ(map.Readable(m + 14 * page, 10), (Parts{{0, 10}}));
    munmap(m, 16 * page);
}

TEST(PageMap, FileMappingsAreReadWhole) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char name[] = "/tmp/kantelor-pagemap-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(4 * page)), 0);
    void *m = mmap(nullptr, 4 * page, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    const torvanel::PageMap map({{m, 4 * page}});
    EXPECT_EQ(map.Readable(m, 4 * page), (Parts{{0, 4 * page}}));
    munmap(m, 4 * page);
    close(fd);
    unlink(name);
}

}  // namespace
}  // namespace refnum
