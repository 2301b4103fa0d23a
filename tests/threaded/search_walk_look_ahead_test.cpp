// Looks taken ahead by the walk's helper thread (WalkOptions::stat_wanted): only at the files the
// predicate accepts, giving what a look in the callback gives, without changing the order or the
// stop handling of the walk.
//
// The helper looks ahead only while the callback has directories waiting. These tests hold the
// first callback until the predicate has been asked about a given name, so that the directories
// behind it are queued and looked at ahead whatever the scheduling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../support/file_permissions.h"
#include "platform/dir_walker.h"
#include "platform/file_facts.h"

namespace quelvane {
namespace {

namespace fs = std::filesystem;
using quelvane::testing::ObeyFilePermissions;

// The names the predicate was asked about, from the helper thread, and a way to wait for one.
class AskedNames {
 public:
  void Record(std::string_view name) {
    {
      std::lock_guard lock(m_mutex);
      m_names.emplace_back(name);
    }
    m_asked.notify_all();
  }
  // True once `name` has been asked about (an empty name: any). Gives up after a minute so that
  // a walk that never looks ahead ends, and the test fails on what it expected.
  bool WaitFor(std::string_view name) {
    std::unique_lock lock(m_mutex);
    return m_asked.wait_for(lock, std::chrono::minutes(1), [&] {
      if (name.empty()) return !m_names.empty();
      for (const std::string& asked : m_names) {
        if (asked == name) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(m_mutex);
    return m_names;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_asked;
  std::vector<std::string> m_names;
};

class LookAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quelvane-look-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  void File(const std::string& relative, size_t bytes = 1) {
    const fs::path path = fs::path(m_root) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }
  std::string At(const std::string& relative) const { return m_root + "/" + relative; }
  // Directories "d00" ... that come before "z" in the walk, one small file in each: enough
  // listings that the ones after them are queued while the first callback is held.
  void Fillers(int count) {
    for (int i = 0; i < count; ++i) {
      std::string dir = i < 10 ? "d0" : "d";
      dir += std::to_string(i);
      File(dir + "/filler.bin");
    }
  }

  std::string m_root;
};

bool EndsWithMp4(std::string_view name) {
  return name.ends_with(".mp4");
}

// Every kind of entry beside wanted and unwanted regular files; each file's size differs, so a
// look handed to the wrong name shows. The answers must be those of a look taken now, and the
// order that of a walk without any work ahead.
class LookAheadDepthTest : public LookAheadTest, public ::testing::WithParamInterface<size_t> {};
INSTANTIATE_TEST_SUITE_P(ReadAhead, LookAheadDepthTest, ::testing::Values(1, 64));

TEST_P(LookAheadDepthTest, LooksTakenAheadAgreeWithLooksTakenNow) {
  for (int i = 0; i < 16; ++i) {
    std::string dir = "d";
    dir += std::to_string(i);
    dir += '/';
    File(dir + "a.mp4", i);
    File(dir + "b.mp4", 100 + i);
    File(dir + "c.txt", 200 + i);
    File(dir + "d.mp4", 300 + i);
    File(dir + "s.mp4/inner.mp4", 400 + i);  // a directory named like a wanted file
    ASSERT_EQ(symlink("a.mp4", At(dir + "l.mp4").c_str()), 0);
    ASSERT_EQ(mkfifo(At(dir + "p.mp4").c_str(), 0600), 0);
  }
  std::vector<std::string> in_turn;
  WalkDirectory(
      m_root, [&](const WalkEntry& entry) { in_turn.emplace_back(entry.Path()); }, {},
      WalkOptions{.read_ahead = 0});

  AskedNames asked;
  WalkOptions options{.read_ahead = GetParam()};
  options.stat_wanted = [&asked](std::string_view name) {
    asked.Record(name);
    return EndsWithMp4(name);
  };
  std::vector<std::string> paths;
  const WalkStats stats = WalkDirectory(
      m_root,
      [&](const WalkEntry& entry) {
        if (paths.empty()) {
          EXPECT_TRUE(asked.WaitFor(""));
        }
        paths.emplace_back(entry.Path());
        const std::optional<FileStat>& stat = entry.Stat();
        ASSERT_TRUE(stat.has_value()) << entry.Path();
        EXPECT_EQ(*stat, FactsOfPath(std::string(entry.Path()))) << entry.Path();
      },
      {}, options);
  EXPECT_EQ(paths, in_turn);
  EXPECT_EQ(stats.files_reported, 16u * 5u);
  // Only regular files are asked about, each at most once.
  std::multiset<std::string> names;
  for (const std::string& name : asked.Names())
    names.insert(name);
  EXPECT_FALSE(names.empty());
  for (const char* name : {"a.mp4", "b.mp4", "c.txt", "d.mp4", "inner.mp4"})
    EXPECT_LE(names.count(name), 16u) << name;
  for (const char* name : {"l.mp4", "p.mp4", "s.mp4", "filler.bin"})
    EXPECT_EQ(names.count(name), 0u) << name;
}

// The predicate changes each file just before the helper looks at it: the look taken ahead says
// what a look in the callback would have said then.
TEST_F(LookAheadTest, LookTakenAheadIsEmptyForAFileGoneOrNoLongerRegular) {
  Fillers(20);
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    bool present;
  };
  const Case cases[] = {
      {"a-gone.mp4", [](const std::string& p) { fs::remove(p); }, false},
      {"b-now-dir.mp4",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       false},
      {"c-now-link.mp4",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_symlink("e-kept.mp4", p);
       },
       false},
      {"d-now-fifo.mp4",
       [](const std::string& p) {
         fs::remove(p);
         mkfifo(p.c_str(), 0600);
       },
       false},
      {"e-kept.mp4", [](const std::string&) {}, true},
  };
  for (const Case& c : cases)
    File(std::string("z/") + c.name);

  AskedNames asked;
  WalkOptions options;
  options.stat_wanted = [&](std::string_view name) {
    for (const Case& c : cases) {
      if (name == c.name) c.change(At(std::string("z/") + c.name));
    }
    asked.Record(name);
    return true;
  };
  std::vector<std::string> names;
  std::vector<bool> present;
  WalkDirectory(
      m_root,
      [&](const WalkEntry& entry) {
        if (entry.Name() == "filler.bin" && entry.Path() == At("d00/filler.bin")) {
          EXPECT_TRUE(asked.WaitFor("e-kept.mp4"));
        }
        if (!entry.Path().starts_with(At("z/"))) return;
        names.emplace_back(entry.Name());
        present.push_back(entry.Stat().has_value());
      },
      {}, options);
  ASSERT_EQ(names.size(), std::size(cases));
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], cases[i].name);
    EXPECT_EQ(present[i], cases[i].present) << names[i];
  }
}

