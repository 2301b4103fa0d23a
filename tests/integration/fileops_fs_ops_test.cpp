// The file-system work on listed files: reached from the search root without following links,
// checked against the listed facts just before acting, never replacing, never half-written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs_ops.h"

#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
namespace fs = std::filesystem;

// Draws each byte from a Mersenne Twister seeded with `seed`, so the same seed always yields the
// same bytes and a failing case can be rerun with identical data; each char keeps only the low 8
// bits of a 32-bit draw.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(gen());
  return bytes;
}

// Does not follow a final symlink, so a link reports its own mode and device. If lstat fails, the
// zero-initialised struct is returned unchanged, so callers see st_dev 0 and st_size 0 rather than
// an error.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// A missing result is recorded as a test failure naming the path, but a default FileFacts is still
// returned so the test can go on and report its other checks.
FileFacts Facts(const std::string& path) {
  std::optional<FileFacts> facts = FactsOfPath(path);
  EXPECT_TRUE(facts.has_value()) << path;
  return facts.value_or(FileFacts{});
}

// Sets access and modification time to the same instant, and AT_SYMLINK_NOFOLLOW makes a link get
// its own times. The nanoseconds let tests check that sub-second precision survives a copy or
// move.
void SetTimes(const std::string& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Sorted so that results compare equal to literal vectors whatever order the directory yields;
// directory_iterator never returns "." or "..".
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A directory on another file system than `other`, or none; tests that need one skip then.
std::unique_ptr<TempDir> OtherDevice(const TempDir& other) {
  // Bases are tried in order. A TempDir that cannot be made, or that sits on the same device as
  // `other`, is dropped when the next iteration replaces `dir`.
  for (const char* base : {"/dev/shm", "/run/user", "/var/tmp"}) {
    auto dir = std::make_unique<TempDir>(base);
    if (dir->ok() && Lstat(dir->path()).st_dev != Lstat(other.path()).st_dev) return dir;
  }
  return nullptr;
}

// Makes every write past `bytes` fail with EFBIG, as a full disk would, for one scope.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first; otherwise a write past the limit would kill the test process instead
  // of failing with EFBIG. Only the soft limit is lowered; the saved pair, hard limit included, is
  // what the destructor puts back.
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    struct rlimit limit = m_saved;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }

 private:
  struct rlimit m_saved {};
};

// Offers `name` on attempt 0 and nothing after, so a taken name ends the operation with its clash
// error instead of trying further names.
NameChoice Only(const std::string& name) {
  return [name](int attempt) -> std::optional<std::string> {
    if (attempt == 0) return name;
    return std::nullopt;
  };
}

// Flattening a Failure to (reason, errno) lets EXPECT_EQ compare it against kOk, Sys() or Our()
// and print both parts when they differ.
std::pair<FailureReason, int> Why(const Failure& f) {
  return {f.reason, f.error};
}
const std::pair<FailureReason, int> kOk{FailureReason::None, 0};
std::pair<FailureReason, int> Sys(int error) {
  return {FailureReason::System, error};
}
// The code's own reasons carry no errno, so the error half is always 0.
std::pair<FailureReason, int> Our(FailureReason reason) {
  return {reason, 0};
}

// A search root with its folder cache, and a target folder, as a command has them.
struct Scene {
  // `target` starts unopened; every test calls target.Open before Copy or Move, while Delete uses
  // only `sources`.
  explicit Scene(const std::string& root) : sources(root) {}
  FolderCache sources;
  TargetFolder target;

  Failure Copy(const std::string& path, const FileFacts& facts, const std::string& name,
               CopyHow how = {}, std::stop_token stop = {}) {
    // No Landed record is asked for (nullptr); a default CopyHow and a stop token that is never
    // triggered apply unless the caller passes others.
    return CopyListedFile(sources, path, facts, target, Only(name), nullptr, stop, how);
  }
  Failure Move(const std::string& path, const FileFacts& facts, const std::string& name) {
    return MoveListedFile(sources, path, facts, target, Only(name));
  }
  Failure Delete(const std::string& path, const FileFacts& facts) {
    return DeleteListedFile(sources, path, facts);
  }
};

