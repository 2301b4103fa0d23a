/*
 * Tests sending files to a freedesktop-style trash and bringing them back. TrashNow lists a file
 * through FolderCache and StatEntry, then hands those facts to TrashListedFile; the tests check
 * the files/ and info/ entries, the Path= and DeletionDate lines, name clashes, and refusal when
 * the file changed after listing. Further tests cover another file system's top-directory trash on
 * a root-only tmpfs, the last-trash record kept by SaveTrashRecord, LoadTrashRecord and
 * PendingUndo, and UndoLastTrash with its questions, stop token and partial failures. Where
 * installed, trash-cli and python3 read back what was written.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fileops/trash_undo.h"
#include "platform/file_facts.h"
#include "platform/folder_cache.h"
#include "platform/trash.h"
#include "view/recording_view.h"

#include "../support/fixture.h"
#include "../support/trash_home.h"
#include "../support/run_process.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
namespace fs = std::filesystem;

// HaveTrashCli checks only the two trash-cli tools; python3 is run without a check.
const std::string kTrashList = "/usr/bin/trash-list";
const std::string kTrashRestore = "/usr/bin/trash-restore";
const std::string kPython = "/usr/bin/python3";

// A tmpfs mounted on a fresh folder for one test, unmounted when it goes.
class Tmpfs {
 public:
  Tmpfs() {
    // mount needs root; without it the reason is kept, and a test using this skips.
    if (::geteuid() != 0) {
      m_refused = "mounting a file system needs root";
      return;
    }
    // The mount point is a fresh folder inside the TempDir.
    m_point = fs::canonical(m_dir.path()).string() + "/mnt";
    fs::create_directory(m_point);
    // A 4 MiB tmpfs whose root directory has mode 0755.
    if (::mount("tmpfs", m_point.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) {
      m_refused = std::string("mount refused: ") + std::strerror(errno);
    }
  }
  ~Tmpfs() {
    // Unmounts only when the mount succeeded; MNT_DETACH detaches it even if something there is
    // still open.
    if (m_refused.empty()) ::umount2(m_point.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  // Why it could not be mounted; empty when it is.
  const std::string& Refused() const { return m_refused; }
  const std::string& Point() const { return m_point; }
  std::string operator/(const std::string& name) const { return m_point + "/" + name; }

 private:
  TempDir m_dir;  // outlives the mount: removed after the unmount
  // Left empty when the process is not root.
  std::string m_point;
  std::string m_refused;
};

struct Outcome {
  Failure failure;
  TrashedEntry entry;
};

// Lists the file as it is now, then sends it to the trash.
Outcome TrashNow(const std::string& root, const std::string& path) {
  // The facts are taken right before trashing, so an unchanged file passes TrashListedFile's
  // comparison. A failure to locate or stat the file is returned, and trashing is not attempted.
  Outcome out;
  FolderCache sources(root);
  FolderCache::Place place;
  EntryFacts listed;
  out.failure = sources.Locate(path, place);
  // The entry is statted relative to its folder's descriptor, using the last path component.
  if (out.failure.ok() && StatEntry(place.Fd(), place.name.c_str(), listed) != 0) {
    out.failure = Failure::System(errno, path);
  }
  if (out.failure.ok()) out.failure = TrashListedFile(sources, path, listed.facts, &out.entry);
  return out;
}

std::string InfoOf(const TrashedEntry& entry) {
  return ReadFile(entry.trash_dir + "/info/" + entry.name + ".trashinfo");
}

// The value of a .trashinfo line "Key=value".
std::string InfoValue(const std::string& info, const std::string& key) {
  // Searching for "\n" + key means a key on the very first line is never found, which suits the
  // "[Trash Info]" header. For "[Trash Info]\nPath=/x\n" and "Path", at = 12 and from = 12 + 4 + 2
  // = 18, the first byte after "Path=".
  const size_t at = info.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  // Without a later newline, find gives npos, and substr takes the rest of the text.
  return info.substr(from, info.find('\n', from) - from);
}

// The format matches a DeletionDate value: local time, no zone.
std::string LocalText(time_t when) {
  struct tm local {};
  char text[32] = {};
  ::localtime_r(&when, &local);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// What trash-list reports for the files trashed from under a folder: original path -> the
// deletion date it read.
std::map<std::string, std::string> TrashCliList(const std::string& under) {
  // trash-list lists the whole trash, so only lines holding " under/" are kept. They are keyed by
  // the path after that blank, with the text before it as the value.
  const ProcessResult r = RunProcess(kTrashList, {});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> listed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(" " + under + "/");
    if (at != std::string::npos) listed[line.substr(at + 1)] = line.substr(0, at);
  }
  return listed;
}

bool HaveTrashCli() {
  return ::access(kTrashList.c_str(), X_OK) == 0 && ::access(kTrashRestore.c_str(), X_OK) == 0;
}

// The bytes a percent-encoded text stands for, as Python's own decoder reads it.
std::string PythonUnquoted(const std::string& text) {
  // unquote_to_bytes writes raw bytes to stdout.buffer, so a result that is not UTF-8 comes back
  // unchanged.
  const ProcessResult r =
      RunProcess(kPython, {"-c",
                           "import sys, urllib.parse\n"
                           "sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.argv[1]))",
                           text});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Trash, HomeTrashTakesTheFileAndTrashCliReadsItBack) {
  if (!HaveTrashCli()) GTEST_SKIP() << "trash-cli is not installed";
  TrashHome home;
  const std::string src = home / "src";
  // The second name has blanks, a literal "%25" and Chinese, so Path= must percent-encode all
  // three.
  const std::vector<std::string> names = {"plain.txt", "a b%25 名字.txt"};
  for (const std::string& name : names)
    WriteFile(src + "/" + name, "bytes of " + name);
  // before and after bracket the trashing, so each DeletionDate must name one of those two
  // seconds.
  const time_t before = std::time(nullptr);
  std::vector<TrashedEntry> entries;
  for (const std::string& name : names) {
    Outcome out = TrashNow(src, src + "/" + name);
    ASSERT_TRUE(out.failure.ok()) << FailureText(out.failure);
    entries.push_back(out.entry);
  }
  const time_t after = std::time(nullptr);

  for (size_t i = 0; i < names.size(); ++i) {
    const TrashedEntry& e = entries[i];
    EXPECT_FALSE(Exists(src + "/" + names[i]));
    EXPECT_EQ(e.original_path, src + "/" + names[i]);
    EXPECT_EQ(e.trash_dir, home.Trash());
    EXPECT_EQ(e.name, names[i]);
    EXPECT_EQ(ReadFile(home.Trash() + "/files/" + e.name), "bytes of " + names[i]);
    // The facts recorded in the entry match the file as it now lies in the trash.
    EXPECT_EQ(FactsOfPath(home.Trash() + "/files/" + e.name), e.facts);
    const std::string info = InfoOf(e);
    // The info text starts with the header line, directly followed by Path=.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    const std::string date = InfoValue(info, "DeletionDate");
    EXPECT_TRUE(date == LocalText(before) || date == LocalText(after)) << date;
  }
  // Blanks become %20, the '%' of "%25" becomes %25, giving %2525, and each UTF-8 byte of the two
  // characters becomes %XX; slashes, letters and the dot stay.
  EXPECT_EQ(InfoValue(InfoOf(entries[1]), "Path"), src + "/a%20b%2525%20%E5%90%8D%E5%AD%97.txt");
  for (const char* folder : {"", "/files", "/info"}) {
    struct stat st {};
    ASSERT_EQ(::stat((home.Trash() + folder).c_str(), &st), 0);
    // The trash folder and its files and info folders are created with mode 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }

  // trash-list names both files by their old paths, with the deletion date it read.
  const std::map<std::string, std::string> listed = TrashCliList(src);
  ASSERT_EQ(listed.size(), 2u);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string date = InfoValue(InfoOf(entries[i]), "DeletionDate");
    // Index 10 is the 'T' in "YYYY-MM-DDTHH:MM:SS"; trash-list prints a blank there instead.
    date[10] = ' ';
    EXPECT_EQ(listed.count(src + "/" + names[i]), 1u) << names[i];
    EXPECT_EQ(listed.at(src + "/" + names[i]), date);
  }
  // trash-restore puts the file with blanks, a percent sign and Chinese back by its Path=.
  const ProcessResult r = RunProcess(kTrashRestore, {src + "/a b"}, "0\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(src + "/" + names[1]), "bytes of " + names[1]);
  EXPECT_FALSE(Exists(home.Trash() + "/files/" + names[1]));
}

TEST(Trash, PathIsTheRealAbsolutePathWhateverTheListCalledIt) {
  TrashHome home;
  WriteFile(home / "real/x.txt", "x");
  fs::create_directory_symlink(home / "real", home / "link");
  struct Case {
    std::string root, path;  // as the list has them; relative ones from home.Root()
  };
  // All three spellings must give the same real, absolute original path.
  const std::vector<Case> cases = {
      {home / "real", home / "real/x.txt"},
      {home / "link", home / "link/x.txt"},  // the search folder was typed as a link
      {"real", "real/x.txt"},                // a relative search folder
  };
  const std::string cwd = fs::current_path().string();
  for (const Case& c : cases) {
    // The relative case resolves against home.Root(). The old directory is restored before any
    // assertion that could end the test.
    ASSERT_EQ(::chdir(home.Root().c_str()), 0);
    const Outcome out = TrashNow(c.root, c.path);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    ASSERT_TRUE(out.failure.ok()) << c.path << ": " << FailureText(out.failure);
    EXPECT_EQ(out.entry.original_path, home / "real/x.txt") << c.path;
    EXPECT_EQ(InfoValue(InfoOf(out.entry), "Path"), home / "real/x.txt") << c.path;
    // Restoring puts the file back so the next case finds it.
    ASSERT_TRUE(RestoreTrashedFile(out.entry).ok());
  }
  // A folder deeper than the kernel names: the listed path, which is absolute already.
  fs::create_directory(home / "deep");
  const std::string deep = DeepFolder(home / "deep", 4200, {{"y.txt", "y"}});
  ASSERT_FALSE(deep.empty());
  const Outcome out = TrashNow(home / "deep", deep + "/y.txt");
  ASSERT_TRUE(out.failure.ok()) << FailureText(out.failure);
  EXPECT_EQ(out.entry.original_path, deep + "/y.txt");
  // TrashInfoPath gives the expected encoded Path= value for the deep path.
  EXPECT_EQ(InfoValue(InfoOf(out.entry), "Path"), TrashInfoPath(deep + "/y.txt"));
  EXPECT_EQ(FilesUnder(home.Trash() + "/files"), std::set<std::string>{"y.txt"});
  ASSERT_TRUE(RestoreTrashedFile(out.entry).ok());
  // After the restore, the trash holds nothing at all, info files included.
  EXPECT_TRUE(FilesUnder(home.Trash()).empty());
}

TEST(Trash, NamesThatAreNotUtf8RoundTrip) {
  TrashHome home;
  // The name holds bytes that are not valid UTF-8 and a literal percent sign.
  const std::string name = "caf\xe9 100% \xff\xfe.bin";
  const std::string path = home / ("src/" + name);
  WriteFile(path, "latin-1 name");
  const Outcome out = TrashNow(home / "src", path);
  ASSERT_TRUE(out.failure.ok()) << FailureText(out.failure);
  const std::string value = InfoValue(InfoOf(out.entry), "Path");
  for (char c : value)
    EXPECT_TRUE(c > ' ' && c < 0x7f) << "Path= holds a raw byte: " << value;
  // Python decodes the value back to the exact original bytes.
  EXPECT_EQ(PythonUnquoted(value), path);
  ASSERT_TRUE(SaveTrashRecord({out.entry}).ok());
  RecordingView view;
  // The undo works from the saved record alone.
  EXPECT_EQ(UndoLastTrash(view).restored, 1);
  EXPECT_EQ(ReadFile(path), "latin-1 name");
}

TEST(Trash, AClashInTheTrashTakesAnotherPlainName) {
  if (!HaveTrashCli()) GTEST_SKIP() << "trash-cli is not installed";
  TrashHome home;
  // clash.txt is taken in files/, while other.txt is taken only by its .trashinfo in info/; a
  // chosen name must be free in both.
  WriteFile(home.Trash() + "/files/clash.txt", "already in the trash");
  WriteFile(home.Trash() + "/info/other.txt.trashinfo", "[Trash Info]\nPath=/gone\n");
  WriteFile(home / "one/clash.txt", "one");
  WriteFile(home / "two/clash.txt", "two");
  WriteFile(home / "one/other.txt", "other");
  struct Case {
    std::string path, trash_name, bytes;
  };
  // Each retry adds ".2", ".3" and so on, keeping the name plain.
  const std::vector<Case> expected = {
      {"one/clash.txt", "clash.txt.2", "one"},
      {"two/clash.txt", "clash.txt.3", "two"},
      {"one/other.txt", "other.txt.2", "other"},  // only its .trashinfo's name was taken
  };
  for (const Case& c : expected) {
    const Outcome out = TrashNow(home.Root(), home / c.path);
    ASSERT_TRUE(out.failure.ok()) << FailureText(out.failure);
    EXPECT_EQ(out.entry.name, c.trash_name);
    EXPECT_EQ(ReadFile(home.Trash() + "/files/" + c.trash_name), c.bytes);
    EXPECT_TRUE(Exists(home.Trash() + "/info/" + c.trash_name + ".trashinfo"));
  }
  // The file already in the trash is untouched.
  EXPECT_EQ(ReadFile(home.Trash() + "/files/clash.txt"), "already in the trash");
  const std::map<std::string, std::string> listed = TrashCliList(home.Root());
  // The planted other.txt.trashinfo points at /gone, which is outside the home root, so only the
  // three new entries are counted.
  EXPECT_EQ(listed.size(), 3u);
  for (const Case& c : expected)
    EXPECT_EQ(listed.count(home / c.path), 1u) << c.path;
}

TEST(Trash, AFileChangedSinceItWasListedStaysWhereItIs) {
  TrashHome home;
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    FailureReason reason;
  };
  // Each change happens after the facts are taken and before TrashListedFile runs.
  const std::vector<Case> cases = {
      {"written to", [](const std::string& p) { WriteFile(p, "longer new bytes"); },
       FailureReason::ChangedSinceListed},
      {"replaced",
       [](const std::string& p) {
         // The rename swaps in a new file with the same five bytes, so the size stays the same and
         // only the file's identity shows the change.
         WriteFile(p + ".new", "12345");
         ::rename((p + ".new").c_str(), p.c_str());
       },
       FailureReason::ChangedSinceListed},
      {"a link now",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ::symlink("/etc/hostname", p.c_str());
       },
       FailureReason::NotRegular},
  };
  for (const Case& c : cases) {
    const std::string path = home / "src/file";
    WriteFile(path, "12345");
    // The facts from listing, taken before the change.
    const FileFacts listed = *FactsOfPath(path);
    c.change(path);
    FolderCache sources(home / "src");
    // nullptr: the caller wants no entry back.
    const Failure f = TrashListedFile(sources, path, listed, nullptr);
    EXPECT_EQ(f.reason, c.reason) << c.what;
    EXPECT_TRUE(Exists(path)) << c.what;
    // A refusal leaves nothing in files/ or info/.
    EXPECT_TRUE(FilesUnder(home.Trash() + "/files").empty()) << c.what;
    EXPECT_TRUE(FilesUnder(home.Trash() + "/info").empty()) << c.what;
    ::unlink(path.c_str());
  }
}

std::string Uid() {
  return std::to_string(::getuid());
}

// How a test prepares the top directory, and the trash the file must land in there (empty:
// none will do, and the file stays).
struct TopCase {
  const char* what;
  void (*prepare)(const std::string& top);
  std::string trash;
};

TEST(Trash, AnotherFileSystemUsesItsTopDirectoryTrashWhenItMayBeUsed) {
  // The per-user fallback name, ".Trash-" followed by the uid.
  const std::string own = ".Trash-" + Uid();
  const std::vector<TopCase> cases = {
      {"no .Trash", [](const std::string&) {}, own},
      {".Trash a link to a sticky folder",
       [](const std::string& top) {
         fs::create_directory(top + "/elsewhere");
         ::chmod((top + "/elsewhere").c_str(), 01777);
         ::symlink("elsewhere", (top + "/.Trash").c_str());
       },
       own},
      {".Trash without the sticky bit",
       [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 0777);
       },
       own},
      {".Trash a real sticky folder",
       [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 01777);
       },
       ".Trash/" + Uid()},
      {".Trash-$uid a file",
       [](const std::string& top) { WriteFile(top + "/.Trash-" + Uid(), ""); }, ""},
      {".Trash-$uid a link to a folder of ours",
       [](const std::string& top) {
         fs::create_directory(top + "/elsewhere");
         ::symlink("elsewhere", (top + "/.Trash-" + Uid()).c_str());
       },
       ""},
      {".Trash-$uid another user's",
       [](const std::string& top) {
         const std::string trash = top + "/.Trash-" + Uid();
         fs::create_directory(trash);
         ::chmod(trash.c_str(), 0777);
         (void)::chown(trash.c_str(), ::getuid() + 4242, ::getgid());
       },
       ""},
  };
  for (const TopCase& c : cases) {
    TrashHome home;
    Tmpfs top;
    // Skipping here ends the whole test, including any later cases.
    if (!top.Refused().empty()) GTEST_SKIP() << top.Refused();
    c.prepare(top.Point());
    WriteFile(top / "sub/file.txt", "on the other file system");
    const Outcome out = TrashNow(top.Point(), top / "sub/file.txt");
    // The home trash was tried first; it keeps nothing of the file.
    EXPECT_TRUE(FilesUnder(home.Trash()).empty()) << c.what;
    // Nothing went through the .Trash link into the folder it points to.
    EXPECT_TRUE(FilesUnder(top / "elsewhere").empty()) << c.what;
    // A case with no usable trash must fail and leave the file in place.
    if (c.trash.empty()) {
      EXPECT_FALSE(out.failure.ok()) << c.what;
      EXPECT_EQ(ReadFile(top / "sub/file.txt"), "on the other file system") << c.what;
      continue;
    }
    ASSERT_TRUE(out.failure.ok()) << c.what << ": " << FailureText(out.failure);
    EXPECT_EQ(out.entry.trash_dir, top / c.trash) << c.what;
    EXPECT_FALSE(Exists(top / "sub/file.txt")) << c.what;
    EXPECT_EQ(ReadFile(top / (c.trash + "/files/file.txt")), "on the other file system");
    // In a top-directory trash, Path= is relative to the top directory.
    EXPECT_EQ(InfoValue(InfoOf(out.entry), "Path"), "sub/file.txt") << c.what;
    if (HaveTrashCli()) {
      EXPECT_EQ(TrashCliList(top.Point()).count(top / "sub/file.txt"), 1u) << c.what;
    }
    // The undo goes through the record, and the file returns to its absolute place.
    ASSERT_TRUE(SaveTrashRecord({out.entry}).ok());
    RecordingView view;
    EXPECT_EQ(UndoLastTrash(view).restored, 1) << c.what;
    EXPECT_EQ(ReadFile(top / "sub/file.txt"), "on the other file system") << c.what;
  }
}

TEST(TrashRecord, KeepsExactBytesAndIsReplacedWhole) {
  TrashHome home;
  TrashedEntry odd;
  // The fields hold newlines, tabs, backslashes, bytes that are not valid UTF-8, the largest
  // 64-bit value and a negative time, so the record's escaping and numbers are checked at their
  // edges.
  odd.original_path = "/a\nb\tc\\d\\n e\xff\xfe %41";
  odd.trash_dir = "/t\\rash\n";
  odd.name = "line\nbreak\\";
  odd.facts.bytes = 18446744073709551615ull;
  odd.facts.device = 0x10300000002ull;
  odd.facts.inode = 18446744073709551000ull;
  odd.facts.modified = {-86400, 999999999};
  odd.facts.changed = {1700000000, 1};
  odd.facts.has_birth_time = true;
  odd.facts.born = {1600000000, 5};
  TrashedEntry plain;
  plain.original_path = "/home/u/x.txt";
  plain.trash_dir = "/home/u/.local/share/Trash";
  plain.name = "x.txt";
  ASSERT_TRUE(SaveTrashRecord({odd, plain}).ok());
  const std::string record = home / "state/quelvane/last-trash";
  // With TrashHome, the record lives at state/quelvane/last-trash under its root.
  EXPECT_EQ(TrashRecordPath(), record);
  for (const char* folder : {"state", "state/quelvane"}) {
    struct stat st {};
    ASSERT_EQ(::stat((home / folder).c_str(), &st), 0);
    // Both folders are created with mode 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  const std::vector<TrashedEntry> back = LoadTrashRecord();
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const TrashedEntry& want = i == 0 ? odd : plain;
    EXPECT_EQ(back[i].original_path, want.original_path);
    EXPECT_EQ(back[i].trash_dir, want.trash_dir);
    EXPECT_EQ(back[i].name, want.name);
    EXPECT_EQ(back[i].facts, want.facts);
  }
  // PendingUndo counts the entries in the record.
  EXPECT_EQ(PendingUndo(), 2);

  // A later removal replaces the record; an empty one clears it.
  ASSERT_TRUE(SaveTrashRecord({plain}).ok());
  EXPECT_EQ(PendingUndo(), 1);
  ASSERT_TRUE(SaveTrashRecord({}).ok());
  // Saving an empty list removes the record file.
  EXPECT_FALSE(Exists(record));
  EXPECT_EQ(PendingUndo(), 0);

  // A damaged record is no record.
  const std::string whole = TrashRecordText({plain});
  for (const std::string& damaged :
       {whole.substr(0, whole.size() - 1), whole + "x\ty\tz\t1 2 3\n",
        "quelvane-last-trash 1\n/a\\q\t/t\tn\t" + std::string("0 0 0 0 0 0 0 0 0 0\n")}) {
    WriteFile(record, damaged);
    EXPECT_EQ(LoadTrashRecord().size(), 0u) << damaged;
  }
  // Only a regular file is ever replaced.
  ::unlink(record.c_str());
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  // Saving over a FIFO fails, the FIFO stays, and it counts as no record.
  EXPECT_FALSE(SaveTrashRecord({plain}).ok());
  struct stat st {};
  ASSERT_EQ(::lstat(record.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(PendingUndo(), 0);
}

// Sends the files to the trash and records it, as a removal to the trash does.
std::vector<TrashedEntry> TrashAndRecord(const TrashHome& home,
                                         const std::vector<std::string>& paths) {
  std::vector<TrashedEntry> entries;
  for (const std::string& path : paths) {
    WriteFile(home / path, "bytes of " + path);
    Outcome out = TrashNow(home.Root(), home / path);
    EXPECT_TRUE(out.failure.ok()) << FailureText(out.failure);
    entries.push_back(out.entry);
  }
  // One record for the whole removal, saved after every file was trashed.
  EXPECT_TRUE(SaveTrashRecord(entries).ok());
  return entries;
}

TEST(TrashUndo, ANewProcessPutsEveryFileBack) {
  TrashHome home;
  const std::vector<std::string> paths = {"a/one.txt", "a/two.txt", "b/three.txt"};
  const std::vector<TrashedEntry> entries = TrashAndRecord(home, paths);
  // The child process has no in-memory state, so the undo can only use the record on disk. _exit
  // skips the test framework's teardown in the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fresh process knows of the removal only from the record on disk.
    RecordingView view;
    const UndoReport report = UndoLastTrash(view);
    std::string text;
    for (const std::string& line : view.log)
      text += line + "\n";
    WriteFile(home / "child.log", text + "restored " + std::to_string(report.restored) + "\n");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = ReadFile(home / "child.log");
  // The question is logged with code 33, and the result message with code 64.
  EXPECT_EQ(text,
            "message|33|信息：|确定要恢复上次移到回收站的3项文件？\n"
            "message|64|信息：|完成撤销，共恢复文件：3个。\n"
            "restored 3\n");
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(ReadFile(home / paths[i]), "bytes of " + paths[i]);
    // The restored files have the identity recorded when they were trashed.
    EXPECT_EQ(FactsOfPath(home / paths[i])->Identity(), entries[i].facts.Identity());
  }
  EXPECT_TRUE(FilesUnder(home.Trash() + "/files").empty());
  EXPECT_TRUE(FilesUnder(home.Trash() + "/info").empty());
  EXPECT_EQ(PendingUndo(), 0);
  EXPECT_FALSE(Exists(home / "state/quelvane/last-trash"));
  if (HaveTrashCli()) {
    EXPECT_TRUE(TrashCliList(home.Root()).empty());
  }
}

TEST(TrashUndo, AFileThatTookTheOldNameStaysAndItsEntryWaits) {
  TrashHome home;
  const std::vector<TrashedEntry> entries = TrashAndRecord(home, {"a.txt", "b.txt"});
  // Another file now holds a.txt's old name.
  WriteFile(home / "a.txt", "a newer file");
  RecordingView view;
  const UndoReport report = UndoLastTrash(view);
  EXPECT_TRUE(report.confirmed);
  EXPECT_EQ(report.restored, 1);
  EXPECT_EQ(report.failed, 1);
  ASSERT_EQ(report.failures.size(), 1u);
  // EEXIST: the restore does not overwrite the newer file.
  EXPECT_EQ(report.failures[0].error, EEXIST);
  EXPECT_EQ(report.failures[0].path, home / "a.txt");
  EXPECT_EQ(view.Messages().back(), "完成撤销，共恢复文件：1个。另有1个未能恢复。");
  EXPECT_EQ(ReadFile(home / "a.txt"), "a newer file");
  EXPECT_EQ(ReadFile(home / "b.txt"), "bytes of b.txt");
  EXPECT_EQ(FilesUnder(home.Trash() + "/files"), std::set<std::string>{"a.txt"});
  EXPECT_EQ(FilesUnder(home.Trash() + "/info"), std::set<std::string>{"a.txt.trashinfo"});
  // The record keeps only the entry that failed, so a later undo can retry it.
  const std::vector<TrashedEntry> left = LoadTrashRecord();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].original_path, home / "a.txt");
  EXPECT_EQ(PendingUndo(), 1);

  // Once the name is free again, the next undo brings it back and the record is done.
  ::unlink((home / "a.txt").c_str());
  RecordingView again;
  EXPECT_EQ(UndoLastTrash(again).restored, 1);
  EXPECT_EQ(ReadFile(home / "a.txt"), "bytes of a.txt");
  EXPECT_EQ(PendingUndo(), 0);
}

TEST(TrashUndo, ATrashNameUsedAgainHoldsAnotherFileAndIsLeftAlone) {
  TrashHome home;
  const std::vector<TrashedEntry> entries = TrashAndRecord(home, {"one/x.txt"});
  // The trash is emptied by hand, and another x.txt goes to the trash under the same name.
  ::unlink((home.Trash() + "/files/x.txt").c_str());
  ::unlink((home.Trash() + "/info/x.txt.trashinfo").c_str());
  // The trash name is reused for a different file with the same bytes.
  WriteFile(home / "two/x.txt", "bytes of one/x.txt");  // even the same bytes
  const Outcome other = TrashNow(home.Root(), home / "two/x.txt");
  ASSERT_TRUE(other.failure.ok());
  ASSERT_EQ(other.entry.name, "x.txt");
  RecordingView view;
  const UndoReport report = UndoLastTrash(view);
  EXPECT_EQ(report.restored, 0);
  EXPECT_EQ(report.failed, 1);
  ASSERT_EQ(report.failures.size(), 1u);
  // The identity check tells them apart, so the file is refused as changed.
  EXPECT_EQ(report.failures[0].reason, FailureReason::ChangedSinceListed);
  EXPECT_EQ(view.Messages().back(), "完成撤销，共恢复文件：0个。另有1个未能恢复。");
  EXPECT_FALSE(Exists(home / "one/x.txt"));
  EXPECT_EQ(ReadFile(home.Trash() + "/files/x.txt"), "bytes of one/x.txt");
  EXPECT_TRUE(Exists(home.Trash() + "/info/x.txt.trashinfo"));
  // That file can never come back, so the record lets it go.
  EXPECT_EQ(PendingUndo(), 0);
}

TEST(TrashUndo, AFolderThatWentIsNotMadeAgain) {
  TrashHome home;
  TrashAndRecord(home, {"gone/x.txt"});
  // The folder is emptied by the trashing, so it can be removed.
  ASSERT_EQ(::rmdir((home / "gone").c_str()), 0);
  RecordingView view;
  const UndoReport report = UndoLastTrash(view);
  EXPECT_EQ(report.failed, 1);
  ASSERT_EQ(report.failures.size(), 1u);
  // ENOENT: the missing folder is not created again, and the entry stays in the record.
  EXPECT_EQ(report.failures[0].error, ENOENT);
  EXPECT_FALSE(Exists(home / "gone"));
  EXPECT_EQ(FilesUnder(home.Trash() + "/files"), std::set<std::string>{"x.txt"});
  EXPECT_EQ(PendingUndo(), 1);
}

TEST(TrashUndo, AsksFirstAndSaysWhenThereIsNothingOrItStopped) {
  TrashHome home;
  RecordingView nothing;
  // Without a record there is no question, only the message, and confirmed stays false.
  EXPECT_FALSE(UndoLastTrash(nothing).confirmed);
  EXPECT_EQ(nothing.log,
            std::vector<std::string>{"message|64|信息：|没有可以撤销的移到回收站操作。"});

  TrashAndRecord(home, {"a.txt", "b.txt"});
  RecordingView cancel;
  // Answering the question with Cancel restores nothing and keeps the record.
  cancel.message_answers = {Answer::Cancel};
  const UndoReport cancelled = UndoLastTrash(cancel);
  EXPECT_FALSE(cancelled.confirmed);
  EXPECT_EQ(cancel.log,
            std::vector<std::string>{"message|33|信息：|确定要恢复上次移到回收站的2项文件？"});
  EXPECT_FALSE(Exists(home / "a.txt"));
  EXPECT_EQ(PendingUndo(), 2);

  std::stop_source stop;
  // The stop is requested before the call, so nothing is restored and the record stays.
  stop.request_stop();
  RecordingView stopped_view;
  const UndoReport stopped = UndoLastTrash(stopped_view, stop.get_token());
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.restored, 0);
  EXPECT_EQ(stopped_view.Messages().back(), "任务已停止。完成撤销，共恢复文件：0个。");
  EXPECT_FALSE(Exists(home / "a.txt"));
  EXPECT_EQ(PendingUndo(), 2);
}

TEST(Trash, TrashNamesStayPlainAndFitAName) {
  // 240 'x' plus 名字.txt is 240 + 3 + 3 + 4 = 250 bytes.
  const std::string long_name = std::string(240, 'x') + "名字.txt";
  struct Case {
    std::string name;
    int attempt;
    std::string want;
  };
  // Attempt n > 0 adds "." + (n + 1). At most 245 bytes are allowed: 250 bytes cut to 245 keeps
  // 240 x and 名 (243 bytes) and drops the partial 字 and ".txt". With ".2" there is room for 243,
  // so 名 still fits; with ".10" only 242, so 名 goes.
  const std::vector<Case> cases = {
      {"a.txt", 0, "a.txt"},
      {"a.txt", 1, "a.txt.2"},
      {"a.txt", 11, "a.txt.12"},
      // 245 bytes are left for the name and ".trashinfo"; the cut keeps 名 whole or drops it.
      {long_name, 0, std::string(240, 'x') + "名"},
      {long_name, 1, std::string(240, 'x') + "名.2"},
      {long_name, 9, std::string(240, 'x') + ".10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrashName(c.name, c.attempt), c.want) << c.name << " " << c.attempt;
    // Ten is the length of ".trashinfo"; the info file's name must also fit in 255 bytes.
    EXPECT_LE(TrashName(c.name, c.attempt).size() + 10, 255u);
  }
}

}  // namespace
}  // namespace quelvane
