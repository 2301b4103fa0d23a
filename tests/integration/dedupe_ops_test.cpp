// Removing a duplicate while its name stays: a hard link to the kept copy, exchanged into the
// duplicate's name, or blocks shared with the kept copy through FIDEDUPERANGE on btrfs and xfs
// images the tests mount themselves. A duplicate that is not what was listed, or does not hold
// the kept copy's bytes, is left as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dedupe_ops.h"
#include "platform/fs_ops.h"

#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

FileFacts Facts(const std::string& path) {
  std::optional<FileFacts> facts = FactsOfPath(path);
  EXPECT_TRUE(facts.has_value()) << path;
  return facts.value_or(FileFacts{});
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// Names the operations leave in a folder that nobody asked for.
std::vector<std::string> HiddenNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".quelvane")) out.push_back(name);
  }
  return out;
}

// Writes one byte in place; with keep_time the file's modification time is put back, so only
// its change time and its bytes tell.
void OverwriteByte(const std::string& path, uint64_t offset, char byte, bool keep_time) {
  const struct stat before = Lstat(path);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
  if (keep_time) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
  }
  ::close(fd);
}

std::string WithLastByte(std::string bytes, char byte) {
  bytes.back() = byte;
  return bytes;
}

// A small tmpfs mounted for one test (root only), unmounted whatever the test does.
class TmpfsMount {
 public:
  TmpfsMount() {
    m_mounted = ::geteuid() == 0 && m_dir.ok() &&
                ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  ~TmpfsMount() {
    if (m_mounted && ::umount2(Path().c_str(), 0) != 0) ::umount2(Path().c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool ok() const { return m_mounted; }
  const std::string& Path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  bool m_mounted = false;
};

// ---- Hard links ------------------------------------------------------------------------------

class HardLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.ok()); }
  TempDir m_dir;
  const std::string m_bytes = Content(300000, 7);
};

TEST_F(HardLinkTest, DuplicatesBecomeNamesOfTheKeptFile) {
  const std::string kept = m_dir / "keep/k", first = m_dir / "a/d1", second = m_dir / "d2";
  for (const auto& path : {kept, first, second})
    WriteFile(path, m_bytes);
  const FileFacts kept_facts = Facts(kept);
  FolderCache sources(m_dir.path());
  // The second replacement meets the kept file with the change time the first one gave it.
  for (const auto& duplicate : {first, second}) {
    Failure f = ReplaceWithHardLink(sources, duplicate, Facts(duplicate), kept, kept_facts);
    EXPECT_TRUE(f.ok()) << duplicate << ": " << FailureText(f);
  }
  for (const auto& path : {first, second}) {
    EXPECT_EQ(Lstat(path).st_ino, kept_facts.inode) << path;
    EXPECT_EQ(ReadFile(path), m_bytes) << path;
  }
  EXPECT_EQ(Lstat(kept).st_nlink, 3u);
  EXPECT_EQ(Facts(kept).modified, kept_facts.modified);
  for (const auto& dir : {m_dir.path(), m_dir / "a", m_dir / "keep"})
    EXPECT_TRUE(HiddenNames(dir).empty()) << dir;
}

// What someone does to the duplicate between its last check and the exchange of names.
struct ChangeCase {
  const char* what;
  std::function<void(const std::string& duplicate, const std::string& spare)> change;
  FailureReason reason;
  bool same_inode;  // the duplicate's name keeps the inode it was listed with
};