// PathExists counts any entry, including a dangling link, while IsDirectory follows a link to a
// folder but reports false for a regular file or a missing path.
TEST(FsOps, PathExistsCountsEveryTakenName) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  ::mkdir((dir / "sub").c_str(), 0755);
  ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
  ::symlink((dir / "sub").c_str(), (dir / "to-sub").c_str());
  for (const char* name : {"file", "sub", "dangling", "to-sub"})
    EXPECT_TRUE(PathExists(dir / name));
  EXPECT_FALSE(PathExists(dir / "missing"));
  EXPECT_FALSE(PathExists(""));
  EXPECT_TRUE(IsDirectory(dir / "sub"));
  EXPECT_TRUE(IsDirectory(dir / "to-sub"));
  EXPECT_FALSE(IsDirectory(dir / "file"));
  EXPECT_FALSE(IsDirectory(dir / "missing"));
}

// Prefix alone is not enough: "rootless.txt" shares the root's leading text but not a whole path
// component. Paths with "." or ".." components are refused even where they would resolve inside
// the root, and so is a relative path.
TEST(FsOps, PathsOutsideTheSearchRootAreNotReached) {
  TempDir dir;
  WriteFile(dir / "root/a.txt", "a");
  WriteFile(dir / "rootless.txt", "b");
  WriteFile(dir / "other/b.txt", "b");
  FolderCache cache(dir / "root");
  FolderCache::Place place;
  EXPECT_TRUE(cache.Locate(dir / "root/a.txt", place).ok());
  EXPECT_EQ(place.name, "a.txt");
  for (const std::string& path :
       {dir / "rootless.txt", dir / "other/b.txt", dir / "root/../other/b.txt",
        dir / "root/./a.txt", std::string("relative/a.txt")}) {
    EXPECT_EQ(cache.Locate(path, place).reason, FailureReason::OutsideSearchRoot) << path;
  }
}

// Folders leave a small cache in any order and come back; each place is the right folder.
TEST(FsOps, ASmallFolderCacheStillReachesEveryFolder) {
  // Six folders, one file each, whose content is its folder's own relative name.
  TempDir dir;
  std::vector<std::string> paths;
  for (const char* folder : {"a", "a/b", "a/b/c", "d", "d/e", "a/x"}) {
    paths.push_back(dir / (std::string(folder) + "/f.txt"));
    WriteFile(paths.back(), folder);
  }
  // The cache holds only two folders, far fewer than six, so most lookups must reopen a folder
  // that was dropped.
  FolderCache cache(dir.path(), 2);
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < paths.size(); ++i) {
      // Since 5 and 6 share no factor, each round visits every path once in a scrambled order;
      // round 0 goes 0, 5, 4, 3, 2, 1, and each later round shifts the start by one.
      const std::string& path = paths[(i * 5 + static_cast<size_t>(round)) % paths.size()];
      UniqueFd fd;
      ASSERT_TRUE(OpenListedFile(cache, path, Facts(path), fd).ok()) << path;
      char buffer[16] = {};
      const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
      // Strips the root plus its "/" from the front and the 6-character "/f.txt" from the end: for
      // ".../a/b/f.txt" this leaves "a/b", the bytes written there.
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)),
                path.substr(dir.path().size() + 1, path.size() - dir.path().size() - 7));
    }
  }
}

struct CopyCase {
  DataPath data;
  bool unnamed;
  bool cross_device;
};