// A file the predicate turns down is looked at when the callback asks, so it shows what changed
// in between; a wanted one keeps the look taken ahead.
TEST_F(LookAheadTest, OnlyWantedFilesAreLookedAtAhead) {
  Fillers(20);
  File("z/grown.mp4", 1);
  File("z/grown.txt", 1);
  AskedNames asked;
  WalkOptions options;
  options.stat_wanted = [&asked](std::string_view name) {
    asked.Record(name);
    return EndsWithMp4(name);
  };
  std::vector<uint64_t> sizes;
  WalkDirectory(
      m_root,
      [&](const WalkEntry& entry) {
        if (entry.Path() == At("d00/filler.bin")) {
          // Both names of z have been asked about, so the .mp4 was looked at already.
          EXPECT_TRUE(asked.WaitFor("grown.txt"));
          for (const char* name : {"z/grown.mp4", "z/grown.txt"})
            std::ofstream(At(name), std::ios::binary | std::ios::app) << "more";
        }
        if (!entry.Path().starts_with(At("z/"))) return;
        const std::optional<FileStat>& stat = entry.Stat();
        ASSERT_TRUE(stat.has_value());
        sizes.push_back(stat->bytes);
      },
      {}, options);
  EXPECT_EQ(sizes, (std::vector<uint64_t>{1, 5}));
}

