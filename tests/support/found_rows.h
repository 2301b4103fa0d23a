#pragma once
// The rows a find makes of a folder, through the core's walk and file filter, in path order
// (the walk's own order depends on the file system).
#include <algorithm>
#include <string>
#include <vector>

#include "platform/dir_walker.h"
#include "results/result_list.h"
#include "search/file_filter.h"

#include "filter_settings.h"

namespace quelvane::testing {

// Appends the rows for the files under `dir` with one of `extensions` (as in the settings
// window: an empty element stands for files without one).
inline void AddFoundRows(ResultList& list, const std::string& dir, const std::string& extensions) {
  const FileFilter filter(Settings(extensions));
  std::vector<RowData> rows;
  WalkDirectory(dir, [&](const WalkEntry& entry) {
    if (auto row = filter.Examine(entry)) rows.push_back(std::move(*row));
  });
  std::sort(rows.begin(), rows.end(), [](const RowData& a, const RowData& b) {
    return a.cells[ColPath] < b.cells[ColPath];
  });
  for (RowData& row : rows)
    list.AppendRow(std::move(row));
}

}  // namespace quelvane::testing