TEST(FsOps, CopyKeepsBytesTimeAndPermissionsOnEveryWay) {
  TempDir dir;
  std::unique_ptr<TempDir> other = OtherDevice(dir);
  // A little over 3 MiB, so the data takes many blocks and does not end on a whole-MiB boundary.
  const std::string bytes = RandomBytes((3u << 20) + 12345, 7);
  std::vector<CopyCase> cases;
  // Twelve combinations of device, unnamed flag and data path; the cross-device half is skipped
  // when OtherDevice found nothing.
  for (bool cross : {false, true})
    for (bool unnamed : {true, false})
      for (DataPath data : {DataPath::Kernel, DataPath::SendFile, DataPath::ReadWrite})
        cases.push_back({data, unnamed, cross});
  int n = 0;
  for (const CopyCase& c : cases) {
    if (c.cross_device && !other) continue;
    SCOPED_TRACE(n);
    // `n` advances only for cases that run, and each case gets its own source and output folder,
    // so the final Names check sees just this case's result.
    const std::string name = "src" + std::to_string(n++);
    const std::string out = (c.cross_device ? *other : dir) / ("out" + name);
    ::mkdir(out.c_str(), 0755);
    WriteFile(dir / name, bytes);
    ::chmod((dir / name).c_str(), 0640);
    SetTimes(dir / name, 981173106, 123456789);
    Scene scene(dir.path());
    ASSERT_TRUE(scene.target.Open(out).ok());
    // The braces build the CopyHow from this case's data path and unnamed flag.
    ASSERT_EQ(Why(scene.Copy(dir / name, Facts(dir / name), "dest", {c.data, c.unnamed})), kOk);
    EXPECT_EQ(ReadFile(out + "/dest"), bytes);
    struct stat st = Lstat(out + "/dest");
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(ReadFile(dir / name), bytes);
    // The check that exactly "dest" remains holds for every data path, named or unnamed.
    EXPECT_EQ(Names(out), std::vector<std::string>{"dest"});  // no temporary name left
  }
}

TEST(FsOps, CopyOfAnEmptyFile) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(dir.path()).ok());
  ASSERT_TRUE(scene.Copy(dir / "empty", Facts(dir / "empty"), "copy").ok());
  // A zero-byte source must still produce a file, with size 0.
  EXPECT_EQ(Lstat(dir / "copy").st_size, 0);
}

// Each taken name is a different kind of entry: a regular file, a folder and a dangling link.
TEST(FsOps, CopyAndMoveNeverReplaceATakenName) {
  TempDir dir;
  WriteFile(dir / "src", "new");
  WriteFile(dir / "file", "old");
  ::mkdir((dir / "dir").c_str(), 0755);
  ::symlink((dir / "aimed-at").c_str(), (dir / "dangling").c_str());
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(dir.path()).ok());
  for (bool unnamed : {true, false}) {
    for (const char* name : {"file", "dir", "dangling"}) {
      SCOPED_TRACE(name);
      // Copy and move both report EEXIST in every case, whether or not the unnamed flag is set.
      EXPECT_EQ(Why(scene.Copy(dir / "src", Facts(dir / "src"), name, {DataPath::Kernel, unnamed})),
                Sys(EEXIST));
      EXPECT_EQ(Why(scene.Move(dir / "src", Facts(dir / "src"), name)), Sys(EEXIST));
    }
  }
  EXPECT_EQ(ReadFile(dir / "file"), "old");
  // A dangling link at the target name must not be followed to create its target.
  EXPECT_FALSE(Exists(dir / "aimed-at"));  // not created through the link
  EXPECT_EQ(ReadFile(dir / "src"), "new");
  // The failed moves leave the source in place and add no entry to the folder.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dangling", "dir", "file", "src"}));
}