TEST_F(HardLinkTest, ADuplicateChangedAtTheExchangeIsSwappedBack) {
  const std::string changed = WithLastByte(m_bytes, static_cast<char>(~m_bytes.back()));
  const std::vector<ChangeCase> cases = {
      {"one byte appended",
       [](const std::string& d, const std::string&) { WriteFile(d, ReadFile(d) + "x"); },
       FailureReason::ChangedSinceListed, true},
      {"its last byte rewritten and its time put back",
       [&](const std::string& d, const std::string&) {
         OverwriteByte(d, m_bytes.size() - 1, changed.back(), true);
       },
       FailureReason::ContentDiffers, true},
      {"another file renamed over it",
       [&](const std::string& d, const std::string& spare) {
         WriteFile(spare, changed);
         ASSERT_EQ(::rename(spare.c_str(), d.c_str()), 0);
       },
       FailureReason::ChangedSinceListed, false},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kept = m_dir / "k", duplicate = m_dir / "sub/d";
    WriteFile(kept, m_bytes);
    WriteFile(duplicate, m_bytes);
    const FileFacts kept_facts = Facts(kept), dup_facts = Facts(duplicate);
    std::string after;  // the duplicate's bytes as the change left them
    DedupeOptions options;
    options.before_acting = [&] {
      c.change(duplicate, m_dir / "spare");
      after = ReadFile(duplicate);
    };
    FolderCache sources(m_dir.path());
    Failure f = ReplaceWithHardLink(sources, duplicate, dup_facts, kept, kept_facts, options);
    EXPECT_EQ(f.reason, c.reason) << FailureText(f);
    EXPECT_EQ(f.path, duplicate);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(ReadFile(duplicate), after);
    EXPECT_NE(Lstat(duplicate).st_ino, kept_facts.inode);
    EXPECT_EQ(Lstat(duplicate).st_ino == dup_facts.inode, c.same_inode);
    EXPECT_EQ(Lstat(kept).st_nlink, 1u);
    EXPECT_EQ(ReadFile(kept), m_bytes);
    EXPECT_TRUE(HiddenNames(m_dir / "sub").empty());
    fs::remove_all(m_dir / "sub");
  }
}

// A pair the replacement refuses before any name moves: every fact of both stays.
struct RefusedCase {
  const char* what;
  std::function<void(const std::string& kept, const std::string& duplicate)> make;
  FailureReason reason;
  int error;
};

TEST_F(HardLinkTest, ARefusedPairIsLeftAsItWas) {
  // Another file system for the kept file: a tmpfs of the test's own, else /dev/shm.
  TmpfsMount tmpfs;
  TempDir shm("/dev/shm");
  const std::string other = tmpfs.ok() ? tmpfs.Path() : shm.ok() ? shm.path() : "";
  const bool other_device = !other.empty() && Lstat(other).st_dev != Lstat(m_dir.path()).st_dev;
  const std::string bytes = m_bytes;
  const std::vector<RefusedCase> cases = {
      {"it differs in its last byte",
       [&](const std::string&, const std::string& d) {
         WriteFile(d, WithLastByte(bytes, static_cast<char>(~bytes.back())));
       },
       FailureReason::ContentDiffers, 0},
      {"it is a second name of the kept file",
       [](const std::string& k, const std::string& d) {
         fs::create_directories(fs::path(d).parent_path());
         ASSERT_EQ(::link(k.c_str(), d.c_str()), 0);
       },
       FailureReason::SameFile, 0},
      {"the kept file is on another file system",
       [&](const std::string&, const std::string& d) { WriteFile(d, bytes); },
       FailureReason::System, EXDEV},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool across = c.error == EXDEV;
    if (across && !other_device) {
      std::printf("skipped: no folder on another file system than /tmp (not root, no /dev/shm)\n");
      continue;
    }
    // No root: the pair may lie on two file systems; the paths are walked from "/".
    const std::string base = fs::canonical(across ? other : m_dir.path()).string();
    const std::string kept = base + "/k", duplicate = fs::canonical(m_dir.path()).string() + "/d/d";
    WriteFile(kept, bytes);
    c.make(kept, duplicate);
    const FileFacts kept_facts = Facts(kept), dup_facts = Facts(duplicate);
    const std::string dup_bytes = ReadFile(duplicate);
    FolderCache sources("");
    Failure f = ReplaceWithHardLink(sources, duplicate, dup_facts, kept, kept_facts);
    EXPECT_EQ(f.reason, c.reason) << FailureText(f);
    EXPECT_EQ(f.error, c.error);
    EXPECT_TRUE(SameFile(dup_facts, Facts(duplicate)));
    EXPECT_TRUE(SameFile(kept_facts, Facts(kept)));
    EXPECT_EQ(ReadFile(duplicate), dup_bytes);
    EXPECT_TRUE(HiddenNames(m_dir / "d").empty());
    fs::remove_all(m_dir / "d");
    fs::remove(kept);
  }
}

