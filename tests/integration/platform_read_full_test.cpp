// Reading byte ranges of real files: full ranges, the end of the file, and failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/fixture.h"
#include "platform/read_full.h"
#include "platform/unique_fd.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

TEST(ReadFull, FillsTheRangeAndStopsOnlyAtTheEnd) {
  TempDir dir;
  const std::string bytes = Content(300000, 4);
  WriteFile(dir / "f", bytes);
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.IsOpen());
  struct Case {
    uint64_t offset;
    size_t length;
    uint64_t end;
    size_t expected;  // bytes read
  };
  const Case cases[] = {
      {0, 300000, kUnknownEnd, 300000},  // the whole file
      {0, 300001, kUnknownEnd, 300000},  // one byte more than there is
      {0, 300001, 300000, 300000},       // the same, knowing the end
      {123, 4096, kUnknownEnd, 4096},    // inside the file
      {299990, 4096, kUnknownEnd, 10},   // across its end
      {300000, 4096, kUnknownEnd, 0},    // at its end
      {500000, 4096, kUnknownEnd, 0},    // past it
      {7, 0, kUnknownEnd, 0},            // nothing asked for
      {100, 50000, 200, 50000},          // an end inside the range stops nothing
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.length + 1, '\x7f');
    const int64_t n = ReadFull(fd.Get(), c.offset, buffer.data(), c.length, false, c.end);
    ASSERT_EQ(n, static_cast<int64_t>(c.expected)) << c.offset << "+" << c.length;
    EXPECT_EQ(std::string(buffer.data(), c.expected),
              bytes.substr(std::min<size_t>(c.offset, bytes.size()), c.expected));
    EXPECT_EQ(buffer[c.length], '\x7f');  // nothing written past the range
  }
}

TEST(ReadFull, FailuresAreValuesWithErrno) {
  char buffer[16];
  errno = 0;
  EXPECT_EQ(ReadFull(-1, 0, buffer, sizeof buffer), kReadFailed);
  EXPECT_EQ(errno, EBADF);
  TempDir dir;
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.IsOpen());
  errno = 0;
  EXPECT_EQ(ReadFull(folder.Get(), 0, buffer, sizeof buffer), kReadFailed);
  EXPECT_EQ(errno, EISDIR);
}

TEST(ReadFull, CachedOnlyReadsGiveBytesOrSayTheyWouldWait) {
  TempDir dir;
  const std::string bytes = Content(20000, 5);
  WriteFile(dir / "f", bytes);
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.IsOpen());
  std::vector<char> buffer(bytes.size() + 1);
  // Just written, the file is in memory; a file system that cannot tell says it would wait.
  const int64_t n = ReadFull(fd.Get(), 0, buffer.data(), buffer.size(), true, bytes.size());
  if (n == kReadWouldBlock) GTEST_SKIP() << "this file system cannot read from memory only";
  ASSERT_EQ(n, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::string(buffer.data(), bytes.size()), bytes);
}

}  // namespace
}  // namespace quelvane