TEST(FsOps, NextNamesAreTriedAndAClashNameTooLongIsSaidSo) {
  TempDir dir;
  WriteFile(dir / "src", "data");
  WriteFile(dir / "out/a", "taken");
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(dir / "out").ok());
  // Attempt 0 clashes with the existing "a"; attempt 1 offers a 300-byte name, longer than a
  // single Linux file name may be, so the operation reports ClashNameTooLong instead of a bare
  // ENAMETOOLONG.
  auto names = [](int attempt) -> std::optional<std::string> {
    if (attempt == 0) return "a";
    if (attempt == 1) return std::string(300, 'b');
    return std::nullopt;
  };
  for (bool move : {false, true}) {
    Failure f =
        move ? MoveListedFile(scene.sources, dir / "src", Facts(dir / "src"), scene.target, names)
             : CopyListedFile(scene.sources, dir / "src", Facts(dir / "src"), scene.target, names);
    EXPECT_EQ(Why(f), Our(FailureReason::ClashNameTooLong)) << move;
    // Both copy and move give the same user-facing text for this reason.
    EXPECT_EQ(FailureText(f), "加上重名后缀后文件名过长");
  }
  Landed landed;
  auto second = [](int attempt) -> std::optional<std::string> {
    // Offers "a" then "a(2)"; the first clashes, so the copy lands under the second and Landed
    // records that name together with attempt index 1.
    return attempt < 2 ? std::optional<std::string>(attempt == 0 ? "a" : "a(2)") : std::nullopt;
  };
  ASSERT_TRUE(
      CopyListedFile(scene.sources, dir / "src", Facts(dir / "src"), scene.target, second, &landed)
          .ok());
  EXPECT_EQ(landed.name, "a(2)");
  EXPECT_EQ(landed.attempt, 1);
  EXPECT_EQ(ReadFile(dir / "out/a"), "taken");
  EXPECT_EQ(ReadFile(dir / "out/a(2)"), "data");
}

// What stands at the listed name when the operation comes, and how each operation answers.
struct SwapCase {
  // Printed through SCOPED_TRACE so a failure names the case.
  const char* what;
  // Run after the listed facts were taken and before the operation starts.
  std::function<void(const TempDir&)> swap;
  // The (reason, errno) every operation must return for this case.
  std::pair<FailureReason, int> failure;
};

