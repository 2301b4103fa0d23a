// The duplicate pass's stages on their own, on one thread, over small temporary trees.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "dupes/duplicate_stages.h"
#include "platform/file_facts.h"

#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
namespace fs = std::filesystem;

using NameGroups = std::set<std::set<std::string>>;

// A tree of files given as name -> (length, seed); the stages run over one group per byte
// count, as the pass hands them over.
class StagesTest : public ::testing::Test {
 protected:
  struct TreeFile {
    std::string name;
    uint64_t length;
    uint32_t seed;
    char last = 0;  // when set, the last byte is replaced by this one
  };

  void Make(const std::vector<TreeFile>& tree, int lane = -1) {
    m_files.clear();
    std::map<uint64_t, FileGroup> by_size;
    for (const TreeFile& entry : tree) {
      std::string bytes = Content(entry.length, entry.seed);
      if (entry.last != 0) bytes.back() = entry.last;
      // The found files live as long as the test: a target points at its file.
      const std::string path = m_dir / entry.name;
      WriteFile(path, bytes);
      auto& batch = m_found.emplace_back(std::make_unique<FoundBatch>());
      batch->Add(path, path.size() - path.rfind('/') - 1, FactsOfPath(path).value());
      batch->Seal();
      StageFile file;
      file.target.id = m_files.size() + 1;
      file.target.file = &(*batch)[0];
      file.lane = lane;
      by_size[entry.length].push_back(static_cast<uint32_t>(m_files.size()));
      m_files.push_back(std::move(file));
    }
    m_groups.clear();
    for (auto& [bytes, group] : by_size)
      m_groups.push_back(group);
  }

  NameGroups Names(const std::vector<FileGroup>& groups) const {
    NameGroups out;
    for (const FileGroup& group : groups) {
      std::set<std::string> names;
      for (uint32_t i : group)
        names.insert(NameOf(i));
      out.insert(names);
    }
    return out;
  }

  // The path below the temporary folder.
  std::string NameOf(uint32_t file) const {
    return std::string(m_files[file].target.path()).substr(m_dir.path().size() + 1);
  }

  TempDir m_dir;
  std::vector<std::unique_ptr<FoundBatch>> m_found;
  std::vector<StageFile> m_files;
  std::vector<FileGroup> m_groups;
};

TEST_F(StagesTest, EachStageNarrowsTheGroupsToFilesThatMayStillBeEqual) {
  constexpr uint64_t kBig = 300000;  // longer than the prefix and than one piece
  struct Case {
    const char* what;
    std::vector<TreeFile> files;
    NameGroups after_prefix;
    NameGroups after_content;
  };
  const Case cases[] = {
      {"small twins: the prefix is the whole file, its MD5 the digest",
       {{"s1", 900, 1}, {"s2", 900, 1}, {"s3", 900, 2}},
       {{"s1", "s2"}},
       {{"s1", "s2"}}},
      {"first bytes differ: never read on",
       {{"b1", kBig, 1}, {"b2", kBig, 1}, {"b3", kBig, 2}},
       {{"b1", "b2"}},
       {{"b1", "b2"}}},
      {"equal first bytes, different last byte",
       {{"t1", kBig, 3, 'x'}, {"t2", kBig, 3, 'y'}, {"t3", kBig, 3, 'x'}},
       {{"t1", "t2", "t3"}},
       {{"t1", "t3"}}},
      {"more twins than are read side by side",
       {{"m01", kBig, 4},
        {"m02", kBig, 4},
        {"m03", kBig, 4},
        {"m04", kBig, 4},
        {"m05", kBig, 4},
        {"m06", kBig, 4},
        {"m07", kBig, 4},
        {"m08", kBig, 4},
        {"m09", kBig, 4},
        {"m10", kBig, 4},
        {"m11", kBig, 4},
        {"m12", kBig, 4},
        {"m13", kBig, 4},
        {"m14", kBig, 4},
        {"m15", kBig, 4},
        {"m16", kBig, 4},
        {"m17", kBig, 4},
        {"m18", kBig, 4}},
       {{"m01", "m02", "m03", "m04", "m05", "m06", "m07", "m08", "m09", "m10", "m11", "m12", "m13",
         "m14", "m15", "m16", "m17", "m18"}},
       {{"m01", "m02", "m03", "m04", "m05", "m06", "m07", "m08", "m09", "m10", "m11", "m12", "m13",
         "m14", "m15", "m16", "m17", "m18"}}},
      {"two sizes at once, empty files among them",
       {{"e1", 0, 1}, {"e2", 0, 1}, {"p1", 5000, 5}, {"p2", 5000, 5}, {"p3", 5000, 6}},
       {{"e1", "e2"}, {"p1", "p2"}},
       {{"e1", "e2"}, {"p1", "p2"}}},
  };
  for (const Case& c : cases) {
    for (int lane : {-1, 0}) {
      SCOPED_TRACE(std::string(c.what) + (lane < 0 ? "" : ", on a spinning disk"));
      fs::remove_all(m_dir.path());
      fs::create_directories(m_dir.path());
      Make(c.files, lane);
      FolderCache folders("");
      DiskLanes lanes(1);
      StageContext ctx(m_files, folders);
      ctx.lanes = &lanes;
      int ended = 0;
      ctx.on_end = [&](size_t files) { ended += static_cast<int>(files); };

      const std::vector<FileGroup> by_prefix = SplitByPrefix(m_groups, ctx);
      EXPECT_EQ(Names(by_prefix), c.after_prefix);
      const std::vector<FileGroup> by_content = SplitByContent(by_prefix, ctx);
      EXPECT_EQ(Names(by_content), c.after_content);

      // Every file that left a stage has ended; those still in groups carry their MD5.
      // Each end was told once.
      std::set<uint32_t> in_groups;
      for (const FileGroup& group : by_content)
        in_groups.insert(group.begin(), group.end());
      int ends = 0;
      for (uint32_t i = 0; i < m_files.size(); ++i) {
        const StageFile& file = m_files[i];
        EXPECT_TRUE(file.failure.ok()) << file.target.path();
        ends += ctx.Ended(i);
        if (in_groups.count(i) != 0) {
          ASSERT_TRUE(file.has_digest) << file.target.path();
          EXPECT_EQ(DigestToText(file.digest), Md5sumOf(std::string(file.target.path())));
        } else {
          EXPECT_TRUE(ctx.Ended(i)) << file.target.path();
        }
      }
      EXPECT_EQ(ended, ends);
    }
  }
}

