#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../support/facts.h"
#include "dupes/disk_lanes.h"
#include "dupes/duplicate_candidates.h"
#include "dupes/duplicate_grouper.h"
#include "platform/text.h"
#include "results/result_list.h"
#include "view/recording_view.h"

namespace quelvane {
namespace {

using quelvane::testing::FactsFor;

struct FakeFile {
  std::string name;
  uint64_t bytes = 0;
  uint64_t inode = 0;
};

// Rows as a find appends them: name, path, size text and the file's facts.
ResultList ListOf(const std::vector<FakeFile>& files) {
  ResultList list;
  for (const FakeFile& f : files) {
    RowData row;
    row.cells[ColSeq] = "x";
    row.cells[ColName] = f.name;
    row.cells[ColPath] = "/nowhere/" + f.name;
    row.cells[ColSize] = FormatSizeText(f.bytes);
    row.facts = FactsFor(f.bytes, 7, f.inode);
    list.AppendRow(row);
  }
  return list;
}

// "name=mark" for every row from the top.
std::vector<std::string> Marks(const ResultList& list) {
  std::vector<std::string> out;
  for (int r = 0; r < list.RowCount(); ++r) {
    out.push_back(list.CellText(r, ColName) + "=" + list.CellText(r, ColDupState));
  }
  return out;
}

using V = std::vector<std::string>;
const std::string C = kMarkCandidate;
const std::string N = kMarkNone;

struct CandidateCase {
  const char* what;
  std::vector<FakeFile> files;
  V marks;  // after the sort by byte count
  size_t candidates;
};

TEST(DupesCandidates, MarksRowsThatShareAByteCountWithAnotherFile) {
  const CandidateCase cases[] = {
      {"empty list", {}, {}, 0},
      {"one row gets none", {{"a", 10, 1}}, {"a=" + N}, 0},
      {"A A B", {{"a", 5, 1}, {"b", 5, 2}, {"c", 9, 3}}, {"a=" + C, "b=" + C, "c=" + N}, 2},
      {"A B B", {{"a", 5, 1}, {"b", 9, 2}, {"c", 9, 3}}, {"a=" + N, "b=" + C, "c=" + C}, 2},
      {"a run of three",
       {{"a", 5, 1}, {"b", 5, 2}, {"c", 5, 3}},
       {"a=" + C, "b=" + C, "c=" + C},
       3},
      // All three read "1.45 KB"; the middle one is larger and must not split the pair.
      {"1.45 KB three",
       {{"a", 1485, 1}, {"b", 1487, 2}, {"c", 1485, 3}},
       {"a=" + C, "c=" + C, "b=" + N},
       2},
      // 1.45 KB and 1.45 MB share the leading number but not the byte count.
      {"KB against MB", {{"a", 1520435, 1}, {"b", 1485, 2}}, {"b=" + N, "a=" + N}, 0},
      {"hard-link pair alone", {{"a", 5, 1}, {"b", 5, 1}}, {"a=" + N, "b=" + N}, 0},
      {"hard link beside a copy",
       {{"a", 5, 1}, {"b", 5, 1}, {"c", 5, 2}},
       {"a=" + C, "b=" + N, "c=" + C},
       2},
      {"unknown identities are not one file", {{"a", 5, 0}, {"b", 5, 0}}, {"a=" + C, "b=" + C}, 2},
      {"empty files", {{"a", 0, 1}, {"b", 0, 2}, {"c", 1, 3}}, {"a=" + C, "b=" + C, "c=" + N}, 2},
  };
  for (const CandidateCase& c : cases) {
    ResultList list = ListOf(c.files);
    const CandidateSet set = MarkDuplicateCandidates(list);
    EXPECT_EQ(Marks(list), c.marks) << c.what;
    ASSERT_EQ(set.files.size(), c.candidates) << c.what;
    // The snapshot names the candidate rows by identity, with their path and facts.
    for (const HashTarget& t : set.files) {
      auto row = list.RowOf(t.id);
      ASSERT_TRUE(row) << c.what;
      EXPECT_EQ(list.CellText(*row, ColDupState), C) << c.what;
      EXPECT_EQ(list.CellText(*row, ColPath), t.path()) << c.what;
      EXPECT_EQ(list.FactsAt(*row), t.facts()) << c.what;
    }
    uint32_t in_groups = 0;
    for (const SizeGroup& g : set.groups) {
      EXPECT_GE(g.count, 2u) << c.what;
      for (uint32_t i = g.first; i < g.first + g.count; ++i) {
        EXPECT_EQ(set.files[i].facts().bytes, set.files[g.first].facts().bytes) << c.what;
      }
      in_groups += g.count;
    }
    EXPECT_EQ(in_groups, c.candidates) << c.what;
  }
}

// Many rows of random byte counts (one to eight bytes wide), devices and inodes, with hard
// links, names of one file that disagree on its size and unknown inodes: the plan is the one a
// plain stable sort by byte count and a scan of each run for earlier names of the same file
// give.
TEST(DupesCandidates, APlanOfManyRowsIsTheOneAPlainSortGives) {
  std::mt19937_64 random(20261213);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    struct Made {
      uint64_t bytes, device, inode;
    };
    std::vector<Made> made;
    const int rows = 1 + static_cast<int>(random() % 3000);
    for (int i = 0; i < rows; ++i) {
      const int width = 1 + static_cast<int>(random() % 8);
      uint64_t bytes = random() % 40;
      if (random() % 3 == 0) bytes |= (random() % 4) << (8 * (width - 1));  // a wider count
      const uint64_t device = 1 + random() % 2;
      const uint64_t inode = random() % 5 == 0 ? 0 : random() % (static_cast<uint64_t>(rows) + 1);
      made.push_back({bytes, device, inode});
      // Now and then another name of a file listed before, mostly with its byte count.
      if (i > 0 && random() % 6 == 0) {
        Made again = made[random() % made.size()];
        if (random() % 4 == 0) ++again.bytes;
        made.push_back(again);
      }
    }
    ResultList list;
    for (size_t i = 0; i < made.size(); ++i) {
      RowData row;
      row.cells[ColName] = "f" + std::to_string(i);
      row.cells[ColPath] = "/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
      row.facts = FactsFor(made[i].bytes, made[i].device, made[i].inode);
      list.AppendRow(row);
    }
    const CandidatePlan plan = PlanCandidates(list.FilesSnapshot());

    // The reference: identities in list order, stably sorted by byte count.
    std::vector<size_t> order(made.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return made[a].bytes < made[b].bytes; });
    std::vector<RowId> size_order, files, candidates;
    std::vector<uint32_t> group_sizes;
    int64_t same_file_rows = 0;
    for (size_t first = 0; first < order.size();) {
      size_t end = first;
      while (end < order.size() && made[order[end]].bytes == made[order[first]].bytes)
        ++end;
      std::vector<RowId> members;
      for (size_t k = first; k < end; ++k) {
        const Made& s = made[order[k]];
        bool repeated = false;
        for (size_t j = first; j < k && s.inode != 0; ++j) {
          const Made& t = made[order[j]];
          repeated = repeated || (t.inode == s.inode && t.device == s.device);
        }
        if (end - first >= 2 && repeated) ++same_file_rows;
        if (!repeated) members.push_back(list.IdAt(static_cast<int>(order[k])));
      }
      if (end - first >= 2 && members.size() >= 2) {
        files.insert(files.end(), members.begin(), members.end());
        candidates.insert(candidates.end(), members.begin(), members.end());
        group_sizes.push_back(static_cast<uint32_t>(members.size()));
      }
      for (size_t k = first; k < end; ++k)
        size_order.push_back(list.IdAt(static_cast<int>(order[k])));
      first = end;
    }
    std::sort(candidates.begin(), candidates.end());