std::vector<SwapCase> SwapCases() {
  // Moves the listed file aside to "moved-away", keeping its inode and bytes, and puts whatever
  // `make` builds at its old name; the test later checks that "moved-away" is untouched.
  auto replace_with = [](std::function<void(const std::string&)> make) {
    return [make](const TempDir& dir) {
      ::rename((dir / "root/sub/f.txt").c_str(), (dir / "moved-away").c_str());
      make(dir / "root/sub/f.txt");
    };
  };
  return {
      {"gone", [](const TempDir& dir) { ::unlink((dir / "root/sub/f.txt").c_str()); }, Sys(ENOENT)},
      {"a link to the listed file",
       replace_with([](const std::string& p) { ::symlink("../../moved-away", p.c_str()); }),
       Our(FailureReason::NotRegular)},
      {"a FIFO", replace_with([](const std::string& p) { ::mkfifo(p.c_str(), 0644); }),
       Our(FailureReason::NotRegular)},
      {"a folder", replace_with([](const std::string& p) { ::mkdir(p.c_str(), 0755); }),
       Our(FailureReason::NotRegular)},
      {"another file of another size",
       replace_with([](const std::string& p) { WriteFile(p, "other, longer bytes"); }),
       Our(FailureReason::ChangedSinceListed)},
      {"another file of the same size",
       replace_with([](const std::string& p) { WriteFile(p, "12345678"); }),
       Our(FailureReason::ChangedSinceListed)},
      {"the same file written to, its time put back",
       [](const TempDir& dir) {
         // Same inode and same 8-byte length as "abcdefgh", with both times restored afterwards,
         // so size, inode and modification time all still match the listing; the case expects the
         // operation to see the change anyway.
         const std::string p = dir / "root/sub/f.txt";
         struct stat st = Lstat(p);
         WriteFile(p, "ABCDEFGH");
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       Our(FailureReason::ChangedSinceListed)},
      {"its folder swapped for a link to a folder outside the tree",
       [](const TempDir& dir) {
         // Same bytes as the listed file but outside the root; the listed file's folder is then
         // replaced by a link to it. The case expects ENOTDIR, meaning the walk will not pass
         // through that link.
         WriteFile(dir / "outside/f.txt", "abcdefgh");
         ::rename((dir / "root/sub").c_str(), (dir / "sub-away").c_str());
         ::symlink((dir / "outside").c_str(), (dir / "root/sub").c_str());
       },
       Sys(ENOTDIR)},
  };
}

// Copy, move and delete each leave alone whatever no longer is the listed file, and never reach
// outside the tree through a link put in the way.
TEST(FsOps, EveryOperationLeavesAloneWhatIsNoLongerTheListedFile) {
  // Three operations by eight cases, each in a fresh TempDir so no case sees another's leftovers.
  for (const char* op : {"copy", "move", "delete"}) {
    for (const SwapCase& c : SwapCases()) {
      SCOPED_TRACE(std::string(op) + ": " + c.what);
      TempDir dir;
      WriteFile(dir / "root/sub/f.txt", "abcdefgh");
      ::mkdir((dir / "out").c_str(), 0755);
      // Facts are taken before the swap, as a search would have listed them.
      const FileFacts listed = Facts(dir / "root/sub/f.txt");
      c.swap(dir);
      Scene scene(dir / "root");
      ASSERT_TRUE(scene.target.Open(dir / "out").ok());
      const std::string path = dir / "root/sub/f.txt";
      Failure f = std::string(op) == "copy"   ? scene.Copy(path, listed, "f.txt")
                  : std::string(op) == "move" ? scene.Move(path, listed, "f.txt")
                                              : scene.Delete(path, listed);
      EXPECT_EQ(Why(f), c.failure);
      // The failure names the path that was asked for, whatever was found there.
      EXPECT_EQ(f.path, path);
      EXPECT_TRUE(Names(dir / "out").empty());
      // Only some cases create these files; where one exists, its bytes must be exactly as
      // written.
      if (Exists(dir / "outside/f.txt")) {
        EXPECT_EQ(ReadFile(dir / "outside/f.txt"), "abcdefgh");
      }
      if (Exists(dir / "moved-away")) {
        EXPECT_EQ(ReadFile(dir / "moved-away"), "abcdefgh");
      }
    }
  }
}

TEST(FsOps, AReusedInodeNumberIsNotTakenForTheListedFile) {
  TempDir dir;
  WriteFile(dir / "root/f.txt", "old data");
  FileFacts listed = Facts(dir / "root/f.txt");
  // The listed file is deleted and a new one written under its name; the file system may hand
  // it the same inode number. The row is given the new inode so the case does not depend on it.
  ::unlink((dir / "root/f.txt").c_str());
  WriteFile(dir / "root/f.txt", "new data");
  const FileFacts now = Facts(dir / "root/f.txt");
  // "old data" and "new data" are both 8 bytes, and with inode, device and time copied in as well,
  // the sizes and these fields all agree; the delete must still refuse.
  listed.inode = now.inode;
  listed.device = now.device;
  listed.modified = now.modified;  // even written within the same clock tick
  Scene scene(dir / "root");
  EXPECT_EQ(Why(scene.Delete(dir / "root/f.txt", listed)), Our(FailureReason::ChangedSinceListed));
  EXPECT_EQ(ReadFile(dir / "root/f.txt"), "new data");
}

// Only the root may be a link: the listed facts come from the real path, yet the delete reached
// through the linked root succeeds.
TEST(FsOps, TheRootItselfMayBeALink) {
  TempDir dir;
  WriteFile(dir / "real/sub/f.txt", "x");
  ::symlink((dir / "real").c_str(), (dir / "root").c_str());
  const FileFacts listed = Facts(dir / "real/sub/f.txt");
  Scene scene(dir / "root");
  EXPECT_TRUE(scene.Delete(dir / "root/sub/f.txt", listed).ok());
  EXPECT_FALSE(Exists(dir / "real/sub/f.txt"));
}

TEST(FsOps, CopyFailingMidwayLeavesNothingInTheTarget) {
  TempDir dir;
  // A 1 MiB source set against a 64 KiB size limit fails partway through on every data path.
  const std::string bytes = RandomBytes(1u << 20, 3);
  WriteFile(dir / "src", bytes);
  ::mkdir((dir / "out").c_str(), 0755);
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(dir / "out").ok());
  for (bool unnamed : {true, false}) {
    for (DataPath path : {DataPath::Kernel, DataPath::SendFile, DataPath::ReadWrite}) {
      // Made inside the loop, so the limit is lifted at the end of each iteration before the next
      // case.
      FileSizeLimit limit(64 * 1024);
      EXPECT_EQ(Why(scene.Copy(dir / "src", Facts(dir / "src"), "dest", {path, unnamed})),
                Sys(EFBIG));
      // After a failed copy, neither a partial file nor a temporary name may remain.
      EXPECT_TRUE(Names(dir / "out").empty());
    }
    // The stop is requested before the call, so the copy must end as Cancelled and still leave
    // nothing behind.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(Why(scene.Copy(dir / "src", Facts(dir / "src"), "dest", {DataPath::Kernel, unnamed},
                             stop.get_token())),
              Our(FailureReason::Cancelled));
    EXPECT_TRUE(Names(dir / "out").empty());
  }
  EXPECT_EQ(ReadFile(dir / "src"), bytes);
}

