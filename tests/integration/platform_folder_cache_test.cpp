// The folder cache's room: work that jumps between many folders finds each of them open still.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/folder_cache.h"

#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

size_t OpenDescriptors() {
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir))
    count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

// Puts the soft descriptor limit back as it was.
class LimitKeeper {
 public:
  LimitKeeper() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
  ~LimitKeeper() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  const rlimit& Saved() const { return m_saved; }

 private:
  rlimit m_saved{};
};

rlim_t SoftLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// 300 folders (two levels), one file each, visited in an order that jumps between them, twice:
// with room reserved, the second visit finds every folder as the first left it, the very same
// open descriptor; without, the default cache has let most of them go. A soft limit too low for
// them all is raised, never past the hard one, and a margin stays free.
TEST(FolderCacheRoom, ReservedRoomKeepsEveryFolderOpenAcrossJumps) {
  constexpr size_t kFolders = 300;
  const LimitKeeper keeper;
  const rlim_t hard = keeper.Saved().rlim_max;
  const size_t needed = OpenDescriptors() + 2 * kFolders + FolderCache::kSpareDescriptors;
  if (hard != RLIM_INFINITY && hard < needed) GTEST_SKIP() << "hard descriptor limit " << hard;

  TempDir dir;
  std::vector<std::string> paths;
  for (size_t k = 0; k < kFolders; ++k) {
    std::string path = dir.path();
    path += "/t";
    path += std::to_string(k % 10);
    path += "/f";
    path += std::to_string(k);
    path += "/x.txt";
    paths.push_back(path);
    WriteFile(paths.back(), std::to_string(k));
  }
  for (bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "reserved" : "default room");
    FolderCache cache(dir.path());
    EXPECT_EQ(cache.Capacity(), 128u);
    if (reserve) {
      // Low enough that the room asked for does not fit without raising it.
      rlimit low = keeper.Saved();
      low.rlim_cur = OpenDescriptors() + 64;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
      EXPECT_GE(cache.Reserve(kFolders + 10), kFolders + 10);
      EXPECT_GE(cache.Capacity(), kFolders + 10);
      const rlim_t soft = SoftLimit();
      EXPECT_GE(soft, OpenDescriptors() + cache.Capacity() + FolderCache::kSpareDescriptors);
      EXPECT_TRUE(hard == RLIM_INFINITY || soft <= hard);
    }
    std::vector<FolderCache::Place> first(kFolders);
    for (int round = 0; round < 2; ++round) {
      size_t same = 0;
      for (size_t n = 0; n < kFolders; ++n) {
        const size_t k = (n * 37 + static_cast<size_t>(round) * 11) % kFolders;  // all, jumping
        FolderCache::Place place;
        ASSERT_TRUE(cache.Locate(paths[k], place).ok()) << paths[k];
        EXPECT_EQ(place.name, "x.txt");
        // The place is the file's own folder.
        struct stat by_place {
        }, by_path{};
        ASSERT_EQ(::fstatat(place.Fd(), place.name.c_str(), &by_place, AT_SYMLINK_NOFOLLOW), 0);
        ASSERT_EQ(::lstat(paths[k].c_str(), &by_path), 0);
        EXPECT_EQ(by_place.st_ino, by_path.st_ino) << paths[k];
        if (round == 0) {
          first[k] = place;
        } else {
          same += place.folder == first[k].folder;
        }
      }
      if (round == 1) {
        if (reserve) {
          EXPECT_EQ(same, kFolders);
        } else {
          EXPECT_LT(same, kFolders / 2);
        }
      }
    }
  }
}

// Reserving never lowers the room, and never takes more descriptors than the limit leaves
// beside the margin.
TEST(FolderCacheRoom, ReserveNeverShrinksAndStaysInsideTheLimit) {
  const LimitKeeper keeper;
  FolderCache cache("/tmp", 256);
  EXPECT_EQ(cache.Reserve(10), 256u);
  EXPECT_EQ(cache.Capacity(), 256u);
  const size_t granted = cache.Reserve(4 * FolderCache::kMaxFolders);
  EXPECT_GE(granted, 256u);
  EXPECT_LE(granted, FolderCache::kMaxFolders + FolderCache::kMaxFolders / 4 + 16 * 9);
  const rlim_t soft = SoftLimit();
  if (soft != RLIM_INFINITY && granted > 256) {
    EXPECT_LE(OpenDescriptors() + granted + FolderCache::kSpareDescriptors, soft + 16);
  }
  EXPECT_EQ(cache.Reserve(300), granted);
}

}  // namespace
}  // namespace quelvane