    EXPECT_EQ(plan.size_order, size_order);
    EXPECT_EQ(plan.candidates, candidates);
    EXPECT_EQ(plan.set.same_file_rows, same_file_rows);
    std::vector<RowId> plan_files;
    for (const HashTarget& t : plan.set.files)
      plan_files.push_back(t.id);
    EXPECT_EQ(plan_files, files);
    std::vector<uint32_t> plan_groups;
    uint32_t next = 0;
    for (const SizeGroup& g : plan.set.groups) {
      EXPECT_EQ(g.first, next);
      next += g.count;
      plan_groups.push_back(g.count);
    }
    EXPECT_EQ(plan_groups, group_sizes);
  }
}

TEST(DupesCandidates, EmptiesADigestLeftFromAnEarlierPass) {
  ResultList list = ListOf({{"a", 5, 1}, {"b", 9, 2}});
  list.SetCellText(1, ColDigest, "0123456789abcdef0123456789abcdef");
  MarkDuplicateCandidates(list);
  EXPECT_EQ(list.CellText(0, ColDigest), "");
  EXPECT_EQ(list.CellText(1, ColDigest), "");
}

// Digest texts whose descending order is plain to see.
std::string D(char c) {
  return std::string(32, c);
}

RowDigestBytes BytesOf(const std::string& hex) {
  RowDigestBytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// Each row's result as the pass hands it over with its order: number, state, digest and paint
// by identity, the lists of findings left empty.
void AddUpdates(GroupedOrder& grouped, const std::vector<RowDigest>& digests) {
  const auto [low, high] = std::minmax_element(grouped.order.begin(), grouped.order.end());
  grouped.updates.resize(static_cast<size_t>(*high - *low + 1));
  size_t run = 0;
  for (uint32_t k = 0; k < grouped.order.size(); ++k) {
    const RowId id = grouped.order[k];
    ResultList::RowUpdate& u = grouped.updates[static_cast<size_t>(id - *low)];
    u.id = id;
    u.seq = k + 1;
    while (run < grouped.runs.size() && grouped.runs[run].first + grouped.runs[run].second <= k)
      ++run;
    const bool in_run = run < grouped.runs.size() && grouped.runs[run].first <= k;
    u.state = in_run ? DupState::Group(static_cast<uint32_t>(run + 1)) : DupState::Of(DupKind::None);
    u.red = in_run;
    for (const RowDigest& d : digests) {
      if (d.id != id) continue;
      u.has_digest = true;
      u.digest = d.digest;
    }
  }
}

struct GroupCase {
  const char* what;
  std::vector<std::string> digests;  // per row in list order; "" = no digest
  V marks;                           // after the grouping, from the top
  int groups;
};

// Each spinning device gets a lane of its own, in the order the files first name it, and every
// file of that device its lane; a device is asked about once, however its files lie.
TEST(DupesLanes, EachSpinningDeviceHasOneLaneAndIsAskedOnce) {
  const std::vector<uint64_t> devices = {7, 7, 9, 7, 9, 9, 4, 7, 4, 4};
  std::map<uint64_t, int> asked;
  int lane_count = -1;
  const std::vector<int> lanes = AssignLanes(
      devices,
      [&](uint64_t device) {
        ++asked[device];
        return device != 7;
      },
      lane_count);
  EXPECT_EQ(lanes, (std::vector<int>{-1, -1, 0, -1, 0, 0, 1, -1, 1, 1}));
  EXPECT_EQ(lane_count, 2);
  EXPECT_EQ(asked, (std::map<uint64_t, int>{{4, 1}, {7, 1}, {9, 1}}));
}

TEST(DupesGrouper, LabelsRunsOfEqualDigestsFromTheTop) {
  const GroupCase cases[] = {
      {"x x y", {D('f'), D('f'), D('e')}, {"r0=重复文件第1组", "r1=重复文件第1组", "r2=无"}, 1},
      {"x y y", {D('f'), D('e'), D('e')}, {"r0=无", "r1=重复文件第1组", "r2=重复文件第1组"}, 1},
      {"x x y y",
       {D('f'), D('f'), D('e'), D('e')},
       {"r0=重复文件第1组", "r1=重复文件第1组", "r2=重复文件第2组", "r3=重复文件第2组"},
       2},
      {"x x x",
       {D('f'), D('f'), D('f')},
       {"r0=重复文件第1组", "r1=重复文件第1组", "r2=重复文件第1组"},
       1},
      {"x y z", {D('f'), D('e'), D('d')}, {"r0=无", "r1=无", "r2=无"}, 0},
      // The sort puts equal digests together and rows without one at the bottom, in list order.
      {"scattered",
       {"", D('a'), D('c'), "", D('a'), D('c'), D('b')},
       {"r2=重复文件第1组", "r5=重复文件第1组", "r6=无", "r1=重复文件第2组", "r4=重复文件第2组",
        "r0=无", "r3=无"},
       2},
  };
  // Each case five ways: ordered here; ordered on a worker before (as the pass does it); with
  // a worker's order that no longer fits the list (a row added since), ordered here again; and
  // the last two with each row's result as updates instead of lists.
  enum class Order { Here, Given, Stale, GivenUpdates, StaleUpdates };
  for (const GroupCase& c : cases) {
    for (Order how : {Order::Here, Order::Given, Order::Stale, Order::GivenUpdates,
                      Order::StaleUpdates}) {
      std::vector<FakeFile> files;
      for (size_t i = 0; i < c.digests.size(); ++i) {
        std::string name = "r";
        name += std::to_string(i);
        files.push_back({name, 100, i + 1});
      }
      ResultList list = ListOf(files);
      PassFindings findings;
      // Handed over in reverse: only the identity may decide where a digest goes.
      for (int r = list.RowCount() - 1; r >= 0; --r) {
        list.SetCellText(r, ColDupState, kMarkCandidate);
        const std::string& d = c.digests[static_cast<size_t>(r)];
        if (d.empty()) {
          findings.no_digest.push_back(list.IdAt(r));
        } else {
          findings.digests.push_back({list.IdAt(r), BytesOf(d)});
        }
      }
      if (how != Order::Here) {
        std::vector<RowId> ids;
        for (int r = 0; r < list.RowCount(); ++r)
          ids.push_back(list.IdAt(r));
        const bool stale = how == Order::Stale || how == Order::StaleUpdates;
        if (stale) ids.push_back(ids.empty() ? 1 : ids.back() + 1);
        findings.grouped = OrderByDigest(ids, [&](RowId id) -> const RowDigestBytes* {
          for (const RowDigest& d : findings.digests)
            if (d.id == id) return &d.digest;
          return nullptr;
        });
        if (how == Order::GivenUpdates || how == Order::StaleUpdates) {
          AddUpdates(*findings.grouped, findings.digests);
          findings.digests.clear();
          findings.no_digest.clear();
        }
      }
      const int groups = GroupDuplicates(list, findings);
      EXPECT_EQ(groups, c.groups) << c.what;
      EXPECT_EQ(Marks(list), c.marks) << c.what;
      EXPECT_FALSE(list.RedrawLocked()) << c.what;
      for (int r = 0; r < list.RowCount(); ++r) {
        const size_t from = std::stoul(list.CellText(r, ColName).substr(1));
        EXPECT_EQ(list.CellText(r, ColDigest), c.digests[from]) << c.what;
        EXPECT_EQ(list.CellText(r, ColSeq), std::to_string(r + 1)) << c.what;
        const bool grouped = list.CellText(r, ColDupState) != kMarkNone;
        for (int col = 0; col < kColumnCount; ++col) {
          const bool red = grouped && col >= ColSeq && col <= ColDupState;
          EXPECT_EQ(list.ColourOf(r, col).text, red ? kColourRed : kListTextColour)
              << c.what << " row " << r << " column " << col;
        }
      }
    }
  }
}

// The grouped order of many rows is the one a plain stable sort by digest, descending, gives,
// with the rows without a digest after them in their order: digests from a small pool (so that
// many are equal), pairs of them that share their first eight bytes, pools whose digests share
// some of their first bytes, and rows without one, in lists of every length around the point
// where the sort changes its way.
TEST(DupesGrouper, AGroupedOrderOfManyRowsIsTheOneAPlainSortGives) {
  std::mt19937_64 random(23);
  for (size_t rows_count : {0, 1, 2, 63, 64, 65, 66, 200, 3000}) {
    for (uint64_t shared_mask : {uint64_t{0}, uint64_t{0xffffffff00000000}}) {
      SCOPED_TRACE(std::to_string(rows_count) + " rows");
      std::vector<RowDigestBytes> pool(24);
      for (size_t p = 0; p < pool.size(); ++p) {
        for (uint8_t& byte : pool[p])
          byte = static_cast<uint8_t>(random());
        // Bytes 0-3 the same across the pool, when asked for.
        for (size_t b = 0; b < 8; ++b) {
          if ((shared_mask >> (56 - 8 * b)) & 0xff) pool[p][b] = static_cast<uint8_t>(0xa0 + b);
        }
        if (p % 2 == 1) {  // the first eight bytes of the one before, the rest its own
          std::copy(pool[p - 1].begin(), pool[p - 1].begin() + 8, pool[p].begin());
        }
      }
      std::vector<RowId> rows(rows_count);
      std::iota(rows.begin(), rows.end(), RowId{100});
      std::shuffle(rows.begin(), rows.end(), random);
      std::map<RowId, RowDigestBytes> digests;
      for (RowId id : rows) {
        if (random() % 5 != 0) digests[id] = pool[random() % pool.size()];
      }
      const GroupedOrder grouped = OrderByDigest(rows, [&](RowId id) -> const RowDigestBytes* {
        auto it = digests.find(id);
        return it == digests.end() ? nullptr : &it->second;
      });

      std::vector<RowId> expected = rows;
      std::stable_sort(expected.begin(), expected.end(), [&](RowId a, RowId b) {
        const bool has_a = digests.count(a) != 0, has_b = digests.count(b) != 0;
        if (has_a != has_b) return has_a;
        return has_a && digests[a] > digests[b];
      });
      EXPECT_EQ(grouped.order, expected);
      EXPECT_EQ(grouped.with_digest, digests.size());
      std::vector<std::pair<uint32_t, uint32_t>> runs;
      for (uint32_t first = 0; first < digests.size();) {
        uint32_t end = first + 1;
        while (end < digests.size() && digests[expected[end]] == digests[expected[first]])
          ++end;
        if (end - first >= 2) runs.emplace_back(first, end - first);
        first = end;
      }
      EXPECT_EQ(grouped.runs, runs);
    }
  }
}

TEST(DupesGrouper, FinishTextsAndTheFindButton) {
  ResultList list = ListOf({{"a", 5, 1}, {"b", 5, 2}, {"c", 6, 3}});
  RecordingView view;
  ShowGroupedFinish(list, view, 2, 1);
  EXPECT_EQ(view.progress_max, 5);
  EXPECT_EQ(view.progress_pos, 5);
  EXPECT_EQ(view.summary, "共找到3项文件。其中发现重复文件：1组。");
  EXPECT_EQ(view.Messages(), V{"查找完成，共找到3项文件。其中发现重复文件：1组。"});
  EXPECT_EQ(view.LinesStartingWith("message|"),
            V{"message|64|信息：|查找完成，共找到3项文件。其中发现重复文件：1组。"});
  EXPECT_EQ(view.LinesStartingWith("pane-text|"), V{"pane-text|0|任务完成！"});
  // The find button is the find's to bring back, not the pass's.
  EXPECT_TRUE(view.captions.empty() && view.enabled.empty());

  RecordingView none;
  FinishWithoutCandidates(list, none);
  EXPECT_EQ(none.summary, "共找到3项文件。没有发现重复文件。");
  EXPECT_EQ(none.Messages(), V{"查找完成，共找到3项文件。没有发现重复文件。"});
  EXPECT_TRUE(none.captions.empty() && none.enabled.empty());
  EXPECT_EQ(list.CellText(2, ColSeq), "3");
}

}  // namespace
}  // namespace quelvane