TEST(FsOps, MoveWithinAFileSystemIsARename) {
  TempDir dir;
  WriteFile(dir / "src", "content");
  ::mkdir((dir / "out").c_str(), 0755);
  const FileFacts listed = Facts(dir / "src");
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(dir / "out").ok());
  ASSERT_TRUE(scene.Move(dir / "src", listed, "dest").ok());
  EXPECT_FALSE(Exists(dir / "src"));
  // Identity is unchanged, so the same file was renamed rather than copied.
  EXPECT_EQ(Facts(dir / "out/dest").Identity(), listed.Identity());
  // With the source gone, a second move reports ENOENT and creates nothing.
  EXPECT_EQ(Why(scene.Move(dir / "src", listed, "again")), Sys(ENOENT));
  EXPECT_FALSE(Exists(dir / "out/again"));
}

// A sparse file: 4 KiB of data at each end of `bytes` bytes.
std::string MakeSparse(const std::string& path, off_t bytes) {
  // Writes only the first and the last 4096 bytes; the gap between them is never written, so it
  // reads as zeros and can stay a hole. `bytes` must be at least 8192 for the two blocks not to
  // overlap. Returns the block written.
  const std::string data = RandomBytes(4096, 19);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, data.data(), data.size(), 0), 4096);
  EXPECT_EQ(::pwrite(fd, data.data(), data.size(), bytes - 4096), 4096);
  ::close(fd);
  return data;
}

TEST(FsOps, MoveAcrossFileSystemsKeepsModeTimesAttributesAndHoles) {
  TempDir dir;
  std::unique_ptr<TempDir> other = OtherDevice(dir);
  if (!other) GTEST_SKIP() << "no second file system to move to";
  // 256 MiB of apparent size holding only 8 KiB of data.
  const off_t kBytes = off_t{256} << 20;
  const std::string data = MakeSparse(dir / "src", kBytes);
  ::chmod((dir / "src").c_str(), 0604);
  SetTimes(dir / "src", 1262304000, 5);
  // Setting a user attribute can fail where the file system does not support it, so the attribute
  // is only checked when it was set.
  const bool has_xattr = ::setxattr((dir / "src").c_str(), "user.origin", "camera", 6, 0) == 0;
  const FileFacts listed = Facts(dir / "src");
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(other->path()).ok());
  ASSERT_TRUE(scene.Move(dir / "src", listed, "dest").ok());
  EXPECT_FALSE(Exists(dir / "src"));
  const std::string dest = *other / "dest";
  struct stat st = Lstat(dest);
  EXPECT_EQ(st.st_size, kBytes);
  // st_blocks counts 512-byte units; under 1 MiB allocated out of 256 MiB means the gap was not
  // written out as zeros.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);  // the holes stayed holes
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1262304000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
  if (has_xattr) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(dest.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_EQ(std::string(value), "camera");
  }
  const std::string back = ReadFile(dest);
  EXPECT_EQ(back.substr(0, 4096), data);
  EXPECT_EQ(back.substr(back.size() - 4096), data);
  // The first non-zero byte after the head must be the start of the tail block, so the whole gap
  // reads as zeros.
  EXPECT_EQ(back.find_first_not_of('\0', 4096), static_cast<size_t>(kBytes - 4096));
  EXPECT_EQ(Names(other->path()), std::vector<std::string>{"dest"});
}

