// Hashing real files: digests against md5sum, and files that changed after the find.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dupes/duplicate_candidates.h"
#include "dupes/file_hashing.h"
#include "dupes/md5_hasher.h"

#include "../support/fixture.h"
#include "../support/list_rows.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;

class FileHashingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quelvane-hash-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // The row's view of a file, taken now, as the find takes it: a row of the list, handed to
  // the workers as the duplicate pass hands its candidates.
  HashTarget TargetOf(const std::string& path) {
    EXPECT_TRUE(FactsOfPath(path).has_value()) << path;
    return HashTargetOf(m_list, AddFileRow(m_list, path, DupState{}, true));
  }

  // Files are reached from the folder as from a find's search root.
  FolderCache& Folders() {
    if (!m_folders) m_folders = std::make_unique<FolderCache>(m_dir);
    return *m_folders;
  }

  std::string m_dir;
  std::unique_ptr<FolderCache> m_folders;
  ResultList m_list;
};

// The reason of a failure, and for the system's failures its errno.
std::pair<FailureReason, int> Why(const Failure& f) {
  return {f.reason, f.error};
}
const std::pair<FailureReason, int> kOk{FailureReason::None, 0};
std::pair<FailureReason, int> Sys(int error) {
  return {FailureReason::System, error};
}
std::pair<FailureReason, int> Our(FailureReason reason) {
  return {reason, 0};
}

TEST_F(FileHashingTest, DigestsMatchMd5sumAtEveryBoundary) {
  const uint64_t p = kDefaultPrefixBytes;
  const uint64_t piece = kReadPieceBytes;
  const uint64_t lengths[] = {0,     1,         p - 1,         p,        p + 1,       piece - 1,
                              piece, piece + 1, 3 * piece + 7, 5 * kMiB, 5 * kMiB + 1};
  uint32_t seed = 1;
  for (uint64_t length : lengths) {
    const std::string path =
        Write(std::string("f") + std::to_string(length), Content(length, seed++));
    const WholeHash whole = HashWholeFile(TargetOf(path), Folders());
    ASSERT_TRUE(whole.failure.ok()) << length;
    EXPECT_EQ(DigestToText(whole.digest), Md5sumOf(path)) << length;
    // Every byte once, and nothing past the end.
    EXPECT_EQ(whole.bytes_read, length) << length;
  }
  EXPECT_EQ(Md5sumOf(Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(FileHashingTest, PrefixKeysTellFilesApartByTheirFirstBytesOnly) {
  const std::string bytes = Content(10000, 9);
  std::string late = bytes;
  late[9000] ^= 1;  // differs after the prefix
  std::string early = bytes;
  early[100] ^= 1;  // differs inside it
  const PrefixHash a = HashPrefix(TargetOf(Write("a", bytes)), 4096, Folders());
  const PrefixHash b = HashPrefix(TargetOf(Write("b", late)), 4096, Folders());
  const PrefixHash c = HashPrefix(TargetOf(Write("c", early)), 4096, Folders());
  for (const PrefixHash* p : {&a, &b, &c}) {
    EXPECT_TRUE(p->failure.ok());
    EXPECT_FALSE(p->complete);
    EXPECT_EQ(p->bytes_read, 4096u);
  }
  EXPECT_EQ(a.key, b.key);
  EXPECT_NE(a.key, c.key);

  // A file not longer than the prefix is read to its end; its key is its MD5.
  for (size_t length : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}}) {
    const std::string path =
        Write(std::string("short") + std::to_string(length), bytes.substr(0, length));
    const PrefixHash whole = HashPrefix(TargetOf(path), 4096, Folders());
    EXPECT_TRUE(whole.complete) << length;
    EXPECT_EQ(DigestToText(whole.digest()), Md5sumOf(path)) << length;
  }
}

TEST_F(FileHashingTest, FilesReadSideBySideEachGetTheirOwnMd5) {
  const uint64_t length = 3 * kReadPieceBytes + 5;
  const std::string bytes = Content(length, 21);
  std::string last = bytes;
  last.back() ^= 1;
  std::string second_piece = bytes;
  second_piece[kReadPieceBytes + 7] ^= 1;
  const std::vector<std::string> paths = {Write("s0", bytes),   Write("s1", bytes),
                                          Write("s2", last),    Write("s3", second_piece),
                                          Write("s4", bytes),   Write("s5", second_piece),
                                          Write("gone", bytes), Write("cut", bytes)};
  std::vector<HashTarget> targets;
  for (const std::string& p : paths)
    targets.push_back(TargetOf(p));
  fs::remove(paths[6]);
  fs::resize_file(paths[7], length - 1);

  std::vector<std::unique_ptr<HashProgress>> progress(paths.size());
  std::vector<WholeHash> results(paths.size());
  std::vector<TogetherFile> files;
  for (size_t i = 0; i < paths.size(); ++i) {
    files.push_back({&targets[i], false, &progress[i], &results[i]});
  }
  HashTogether(files, Folders());
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(results[i].failure.ok()) << paths[i];
    EXPECT_EQ(DigestToText(results[i].digest), Md5sumOf(paths[i])) << paths[i];
    EXPECT_EQ(results[i].bytes_read, length) << paths[i];  // each read once
  }
  EXPECT_EQ(Why(results[6].failure), Sys(ENOENT));
  EXPECT_EQ(Why(results[7].failure), Our(FailureReason::ChangedSinceListed));
}

