#pragma once
// A row for a file on disk, as a find would add it: its name, path, sequence number and facts.
#include <string>

#include "platform/file_facts.h"
#include "results/result_list.h"

namespace quelvane::testing {

inline int AddFileRow(ResultList& list, const std::string& path, DupState dup_state, bool checked) {
  RowData data;
  data.cells[ColSeq] = std::to_string(list.RowCount() + 1);
  data.cells[ColName] = path.substr(path.rfind('/') + 1);
  data.cells[ColPath] = path;
  if (auto facts = FactsOfPath(path)) data.facts = *facts;
  int row = list.AppendRow(data);
  list.SetDupState(row, dup_state);
  list.SetRowChecked(row, checked);
  return row;
}

}  // namespace quelvane::testing