TEST_F(StagesTest, AFileThatChangedOrVanishedEndsWithItsReason) {
  Make({{"a", 300000, 1}, {"b", 300000, 1}, {"gone", 300000, 1}, {"cut", 300000, 1}});
  fs::remove(m_dir / "gone");
  fs::resize_file(m_dir / "cut", 1000);
  FolderCache folders("");
  StageContext ctx(m_files, folders);
  const std::vector<FileGroup> groups = SplitByContent(SplitByPrefix(m_groups, ctx), ctx);
  EXPECT_EQ(Names(groups), (NameGroups{{"a", "b"}}));
  EXPECT_EQ(ctx.FailureOf(2).reason, FailureReason::System);
  EXPECT_EQ(ctx.FailureOf(2).error, ENOENT);
  EXPECT_EQ(ctx.FailureOf(2).path, (m_dir / "gone"));
  EXPECT_EQ(ctx.FailureOf(3).reason, FailureReason::ChangedSinceListed);
  EXPECT_EQ(ctx.FailureOf(3).path, (m_dir / "cut"));
  EXPECT_TRUE(ctx.FailureOf(0).ok());
  EXPECT_TRUE(ctx.Ended(2));
  EXPECT_TRUE(ctx.Ended(3));
}

// A failure keeps its reason and errno, and names the file it ended, whatever stage or folder it
// came from; a failure about another path keeps that path.
TEST_F(StagesTest, AFailureNamesItsFile) {
  Make({{"d/a", 300, 1}, {"d/b", 300, 1}, {"e/c", 300, 1}, {"e/f", 300, 1}});
  fs::remove_all(m_dir / "d");
  std::ofstream(m_dir / "d") << "not a folder";
  fs::remove(m_dir / "e/c");
  FolderCache folders("");
  StageContext ctx(m_files, folders);
  SplitByPrefix(m_groups, ctx);
  for (uint32_t i : {0u, 1u}) {
    const Failure f = ctx.FailureOf(i);
    EXPECT_EQ(f.reason, FailureReason::System) << i;
    EXPECT_EQ(f.error, ENOTDIR) << i;
    EXPECT_EQ(f.path, m_dir / (i == 0 ? "d/a" : "d/b"));
  }
  EXPECT_EQ(ctx.FailureOf(2).error, ENOENT);
  EXPECT_EQ(ctx.FailureOf(2).path, (m_dir / "e/c"));
  // Cleared, a failure names nothing; set again, the file's own path.
  ctx.SetFailure(0, Failure::Ok());
  EXPECT_TRUE(ctx.FailureOf(0).ok());
  ctx.SetFailure(0, Failure::Of(FailureReason::Cancelled));
  EXPECT_EQ(ctx.FailureOf(0).path, (m_dir / "d/a"));
  ctx.SetFailure(1, Failure::System(EACCES, m_dir / "d"));
  EXPECT_EQ(ctx.FailureOf(1).path, (m_dir / "d"));
  EXPECT_EQ(ctx.FailureOf(1).error, EACCES);
  ctx.SetFailure(1, Failure::System(EIO));
  EXPECT_EQ(ctx.FailureOf(1).path, (m_dir / "d/b"));
}

