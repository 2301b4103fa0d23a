// The duplicate pass's stages on their own, on one thread, over small temporary trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
      const std::string path = m_dir / entry.name;
      WriteFile(path, bytes);
      StageFile file;
      file.target.id = m_files.size() + 1;
      file.target.path = path;
      file.target.facts = FactsOfPath(path).value();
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
        names.insert(fs::path(m_files[i].target.path).filename().string());
      out.insert(names);
    }
    return out;
  }

  TempDir m_dir;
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
      ctx.on_end = [&](uint32_t) { ++ended; };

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
        EXPECT_TRUE(file.failure.ok()) << file.target.path;
        ends += ctx.Ended(i);
        if (in_groups.count(i) != 0) {
          ASSERT_TRUE(file.has_digest) << file.target.path;
          EXPECT_EQ(DigestToText(file.digest), Md5sumOf(file.target.path));
        } else {
          EXPECT_TRUE(ctx.Ended(i)) << file.target.path;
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
  EXPECT_EQ(m_files[2].failure.reason, FailureReason::System);
  EXPECT_EQ(m_files[2].failure.error, ENOENT);
  EXPECT_EQ(m_files[3].failure.reason, FailureReason::ChangedSinceListed);
  EXPECT_TRUE(ctx.Ended(2));
  EXPECT_TRUE(ctx.Ended(3));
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

}  // namespace
}  // namespace quelvane