TEST(FsOps, SparseFileCopiedAcrossFileSystemsStaysSmall) {
  TempDir dir;
  std::unique_ptr<TempDir> other = OtherDevice(dir);
  if (!other) GTEST_SKIP() << "no second file system to copy to";
  const off_t kBytes = off_t{1} << 30;  // 1 GiB with 8 KiB of data
  const std::string data = MakeSparse(dir / "image", kBytes);
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(other->path()).ok());
  ASSERT_TRUE(scene.Copy(dir / "image", Facts(dir / "image"), "image").ok());
  struct stat st = Lstat(*other / "image");
  EXPECT_EQ(st.st_size, kBytes);
  // Less than 1 MiB allocated out of 1 GiB shows the gap stayed a hole on the other file system
  // too.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  int fd = ::open((*other / "image").c_str(), O_RDONLY);
  std::string head(4096, '\0'), tail(4096, '\0');
  EXPECT_EQ(::pread(fd, head.data(), 4096, 0), 4096);
  EXPECT_EQ(::pread(fd, tail.data(), 4096, kBytes - 4096), 4096);
  ::close(fd);
  EXPECT_EQ(head, data);
  EXPECT_EQ(tail, data);
}

TEST(FsOps, FailedMoveAcrossFileSystemsLeavesTheSource) {
  TempDir dir;
  std::unique_ptr<TempDir> other = OtherDevice(dir);
  if (!other) GTEST_SKIP() << "no second file system to move to";
  const std::string bytes = RandomBytes(1u << 20, 5);
  WriteFile(dir / "src", bytes);
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(other->path()).ok());
  {
    // Scoped so the limit is lifted before the source and target are checked.
    FileSizeLimit limit(64 * 1024);
    EXPECT_EQ(Why(scene.Move(dir / "src", Facts(dir / "src"), "dest")), Sys(EFBIG));
  }
  // The test expects a failed cross-device move to leave no file in the target and the source with
  // all its bytes.
  EXPECT_TRUE(Names(other->path()).empty());
  EXPECT_EQ(ReadFile(dir / "src"), bytes);
}

TEST(FsOps, NamesThatAreNotUtf8) {
  TempDir dir;
  // Bytes that are not valid UTF-8 are used in the name, which must pass through copy, move and
  // delete untouched.
  const std::string name = "caf\xe9 \xff\xfe.txt";
  WriteFile(dir / name, "bytes");
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(dir.path()).ok());
  ASSERT_TRUE(scene.Copy(dir / name, Facts(dir / name), "copy " + name).ok());
  ASSERT_TRUE(scene.Move(dir / name, Facts(dir / name), "moved " + name).ok());
  EXPECT_EQ(ReadFile(dir / ("copy " + name)), "bytes");
  const std::string moved = dir / ("moved " + name);
  EXPECT_EQ(ReadFile(moved), "bytes");
  EXPECT_TRUE(scene.Delete(moved, Facts(moved)).ok());
  EXPECT_FALSE(Exists(moved));
}

// The path is too long for the usual path-based calls, so the facts are read relative to the
// folder descriptor that Locate reaches; StatEntry returns 0 on success.
FileFacts DeepFacts(const std::string& root, const std::string& path) {
  FolderCache cache(root);
  FolderCache::Place place;
  EXPECT_TRUE(cache.Locate(path, place).ok());
  EntryFacts entry;
  EXPECT_EQ(StatEntry(place.Fd(), place.name.c_str(), entry), 0);
  return entry.facts;
}

