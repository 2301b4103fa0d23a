#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "results/found_files.h"
#include "results/result_list.h"

namespace quelvane {
namespace {

struct Given {
  std::string path;
  std::string name;  // "" for the path's last part, as a walk gives it
};

// Files added as a walk and hand-made rows add them: several to a folder, folders that are the
// start of others, names apart from their paths, paths without a slash, bytes above 0x7f.
const std::vector<Given> kFiles = {
    {"/a/b/c.txt", ""},   {"/a/b/d.txt", ""},  {"/a/bc", ""},        {"/a/b", ""},
    {"/a/b/c/x", ""},     {"/a/b-", ""},       {"/a/b/\xe4\xb8\xad", ""},
    {"plain", ""},        {"/a/b/e", "shown"}, {"", ""},             {"/", ""},
    {"/a/b/c.txt", "c.txt"}, {"/z/", ""},      {"/a/b/f", "b/f"},
};

std::vector<std::unique_ptr<FoundBatch>> Batches(size_t per_batch) {
  std::vector<std::unique_ptr<FoundBatch>> batches;
  for (size_t i = 0; i < kFiles.size(); ++i) {
    if (i % per_batch == 0) batches.push_back(std::make_unique<FoundBatch>());
    const Given& g = kFiles[i];
    if (g.name.empty()) {
      const size_t slash = g.path.rfind('/');
      batches.back()->Add(g.path, slash == std::string::npos ? g.path.size() : g.path.size() - slash - 1,
                          FileFacts{});
    } else {
      batches.back()->AddNamed(g.path, g.name, FileFacts{});
    }
  }
  for (auto& b : batches)
    b->Seal();
  return batches;
}

TEST(FoundFiles, PathsAndNamesComeBackAsAdded) {
  for (size_t per_batch : {size_t{1}, size_t{3}, kFiles.size()}) {
    const auto batches = Batches(per_batch);
    size_t i = 0;
    for (const auto& batch : batches) {
      for (size_t k = 0; k < batch->size(); ++k, ++i) {
        const FoundFile& f = (*batch)[k];
        const Given& g = kFiles[i];
        EXPECT_EQ(f.Path(), g.path) << i;
        EXPECT_EQ(f.PathLength(), g.path.size()) << i;
        const std::string leaf = g.path.substr(g.path.rfind('/') + 1);
        EXPECT_EQ(f.Name(), g.name.empty() ? leaf : g.name) << i;
        EXPECT_EQ(std::string(f.Folder()) + std::string(f.Leaf()), g.path) << i;
        std::string appended = "x";
        f.AppendPath(appended);
        EXPECT_EQ(appended, "x" + g.path) << i;
      }
    }
  }
}

// Every fact comes back as it was added, whatever the device of each file of a folder.
TEST(FoundFiles, FactsComeBackAsAdded) {
  std::vector<FileFacts> facts;
  for (uint64_t device : {uint64_t{2049}, uint64_t{0x10300000002}, uint64_t{2049}, uint64_t{0}}) {
    for (bool born : {false, true}) {
      FileFacts f;
      f.bytes = device * 3 + 7;
      f.device = device;
      f.inode = device + 11;
      f.modified = {-5, 999999999};
      f.changed = {int64_t{1} << 40, 1};
      f.born = {born ? 1700000000 : 0, born ? 123456789u : 0u};
      f.has_birth_time = born;
      facts.push_back(f);
    }
  }
  FoundBatch batch;
  for (size_t i = 0; i < facts.size(); ++i)
    batch.Add("/one/folder/f" + std::to_string(i), 2 + std::to_string(i).size() - 1, facts[i]);
  batch.Seal();
  for (size_t i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(batch[i].Facts(), facts[i]) << i;
    EXPECT_EQ(batch[i].Device(), facts[i].device) << i;
    EXPECT_EQ(batch[i].Bytes(), facts[i].bytes) << i;
    EXPECT_EQ(batch[i].Path(), "/one/folder/f" + std::to_string(i)) << i;
    EXPECT_EQ(batch[i].Folder(), "/one/folder/") << i;
  }
}

// Paths compare as their whole bytes do, unsigned, whichever batches and folders they are in.
TEST(FoundFiles, PathsCompareAsTheirBytes) {
  for (size_t per_batch : {size_t{1}, size_t{4}, kFiles.size()}) {
    const auto batches = Batches(per_batch);
    std::vector<const FoundFile*> files;
    for (const auto& batch : batches)
      for (size_t k = 0; k < batch->size(); ++k)
        files.push_back(&(*batch)[k]);
    for (size_t i = 0; i < files.size(); ++i) {
      for (size_t j = 0; j < files.size(); ++j) {
        const std::string& a = kFiles[i].path;
        const std::string& b = kFiles[j].path;
        const int want = a < b ? -1 : a == b ? 0 : 1;
        const int got = ComparePaths(*files[i], *files[j]);
        EXPECT_EQ((got > 0) - (got < 0), want) << a << " vs " << b;
        EXPECT_EQ(PathLess(*files[i], *files[j]), a < b) << a << " vs " << b;
        EXPECT_EQ(SamePath(*files[i], *files[j]), a == b) << a << " vs " << b;
      }
    }
  }
}

// The list sorts by path as by the whole path's bytes, ASCII or not.
TEST(FoundFiles, TheListSortsByPathAsByTheWholePath) {
  ResultList list;
  std::vector<RowData> rows;
  for (const Given& g : kFiles) {
    if (g.path.empty()) continue;
    RowData row;
    row.cells[ColPath] = g.path;
    row.cells[ColName] = g.name.empty() ? g.path.substr(g.path.rfind('/') + 1) : g.name;
    rows.push_back(row);
  }
  list.AppendRows(std::move(rows));
  std::vector<std::string> want;
  for (int r = 0; r < list.RowCount(); ++r)
    want.push_back(list.CellText(r, ColPath));
  for (bool ascending : {true, false}) {
    list.SortByColumn(ColPath, ByText, ascending);
    std::vector<std::string> got;
    for (int r = 0; r < list.RowCount(); ++r)
      got.push_back(list.CellText(r, ColPath));
    std::vector<std::string> sorted = want;
    std::stable_sort(sorted.begin(), sorted.end());
    if (!ascending) std::reverse(sorted.begin(), sorted.end());
    // Equal paths keep their order both ways; here the only equal pair has one text.
    EXPECT_EQ(got, sorted);
  }
}

}  // namespace
}  // namespace quelvane