// A folder that can be read but not searched lists its files, and no look at them works: the one
// taken ahead, with the same rights, finds nothing either.
TEST_F(LookAheadTest, FilesOfAFolderThatCannotBeSearchedHaveNoFacts) {
  Fillers(20);
  File("z/a.mp4");
  fs::permissions(At("z"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  AskedNames asked;
  WalkOptions options;
  options.stat_wanted = [&asked](std::string_view name) {
    asked.Record(name);
    return true;
  };
  std::vector<std::string> paths;
  std::vector<bool> present;
  WalkStats stats;
  {
    ObeyFilePermissions as_a_user;  // root too meets the folder's mode, on the helper thread too
    ASSERT_TRUE(as_a_user.ok());
    stats = WalkDirectory(
        m_root,
        [&](const WalkEntry& entry) {
          if (entry.Path() == At("d00/filler.bin")) {
            EXPECT_TRUE(asked.WaitFor("a.mp4"));
          }
          if (!entry.Path().starts_with(At("z/"))) return;
          paths.emplace_back(entry.Path());
          present.push_back(entry.Stat().has_value());
        },
        {}, options);
  }
  fs::permissions(At("z"), fs::perms::owner_all);
  EXPECT_EQ(paths, std::vector<std::string>{At("z/a.mp4")});
  EXPECT_EQ(present, std::vector<bool>{false});
  EXPECT_EQ(stats.unreadable_dirs, 0u);
}

TEST_F(LookAheadTest, WithoutTheHelperThreadNothingIsLookedAtAhead) {
  Fillers(20);
  File("z/late.mp4", 1);
  int asked = 0;  // the predicate would run on this thread, if at all
  WalkOptions options{.read_ahead = 0};
  options.stat_wanted = [&asked](std::string_view) {
    ++asked;
    return true;
  };
  std::optional<uint64_t> late_size;
  WalkDirectory(
      m_root,
      [&](const WalkEntry& entry) {
        if (entry.Path() == At("d00/filler.bin")) {
          std::ofstream(At("z/late.mp4"), std::ios::binary | std::ios::app) << "more";
        }
        if (entry.Name() == "late.mp4" && entry.Stat()) late_size = entry.Stat()->bytes;
      },
      {}, options);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(late_size, 5u);
}

// Open descriptors of this process, to see that a stop closes what the walk opened.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// A stop requested while the helper looks ahead ends its looks at the next name and the walk at
// the next file.
TEST_F(LookAheadTest, StopDuringTheLooksAheadEndsTheWalk) {
  Fillers(20);
  for (const char* name : {"a.mp4", "stop.mp4", "t.mp4", "u.mp4"})
    File(std::string("z/") + name);
  File("zz/never.mp4");
  const size_t open_before = OpenDescriptorCount();
  std::stop_source source;
  AskedNames asked;
  WalkOptions options;
  options.stat_wanted = [&](std::string_view name) {
    if (name == "stop.mp4") source.request_stop();
    asked.Record(name);
    return true;
  };
  std::vector<std::string> paths;
  const WalkStats stats = WalkDirectory(
      m_root,
      [&](const WalkEntry& entry) {
        paths.emplace_back(entry.Path());
        EXPECT_TRUE(asked.WaitFor("stop.mp4"));
      },
      source.get_token(), options);
  EXPECT_TRUE(stats.stopped);
  // The first file, held until the stop, or none when the stop came before its callback.
  EXPECT_LE(paths.size(), 1u);
  for (const std::string& path : paths)
    EXPECT_EQ(path, At("d00/filler.bin"));
  const std::vector<std::string> names = asked.Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "stop.mp4");
  EXPECT_EQ(OpenDescriptorCount(), open_before);
}

// on_listed is told once that every folder has been listed: by the helper while the callback
// still works through what it listed (here the first callback waits for it), or, without a
// helper, once the last file has been handed over; a walk stopped before then never tells it.
TEST_F(LookAheadTest, EveryFolderListedIsToldOnceUnlessTheWalkStops) {
  Fillers(20);
  struct Case {
    size_t read_ahead;
    bool stop;
  };
  for (const Case c : {Case{64, false}, Case{0, false}, Case{64, true}, Case{0, true}}) {
    SCOPED_TRACE(std::to_string(c.read_ahead) + (c.stop ? ", stopped" : ""));
    std::mutex mutex;
    std::condition_variable told;
    int calls = 0;
    size_t files_then = 0;
    size_t files = 0;
    std::stop_source source;
    if (c.stop) source.request_stop();
    WalkOptions options{.read_ahead = c.read_ahead};
    options.on_listed = [&] {
      std::lock_guard lock(mutex);
      ++calls;
      files_then = files;
      told.notify_all();
    };
    WalkDirectory(
        m_root,
        [&](const WalkEntry&) {
          std::unique_lock lock(mutex);
          if (++files == 1 && c.read_ahead > 0) {
            EXPECT_TRUE(told.wait_for(lock, std::chrono::minutes(1), [&] { return calls > 0; }));
          }
        },
        source.get_token(), options);
    EXPECT_EQ(calls, c.stop ? 0 : 1);
    // With the helper: before the first file was handed over, or while it was.
    if (c.stop) continue;
    if (c.read_ahead > 0) {
      EXPECT_LE(files_then, 1u);
    } else {
      EXPECT_EQ(files_then, 20u);
    }
  }
}

}  // namespace
}  // namespace quelvane