TEST(FsOps, PathsLongerThanThePathLimitWork) {
  TempDir dir;
  const std::string deep =
      DeepFolder(dir.path(), 5000, {{"a", "same"}, {"b", "same"}, {"c", "diff"}});
  // Confirms the folder path is longer than 4096 bytes, the usual Linux path limit, so plain path
  // calls would fail.
  ASSERT_GT(deep.size(), 4096u);
  Scene scene(dir.path());
  ASSERT_TRUE(scene.target.Open(dir.path()).ok());
  const FileFacts a = DeepFacts(dir.path(), deep + "/a");
  const FileFacts b = DeepFacts(dir.path(), deep + "/b");
  const FileFacts c = DeepFacts(dir.path(), deep + "/c");
  // "a" and "b" hold the same bytes and "c" does not.
  EXPECT_TRUE(CompareListedFiles(scene.sources, deep + "/a", a, deep + "/b", b).ok());
  EXPECT_EQ(Why(CompareListedFiles(scene.sources, deep + "/a", a, deep + "/c", c)),
            Our(FailureReason::ContentDiffers));
  ASSERT_TRUE(scene.Copy(deep + "/a", a, "a-copy").ok());
  EXPECT_EQ(ReadFile(dir / "a-copy"), "same");
  ASSERT_TRUE(scene.Move(deep + "/c", c, "c-moved").ok());
  EXPECT_EQ(ReadFile(dir / "c-moved"), "diff");
  ASSERT_TRUE(scene.Delete(deep + "/b", b).ok());
  // Once "b" is deleted, a second delete finds nothing and reports ENOENT.
  EXPECT_EQ(Why(scene.Delete(deep + "/b", b)), Sys(ENOENT));
}

TEST(FsOps, CompareChecksFactsThenEveryByte) {
  TempDir dir;
  // A little over 2 MiB, so a difference in the last byte can only be found by reading to the end.
  const std::string bytes = RandomBytes((1u << 20) * 2 + 17, 9);
  std::string last_differs = bytes;
  // Flipping the lowest bit of the last byte makes the files differ in that byte alone.
  last_differs.back() ^= 1;
  WriteFile(dir / "a", bytes);
  WriteFile(dir / "equal", bytes);
  WriteFile(dir / "last", last_differs);
  // One byte shorter than the original.
  WriteFile(dir / "short", bytes.substr(0, bytes.size() - 1));
  ::link((dir / "a").c_str(), (dir / "hardlink").c_str());
  WriteFile(dir / "to-be-linked", bytes);
  // Listed while still a regular file; the link created afterwards does not match these facts, so
  // the compare must report NotRegular.
  const FileFacts linked_listed = Facts(dir / "to-be-linked");
  ::symlink((dir / "to-be-linked").c_str(), (dir / "symlink").c_str());
  ::rename((dir / "symlink").c_str(), (dir / "to-be-linked-link").c_str());
  FolderCache cache(dir.path());
  const FileFacts a = Facts(dir / "a");
  auto compare = [&](const std::string& name) {
    return Why(CompareListedFiles(cache, dir / "a", a, dir / name, Facts(dir / name)));
  };
  EXPECT_EQ(compare("equal"), kOk);
  EXPECT_EQ(compare("last"), Our(FailureReason::ContentDiffers));
  EXPECT_EQ(compare("short"), Our(FailureReason::ContentDiffers));
  // A hard link is the same inode, so it is reported as SameFile rather than compared byte by
  // byte.
  EXPECT_EQ(compare("hardlink"), Our(FailureReason::SameFile));
  EXPECT_EQ(Why(CompareListedFiles(cache, dir / "a", a, dir / "to-be-linked-link", linked_listed)),
            Our(FailureReason::NotRegular));
  // The missing path is given a's facts; the lookup fails first, with ENOENT.
  EXPECT_EQ(Why(CompareListedFiles(cache, dir / "a", a, dir / "missing", a)), Sys(ENOENT));
  // The kept file changed since the find: nothing is equal to it any more.
  WriteFile(dir / "a", bytes);
  // After "a" is rewritten with identical bytes, the test expects ChangedSinceListed, not a match.
  EXPECT_EQ(Why(CompareListedFiles(cache, dir / "a", a, dir / "equal", Facts(dir / "equal"))),
            Our(FailureReason::ChangedSinceListed));
}

}  // namespace
}  // namespace quelvane