TEST_F(HardLinkTest, ADuplicateChangedSinceItWasListedIsLeftAlone) {
  const std::string kept = m_dir / "k", duplicate = m_dir / "d";
  WriteFile(kept, m_bytes);
  WriteFile(duplicate, m_bytes);
  ASSERT_TRUE(SetModified(duplicate, 1000000000));  // a write now is sure to move it
  const FileFacts kept_facts = Facts(kept), listed = Facts(duplicate);
  OverwriteByte(duplicate, 0, m_bytes[0], false);  // the same bytes, written again
  const FileFacts now = Facts(duplicate);
  FolderCache sources(m_dir.path());
  Failure f = ReplaceWithHardLink(sources, duplicate, listed, kept, kept_facts);
  EXPECT_EQ(f.reason, FailureReason::ChangedSinceListed) << FailureText(f);
  EXPECT_TRUE(SameFile(now, Facts(duplicate)));
  EXPECT_TRUE(SameFile(kept_facts, Facts(kept)));
}

// ---- Shared blocks ---------------------------------------------------------------------------

// A file system of one kind in a sparse image, mounted through a loop device for one test, and
// unmounted and removed whatever the test does. why() says what was missing when it could not.
class LoopMount {
 public:
  LoopMount(const std::string& kind, int megabytes) {
    if (::geteuid() != 0) {
      m_why = "mounting an image needs root";
    } else if (::access("/dev/loop-control", F_OK) != 0) {
      m_why = "no loop devices here";
    } else if (!m_dir.ok()) {
      m_why = "no temporary folder";
    } else {
      Make(kind, megabytes);
    }
  }
  ~LoopMount() {
    if (m_mounted && ::umount2(Path().c_str(), 0) != 0) ::umount2(Path().c_str(), MNT_DETACH);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool ok() const { return m_mounted; }
  const std::string& why() const { return m_why; }
  std::string Path() const { return m_dir / "mnt"; }

 private:
  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  void Make(const std::string& kind, int megabytes) {
    const std::string image = m_dir / "image";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t{megabytes} << 20) == 0;
    if (fd >= 0) ::close(fd);
    fs::create_directory(Path());
    if (!sized) {
      m_why = "cannot make the image file";
    } else if (!Run("mkfs." + kind + " -q " + image)) {
      m_why = "mkfs." + kind + " is missing or failed";
    } else if (!Run("mount -o loop " + image + " " + Path())) {
      m_why = "cannot mount a " + kind + " image (no free loop device or no " + kind +
              " in the kernel)";
    } else {
      m_mounted = true;
    }
  }

  TempDir m_dir;
  std::string m_why;
  bool m_mounted = false;
};

// Where a file's bytes lie on the disk, as FIEMAP reports them (flushed first).
struct Extent {
  uint64_t logical = 0, physical = 0, length = 0;
  bool shared = false;
  bool operator==(const Extent& o) const {
    return logical == o.logical && physical == o.physical && length == o.length;
  }
};

std::ostream& operator<<(std::ostream& out, const Extent& e) {
  return out << "{" << e.logical << " at " << e.physical << ", " << e.length
             << (e.shared ? " shared}" : "}");
}