// A file written to while a side-by-side read is under way, in a part already read, gives
// pieces equal to its twin's to the end; the check after the last piece catches it, so it
// never takes its twin's digest.
TEST_F(FileHashingTest, AFileWrittenToDuringASideBySideReadGetsNoDigest) {
  const std::string bytes = Content(3 * kReadPieceBytes + 5, 22);
  const std::vector<std::string> paths = {Write("twin", bytes), Write("written", bytes)};
  std::vector<HashTarget> targets = {TargetOf(paths[0]), TargetOf(paths[1])};
  std::vector<std::unique_ptr<HashProgress>> progress(2);
  std::vector<WholeHash> results(2);
  std::vector<TogetherFile> files = {{&targets[0], false, &progress[0], &results[0]},
                                     {&targets[1], false, &progress[1], &results[1]}};
  int pieces = 0;
  HashTogether(files, Folders(), {}, [&](uint64_t done) {
    if (++pieces != 1) return;
    EXPECT_EQ(done, kReadPieceBytes);
    const int fd = ::open(paths[1].c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char changed = static_cast<char>(bytes[0] ^ 1);
    ASSERT_EQ(::pwrite(fd, &changed, 1, 0), 1);
    ::close(fd);
  });
  EXPECT_EQ(pieces, 3);
  ASSERT_TRUE(results[0].failure.ok());
  EXPECT_EQ(DigestToText(results[0].digest), Md5sumOf(paths[0]));
  EXPECT_EQ(Why(results[1].failure), Our(FailureReason::ChangedSinceListed));
}

TEST_F(FileHashingTest, AReadGoesOnFromItsProgressUnlessTheFileChanged) {
  const std::string bytes = Content(300000, 3);
  const std::string path = Write("moving", bytes);
  const HashTarget target = TargetOf(path);
  auto half_done = [&] {
    HashProgress p;
    const Md5Feed feed{&p.md5, reinterpret_cast<const std::byte*>(bytes.data()), 100000};
    UpdateStreams(std::span<const Md5Feed>(&feed, 1));
    p.done = 100000;
    return p;
  };
  // A file that comes with its progress goes on from there.
  auto go_on = [&](HashProgress progress) {
    auto held = std::make_unique<HashProgress>(progress);
    WholeHash result;
    TogetherFile file{&target, false, &held, &result};
    HashTogether(std::span<TogetherFile>(&file, 1), Folders());
    return result;
  };
  const WholeHash whole = go_on(half_done());
  ASSERT_TRUE(whole.failure.ok());
  EXPECT_EQ(DigestToText(whole.digest), Md5sumOf(path));
  EXPECT_EQ(whole.bytes_read, 200000u);

  // Rewritten in place: same file, same length, new content, and even its modification time
  // put back; the change time still tells.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200000);
    f << "changed";
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(Why(go_on(half_done()).failure), Our(FailureReason::ChangedSinceListed));
}

TEST_F(FileHashingTest, AFileThatIsNoLongerTheListedOneEndsWithoutADigest) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    std::pair<FailureReason, int> failure;
  };
  const Case cases[] = {
      {"removed", [](const std::string& p) { fs::remove(p); }, Sys(ENOENT)},
      {"truncated", [](const std::string& p) { fs::resize_file(p, 100); },
       Our(FailureReason::ChangedSinceListed)},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; },
       Our(FailureReason::ChangedSinceListed)},
      {"replaced by a FIFO",
       [](const std::string& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       Our(FailureReason::NotRegular)},
      {"replaced by a folder",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       Our(FailureReason::NotRegular)},
      {"replaced by another file of the same length",
       [](const std::string& p) {
         const std::string other = p + ".new";
         std::ofstream(other, std::ios::binary) << Content(6000, 77);
         fs::rename(other, p);
       },
       Our(FailureReason::ChangedSinceListed)},
      {"replaced by a symbolic link to a copy",
       [](const std::string& p) {
         const std::string copy = p + ".copy";
         fs::copy_file(p, copy);
         fs::remove(p);
         fs::create_symlink(copy, p);
       },
       Our(FailureReason::NotRegular)},
      {"its folder swapped for a link to a folder holding a copy",
       [](const std::string& p) {
         const fs::path folder = fs::path(p).parent_path();
         const fs::path elsewhere = folder.string() + ".elsewhere";
         fs::create_directory(elsewhere);
         fs::copy_file(p, elsewhere / fs::path(p).filename());
         fs::rename(folder, folder.string() + ".old");
         fs::create_directory_symlink(elsewhere, folder);
       },
       Sys(ENOTDIR)},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = "sub" + std::to_string(n);
    fs::create_directory(m_dir + "/" + folder);
    const std::string path = Write(folder + "/victim" + std::to_string(n++), Content(6000, 5));
    const HashTarget target = TargetOf(path);
    c.change(path);
    const auto start = std::chrono::steady_clock::now();
    FolderCache fresh(m_dir);
    const WholeHash whole = HashWholeFile(target, fresh);
    EXPECT_EQ(Why(whole.failure), c.failure) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
  }
}