// Keys and digests already known (from the digest cache) spare the reads.
TEST_F(StagesTest, KnownKeysAndDigestsAreNotReadAgain) {
  Make({{"a", 300000, 1}, {"b", 300000, 1}});
  FolderCache folders("");
  StageContext first(m_files, folders);
  const std::vector<FileGroup> read = SplitByContent(SplitByPrefix(m_groups, first), first);
  ASSERT_EQ(Names(read), (NameGroups{{"a", "b"}}));
  EXPECT_GT(first.bytes_read.load(), 0u);

  std::vector<StageFile> known(2);
  for (size_t i = 0; i < 2; ++i) {
    known[i].target = m_files[i].target;
    known[i].key = m_files[i].key;
    known[i].has_key = true;
    known[i].digest = m_files[i].digest;
    known[i].has_digest = true;
  }
  StageContext again(known, folders);
  const std::vector<FileGroup> groups = SplitByContent(SplitByPrefix(m_groups, again), again);
  EXPECT_EQ(Names(groups), (NameGroups{{"a", "b"}}));
  EXPECT_EQ(again.bytes_read.load(), 0u);
}

// The first stage reads folder by folder in walk order, one unit per folder (a long folder in
// several), so that one located folder serves all of its files, whatever their byte counts.
TEST_F(StagesTest, ThePrefixStageTakesItsFilesFolderByFolder) {
  std::vector<TreeFile> tree;
  auto add = [&](const std::string& folder, int count) {
    for (int k = 0; k < count; ++k)
      tree.push_back({folder + "/" + std::to_string(k), 100 + static_cast<uint64_t>(k % 3), 1});
  };
  add("a", 3);
  add("b", 70);  // more than one unit holds
  add("c", 2);
  add("c/d", 4);
  Make(tree);
  FolderCache folders("");
  StageContext ctx(m_files, folders);
  std::vector<size_t> units;  // the files each unit read
  size_t read_before = 0;
  ctx.fault_hook = [&](const char* where) {
    if (std::string(where) != "post") return;
    size_t read = 0;
    for (uint32_t i = 0; i < m_files.size(); ++i)
      read += m_files[i].has_key;
    if (!units.empty()) units.back() = read - read_before;
    read_before = read;
    units.push_back(0);
  };
  const std::vector<FileGroup> groups = SplitByPrefix(m_groups, ctx);
  size_t read = 0;
  for (const StageFile& file : m_files)
    read += file.has_key;
  ASSERT_FALSE(units.empty());
  units.back() = read - read_before;
  EXPECT_EQ(units, (std::vector<size_t>{3, 64, 6, 2, 4}));
  // Every file has its key, and the three byte counts stay whole: their files are equal.
  EXPECT_EQ(read, m_files.size());
  EXPECT_EQ(groups.size(), 3u);
}