std::vector<Extent> Extents(const std::string& path) {
  constexpr unsigned kMost = 256;
  std::vector<unsigned char> storage(sizeof(fiemap) + kMost * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(storage.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kMost;
  const int fd = ::open(path.c_str(), O_RDONLY);
  const int r = fd >= 0 ? ::ioctl(fd, FS_IOC_FIEMAP, map) : -1;
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(r, 0) << path;
  std::vector<Extent> out;
  for (unsigned i = 0; r == 0 && i < map->fm_mapped_extents; ++i) {
    const fiemap_extent& e = map->fm_extents[i];
    out.push_back(
        {e.fe_logical, e.fe_physical, e.fe_length, (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
  }
  return out;
}

bool AllShared(const std::vector<Extent>& extents) {
  for (const Extent& e : extents)
    if (!e.shared) return false;
  return !extents.empty();
}

struct ImageKind {
  const char* kind;
  int megabytes;  // mkfs.xfs wants at least 300 MiB
};

class SharedBlocksTest : public ::testing::TestWithParam<ImageKind> {
 protected:
  void SetUp() override {
    m_mount = std::make_unique<LoopMount>(GetParam().kind, GetParam().megabytes);
    if (!m_mount->ok()) GTEST_SKIP() << m_mount->why();
    m_root = m_mount->Path();
    m_kept = m_root + "/keep/k";
    m_dup = m_root + "/dups/d";
  }
  void TearDown() override { m_mount.reset(); }

  // A pair of files of `bytes` (not a whole number of blocks), written through separate writes
  // so that each has its own blocks to begin with.
  void MakePair(const std::string& kept_bytes, const std::string& dup_bytes) {
    WriteFile(m_kept, kept_bytes);
    WriteFile(m_dup, dup_bytes);
    ASSERT_NE(Extents(m_kept), Extents(m_dup));
  }

  std::unique_ptr<LoopMount> m_mount;
  std::string m_root, m_kept, m_dup;
  const std::string m_bytes = Content(3 * kMiB + kMiB / 2 + 1000, 11);
};

TEST_P(SharedBlocksTest, EqualFilesShareEveryExtent) {
  // In one call, and in pieces of 1 MiB with a tail that ends inside a block.
  for (uint64_t piece : {kMaxSharePiece, kMiB}) {
    SCOPED_TRACE(piece);
    MakePair(m_bytes, m_bytes);
    const FileFacts kept_facts = Facts(m_kept), dup_facts = Facts(m_dup);
    FolderCache sources(m_root);
    DedupeOptions options;
    options.piece_bytes = piece;
    Failure f = ShareBlocks(sources, m_dup, dup_facts, m_kept, kept_facts, options);
    ASSERT_TRUE(f.ok()) << FailureText(f);
    const std::vector<Extent> kept_extents = Extents(m_kept);
    EXPECT_EQ(Extents(m_dup), kept_extents);
    EXPECT_TRUE(AllShared(kept_extents));
    EXPECT_EQ(ReadFile(m_dup), m_bytes);
    EXPECT_EQ(ReadFile(m_kept), m_bytes);
    const FileFacts after = Facts(m_dup);
    EXPECT_EQ(after.Identity(), dup_facts.Identity());
    EXPECT_EQ(after.bytes, dup_facts.bytes);
    EXPECT_EQ(after.modified, dup_facts.modified);
    EXPECT_EQ(Facts(m_kept).modified, kept_facts.modified);
    fs::remove(m_kept);
    fs::remove(m_dup);
  }
}

// A pair that does not hold equal bytes when the kernel is asked.
struct DiffersCase {
  const char* what;
  uint64_t piece;
  bool at_the_call;  // the duplicate changes between the check and the first call
};

TEST_P(SharedBlocksTest, APairThatDiffersKeepsItsOwnBlocks) {
  const std::string other = WithLastByte(m_bytes, static_cast<char>(~m_bytes.back()));
  const std::vector<DiffersCase> cases = {
      {"last byte differs, one call", kMaxSharePiece, false},
      {"last byte differs, pieces of 1 MiB", kMiB, false},
      {"last byte rewritten at the call, time put back", kMaxSharePiece, true},
  };
  for (const DiffersCase& c : cases) {
    SCOPED_TRACE(c.what);
    MakePair(m_bytes, c.at_the_call ? m_bytes : other);
    const FileFacts kept_facts = Facts(m_kept), dup_facts = Facts(m_dup);
    const std::vector<Extent> kept_before = Extents(m_kept);
    std::vector<Extent> dup_before = Extents(m_dup);
    DedupeOptions options;
    options.piece_bytes = c.piece;
    if (c.at_the_call) {
      // On btrfs the write itself moves the block it lands in.
      options.before_acting = [&] {
        OverwriteByte(m_dup, m_bytes.size() - 1, other.back(), true);
        dup_before = Extents(m_dup);
      };
    }
    FolderCache sources(m_root);
    Failure f = ShareBlocks(sources, m_dup, dup_facts, m_kept, kept_facts, options);
    EXPECT_EQ(f.reason, FailureReason::ContentDiffers) << FailureText(f);
    EXPECT_EQ(f.path, m_dup);
    EXPECT_EQ(Extents(m_kept), kept_before);
    EXPECT_EQ(Extents(m_dup), dup_before);
    EXPECT_FALSE(AllShared(Extents(m_dup)));
    EXPECT_EQ(ReadFile(m_dup), other);
    EXPECT_EQ(ReadFile(m_kept), m_bytes);
    fs::remove(m_kept);
    fs::remove(m_dup);
  }
}

TEST_P(SharedBlocksTest, ADuplicateChangedSinceItWasListedKeepsItsBlocks) {
  MakePair(m_bytes, m_bytes);
  ASSERT_TRUE(SetModified(m_dup, 1000000000));  // a write now is sure to move it
  const FileFacts kept_facts = Facts(m_kept), listed = Facts(m_dup);
  OverwriteByte(m_dup, 0, m_bytes[0], false);  // the same bytes, written again
  const std::vector<Extent> dup_before = Extents(m_dup);
  FolderCache sources(m_root);
  Failure f = ShareBlocks(sources, m_dup, listed, m_kept, kept_facts);
  EXPECT_EQ(f.reason, FailureReason::ChangedSinceListed) << FailureText(f);
  EXPECT_EQ(Extents(m_dup), dup_before);
  EXPECT_FALSE(AllShared(dup_before));
}

INSTANTIATE_TEST_SUITE_P(LoopImages, SharedBlocksTest,
                         ::testing::Values(ImageKind{"btrfs", 256}, ImageKind{"xfs", 320}),
                         [](const ::testing::TestParamInfo<ImageKind>& info) {
                           return std::string(info.param.kind);
                         });

// File systems that cannot share blocks at all: tmpfs, and ext4 (which /tmp usually is).
TEST(SharedBlocksElsewhereTest, WithoutTheIoctlNothingChanges) {
  int tried = 0;
  for (const char* base : {"/dev/shm", "/tmp"}) {
    SCOPED_TRACE(base);
    TempDir dir(base);
    struct statfs info {};
    if (!dir.ok() || ::statfs(dir.path().c_str(), &info) != 0 ||
        (info.f_type != TMPFS_MAGIC && info.f_type != EXT4_SUPER_MAGIC)) {
      std::printf("skipped %s: not tmpfs or ext4\n", base);
      continue;
    }
    ++tried;
    const std::string bytes = Content(200000, 3), kept = dir / "k", duplicate = dir / "d";
    WriteFile(kept, bytes);
    WriteFile(duplicate, bytes);
    const FileFacts kept_facts = Facts(kept), dup_facts = Facts(duplicate);
    FolderCache sources(dir.path());
    Failure f = ShareBlocks(sources, duplicate, dup_facts, kept, kept_facts);
    EXPECT_EQ(f.reason, FailureReason::System);
    EXPECT_TRUE(f.error == EOPNOTSUPP || f.error == EINVAL || f.error == ENOTTY)
        << CErrorText(f.error);
    EXPECT_TRUE(SameFile(dup_facts, Facts(duplicate)));
    EXPECT_TRUE(SameFile(kept_facts, Facts(kept)));
    EXPECT_EQ(ReadFile(duplicate), bytes);
  }
  if (tried == 0) GTEST_SKIP() << "neither /dev/shm nor /tmp is tmpfs or ext4";
}

TEST(SharedBlocksElsewhereTest, TwoNamesOfOneFileAreRefused) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteFile(dir / "k", "one file");
  ASSERT_EQ(::link((dir / "k").c_str(), (dir / "d").c_str()), 0);
  const FileFacts facts = Facts(dir / "k");
  FolderCache sources(dir.path());
  Failure f = ShareBlocks(sources, dir / "d", Facts(dir / "d"), dir / "k", facts);
  EXPECT_EQ(f.reason, FailureReason::SameFile);
  EXPECT_TRUE(SameFile(facts, Facts(dir / "k")));
}

}  // namespace
}  // namespace quelvane