TEST_F(FileHashingTest, ACachedOnlyReadStopsAtWhatIsNotInMemoryAndGoesOnLater) {
  const std::string bytes = Content(2 * kMiB, 12);
  const std::vector<std::string> paths = {Write("cold1", bytes), Write("cold2", bytes)};
  std::vector<HashTarget> targets = {TargetOf(paths[0]), TargetOf(paths[1])};
  EXPECT_TRUE(HashPrefix(targets[0], 4096, Folders(), {}, ReadMode::CachedOnly).failure.ok());
  for (const std::string& p : paths) {
    // Out of memory, the whole file (a large page is not split for a part of it).
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  // The host may bring pages back or refuse to drop them; the test needs them gone.
  if (!HashPrefix(targets[0], 4096, Folders(), {}, ReadMode::CachedOnly).needs_disk) {
    GTEST_SKIP() << "the page cache kept the file";
  }
  // A third file of the group, first in it, is gone: it ends at once, is not handed over, and
  // its result stands when the others go on.
  const HashTarget gone = TargetOf(Write("gone", bytes));
  fs::remove(std::string(gone.path()));
  const std::vector<const HashTarget*> all = {&gone, &targets[0], &targets[1]};
  std::vector<std::unique_ptr<HashProgress>> progress(3);
  std::vector<WholeHash> results(3);
  std::vector<TogetherFile> files;
  for (size_t i = 0; i < 3; ++i)
    files.push_back({all[i], true, &progress[i], &results[i]});
  HashTogether(files, Folders());
  EXPECT_EQ(Why(results[0].failure), Sys(ENOENT));
  EXPECT_EQ(progress[0], nullptr);
  std::vector<uint64_t> first_reads(3), handed_at(3);
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(results[i].needs_disk);
    ASSERT_NE(progress[i], nullptr);
    first_reads[i] = results[i].bytes_read;
    handed_at[i] = progress[i]->done;
  }
  for (TogetherFile& file : files)
    file.cached_only = false;
  // Again side by side, from where the cached-only read stopped, with ordinary reads.
  HashTogether(files, Folders());
  EXPECT_EQ(Why(results[0].failure), Sys(ENOENT));
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(results[i].failure.ok());
    EXPECT_FALSE(results[i].needs_disk);
    EXPECT_EQ(DigestToText(results[i].digest), Md5sumOf(paths[i - 1]));
    EXPECT_EQ(results[i].bytes_read, 2 * kMiB - handed_at[i]);  // from the hand-over on
    // Nothing is read twice, except the one piece in which a cached-only read stopped when
    // memory pressure evicted part of it meanwhile.
    EXPECT_GE(first_reads[i] + results[i].bytes_read, 2 * kMiB);
    EXPECT_LE(first_reads[i] + results[i].bytes_read, 2 * kMiB + kReadPieceBytes);
  }
}

TEST_F(FileHashingTest, AStopEndsTheWorkWithoutADigest) {
  const std::string path = Write("big", Content(2 * kMiB, 4));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(HashPrefix(TargetOf(path), 4096, Folders(), stop.get_token()).failure.reason,
            FailureReason::Cancelled);
  EXPECT_EQ(HashWholeFile(TargetOf(path), Folders(), stop.get_token()).failure.reason,
            FailureReason::Cancelled);
}

}  // namespace
}  // namespace quelvane