// Each unit of work is one failure boundary: a throw (an allocation that fails) ends the files
// of the unit it hit with ENOMEM, every other file gets its digest, and every file ends exactly
// once. Three pairs of twins, one folder each: p (6000 bytes) and q (7000) need whole reads,
// s (900) is settled by its first bytes. In walk order the first-bytes units are p, q, s and
// the one content unit comes fourth; groups are split s, p, q; q's batch, the larger, ends
// first.
TEST_F(StagesTest, AThrowInAUnitEndsExactlyTheFilesOfThatUnit) {
  struct Case {
    const char* where;
    int call;  // the call at that point that throws
    std::set<std::string> failed;
  };
  const Case cases[] = {
      {"post", 1, {"p/1", "p/2"}},
      {"post", 3, {"s/1", "s/2"}},
      {"post", 4, {"p/1", "p/2", "q/1", "q/2"}},  // the content unit, before it took a batch
      {"decide", 1, {"s/1", "s/2"}},
      {"decide", 2, {"p/1", "p/2"}},
      {"content", 1, {"p/1", "p/2", "q/1", "q/2"}},
      {"batch", 1, {"p/1", "p/2"}},  // q's batch had ended; p's had not
      {"batch", 2, {}},              // after the last batch: nothing was left to lose
  };
  for (const Case& c : cases) {
    for (int lane : {-1, 0}) {
      SCOPED_TRACE(std::string(c.where) + " #" + std::to_string(c.call) +
                   (lane < 0 ? "" : ", on a spinning disk"));
      fs::remove_all(m_dir.path());
      fs::create_directories(m_dir.path());
      Make({{"p/1", 6000, 1},
            {"p/2", 6000, 1},
            {"q/1", 7000, 2},
            {"q/2", 7000, 2},
            {"s/1", 900, 3},
            {"s/2", 900, 3}},
           lane);
      FolderCache folders("");
      DiskLanes lanes(1);
      StageContext ctx(m_files, folders);
      ctx.lanes = &lanes;
      size_t ends = 0;  // a file ended twice would be counted twice
      ctx.on_end = [&](size_t files) { ends += files; };
      int calls = 0;
      ctx.fault_hook = [&](const char* where) {
        if (std::string(where) == c.where && ++calls == c.call) throw std::bad_alloc();
      };
      // As the pass runs them: what escapes a stage ends the files left, and at the end
      // every file still in a group ends with its digest.
      try {
        SplitByContent(SplitByPrefix(m_groups, ctx), ctx);
      } catch (...) {
        ctx.EndRest(ThrownFailure({}));
      }
      for (uint32_t i = 0; i < m_files.size(); ++i)
        ctx.End(i);

      EXPECT_GE(calls, c.call);
      EXPECT_EQ(ends, m_files.size());
      for (uint32_t i = 0; i < m_files.size(); ++i) {
        const StageFile& file = m_files[i];
        const std::string name = NameOf(i);
        EXPECT_TRUE(ctx.Ended(i)) << name;
        if (c.failed.count(name) != 0) {
          EXPECT_EQ(ctx.FailureOf(i).reason, FailureReason::System) << name;
          EXPECT_EQ(ctx.FailureOf(i).error, ENOMEM) << name;
          EXPECT_EQ(ctx.FailureOf(i).path, std::string(file.target.path()));
          EXPECT_FALSE(file.has_digest) << name;
        } else {
          EXPECT_TRUE(file.failure.ok()) << name;
          ASSERT_TRUE(file.has_digest) << name;
          EXPECT_EQ(DigestToText(file.digest), Md5sumOf(std::string(file.target.path()))) << name;
        }
      }
    }
  }
}

// The groups of a split are handed out several at a time. When one of them throws, the files
// that left the groups split before it still end as they would have, and the groups after it
// are still split: s (s/3 matches neither twin), then p, which throws, then q.
TEST_F(StagesTest, AGroupThatThrowsLeavesTheGroupsBesideItAsTheyWouldHaveBeen) {
  Make({{"s/1", 900, 3},
        {"s/2", 900, 3},
        {"s/3", 900, 4},
        {"p/1", 6000, 1},
        {"p/2", 6000, 1},
        {"q/1", 7000, 2},
        {"q/2", 7000, 2}});
  FolderCache folders("");
  DiskLanes lanes(1);
  StageContext ctx(m_files, folders);
  ctx.lanes = &lanes;
  size_t ends = 0;
  ctx.on_end = [&](size_t files) { ends += files; };
  int decided = 0;
  ctx.fault_hook = [&](const char* where) {
    if (std::string(where) == "decide" && ++decided == 2) throw std::bad_alloc();
  };
  const std::vector<FileGroup> left = SplitByPrefix(m_groups, ctx);
  EXPECT_EQ(decided, 3);
  EXPECT_EQ(Names(left), (NameGroups{{"s/1", "s/2"}, {"q/1", "q/2"}}));
  for (uint32_t i = 0; i < m_files.size(); ++i) {
    const std::string name = NameOf(i);
    const bool failed = name.starts_with("p/");
    EXPECT_EQ(ctx.Ended(i), failed || name == "s/3") << name;
    EXPECT_EQ(ctx.FailureOf(i).error, failed ? ENOMEM : 0) << name;
  }
  EXPECT_EQ(ends, 3u);
}

}  // namespace
}  // namespace quelvane
