#include "fileops/keep_rules.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fileops/named_choices.h"
#include "platform/file_facts.h"
#include "platform/folder_cache.h"

namespace quelvane {
namespace {

constexpr NamedChoice<KeepRule> kRuleTexts[] = {
    {KeepRule::First, "列表中第一个", "first"},
    {KeepRule::Newest, "修改时间最新", "newest"},
    {KeepRule::Oldest, "修改时间最早", "oldest"},
    {KeepRule::ShortestPath, "路径最短", "shortest-path"},
    {KeepRule::LongestPath, "路径最长", "longest-path"},
};
constexpr NamedChoices<KeepRule> kRules{kRuleTexts};

// -1, 0 or 1 as a is earlier than, equal to or later than b.
int CompareTimes(const FileTime& a, const FileTime& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  if (a.nanoseconds != b.nanoseconds) return a.nanoseconds < b.nanoseconds ? -1 : 1;
  return 0;
}

// True when the rule would rather keep row a than row b: a is better, or as good and above b.
bool Prefers(const ResultList& list, KeepRule rule, int a, int b) {
  int order = 0;  // > 0: a is better
  switch (rule) {
    case KeepRule::First:
      break;
    case KeepRule::Newest:
      order = CompareTimes(list.FactsAt(a).modified, list.FactsAt(b).modified);
      break;
    case KeepRule::Oldest:
      order = CompareTimes(list.FactsAt(b).modified, list.FactsAt(a).modified);
      break;
    case KeepRule::ShortestPath:
    case KeepRule::LongestPath: {
      const size_t length_a = list.PathLength(a);
      const size_t length_b = list.PathLength(b);
      if (length_a != length_b) {
        const bool shorter = length_a < length_b;
        order = shorter == (rule == KeepRule::ShortestPath) ? 1 : -1;
      }
      break;
    }
  }
  return order != 0 ? order > 0 : a < b;
}

// The rows the rule chooses among, one set for each group (or, for First, each run).
std::vector<std::vector<int>> KeepSets(const ResultList& list, KeepRule rule) {
  std::vector<std::vector<int>> sets;
  if (rule == KeepRule::First) {
    bool remembering = false;
    uint32_t group = 0;
    for (int row = 0; row < list.RowCount(); ++row) {
      const DupState state = list.DupStateAt(row);
      if (state.kind != DupKind::Grouped) continue;
      if (!remembering || state.group != group) {
        remembering = true;
        group = state.group;
        sets.emplace_back();
      }
      sets.back().push_back(row);
    }
    return sets;
  }
  std::unordered_map<uint32_t, size_t> set_of_group;
  for (int row = 0; row < list.RowCount(); ++row) {
    const DupState state = list.DupStateAt(row);
    if (state.kind != DupKind::Grouped) continue;
    auto [it, added] = set_of_group.try_emplace(state.group, sets.size());
    if (added) sets.emplace_back();
    sets[it->second].push_back(row);
  }
  return sets;
}

// Decides one set: its protected rows stay if it has any, else the rule's choice does.
void SettleSet(const ResultList& list, KeepRule rule, const std::vector<int>& members,
               KeepPlan& plan) {
  int best = members.front();
  int best_protected = -1;
  for (int row : members) {
    if (Prefers(list, rule, row, best)) best = row;
    if (plan.rows[row].is_protected &&
        (best_protected < 0 || Prefers(list, rule, row, best_protected))) {
      best_protected = row;
    }
  }
  // When the rule's pick is protected it is also the pick among the protected rows.
  const int compare = best_protected < 0 ? best : best_protected;
  for (int row : members) {
    KeepEntry& entry = plan.rows[row];
    const bool stays = best_protected < 0 ? row == best : entry.is_protected;
    if (stays) {
      entry.role = KeepRole::Kept;
      ++plan.kept;
    } else {
      entry.role = KeepRole::Removable;
      entry.compare_row = compare;
      entry.compare_id = plan.rows[compare].id;
      ++plan.removable;
    }
  }
}

// From this many files to look at on, FreedBytes shares them with a second thread.
constexpr size_t kSplitChecks = 4096;

// The inode's link count when `path` still holds the listed file; nothing otherwise.
std::optional<uint64_t> LinkCountOfListed(FolderCache& sources, std::string_view path,
                                          const FileFacts& listed) {
  FolderCache::Place place;
  if (!sources.Locate(path, place).ok()) return std::nullopt;
  EntryFacts now;
  if (StatEntry(place.Fd(), place.name.c_str(), now) != 0 || !now.regular) return std::nullopt;
  if (!SameFile(listed, now.facts)) return std::nullopt;
  return now.links;
}

}  // namespace

const std::vector<KeepRule>& AllKeepRules() {
  static const std::vector<KeepRule> rules = kRules.All();
  return rules;
}

std::string_view KeepRuleCaption(KeepRule rule) {
  return kRules.Caption(rule);
}

std::string_view KeepRuleName(KeepRule rule) {
  return kRules.Name(rule);
}

std::optional<KeepRule> KeepRuleFromCaption(std::string_view caption) {
  return kRules.FromCaption(caption);
}

std::optional<KeepRule> KeepRuleFromName(std::string_view name) {
  return kRules.FromName(name);
}

bool KeepPlan::IsRemovable(int row) const {
  return row >= 0 && row < static_cast<int>(rows.size()) && rows[row].role == KeepRole::Removable;
}

std::vector<int> KeepPlan::RemovableRows() const {
  std::vector<int> out;
  for (int row = 0; row < static_cast<int>(rows.size()); ++row)
    if (rows[row].role == KeepRole::Removable) out.push_back(row);
  return out;
}

KeepPlan PlanKeep(const ResultList& list, KeepRule rule, const ProtectedFolders& protect) {
  KeepPlan plan;
  plan.rule = rule;
  plan.rows.resize(static_cast<size_t>(list.RowCount()));
  for (int row = 0; row < list.RowCount(); ++row) {
    KeepEntry& entry = plan.rows[row];
    entry.id = list.IdAt(row);
    if (list.DupStateAt(row).kind == DupKind::Grouped) {
      entry.is_protected = protect.IsProtected(list.CellText(row, ColPath));
    }
  }
  for (const std::vector<int>& members : KeepSets(list, rule))
    SettleSet(list, rule, members, plan);
  return plan;
}

void TickByRule(ResultList& list, const KeepPlan& plan) {
  list.SetAllChecked(false);
  for (const KeepEntry& entry : plan.rows) {
    if (entry.role != KeepRole::Removable || entry.is_protected) continue;
    if (std::optional<int> row = list.RowOf(entry.id)) list.SetRowChecked(*row, true);
  }
}

uint64_t FreedBytes(const ResultList& list, const KeepPlan& plan) {
  // The rows to be removed, by file (device and inode) and then path: the names of one file
  // come together, and a path listed twice is counted once.
  struct Removal {
    uint64_t device;
    uint64_t inode;
    const FoundFile* file;
  };
  std::vector<Removal> removals;
  for (const KeepEntry& entry : plan.rows) {
    if (entry.role != KeepRole::Removable) continue;
    const std::optional<int> row = list.RowOf(entry.id);
    if (!row) continue;
    const FoundFile* file = list.FileAt(*row);
    const FileFacts facts = file->Facts();
    removals.push_back({facts.device, facts.inode, file});
  }
  std::sort(removals.begin(), removals.end(), [](const Removal& a, const Removal& b) {
    if (a.device != b.device) return a.device < b.device;
    if (a.inode != b.inode) return a.inode < b.inode;
    return PathLess(*a.file, *b.file);
  });
  // Each file whose names would all go is looked at once, in the order the find listed them
  // (which is where they lie in their batches) rather than by inode, which need not follow the
  // folders: the files of one folder come one after another, so each folder is opened once
  // and stays in the cache while its files are looked at.
  struct Check {
    const FoundFile* file;
    uint64_t names;  // its names among the removals
  };
  std::vector<Check> checks;
  for (size_t first = 0; first < removals.size();) {
    size_t end = first + 1;
    uint64_t names = 1;
    while (end < removals.size() && removals[end].device == removals[first].device &&
           removals[end].inode == removals[first].inode) {
      if (!SamePath(*removals[end].file, *removals[end - 1].file)) ++names;
      ++end;
    }
    checks.push_back({removals[first].file, names});
    first = end;
  }
  std::sort(checks.begin(), checks.end(), [](const Check& a, const Check& b) {
    return std::less<const FoundFile*>()(a.file, b.file);
  });
  FolderCache sources(list.SearchRoot());
  auto count = [&](size_t first, size_t end) {
    uint64_t freed = 0;
    for (size_t i = first; i < end; ++i) {
      const FoundFile& file = *checks[i].file;
      const std::optional<uint64_t> links = LinkCountOfListed(sources, file.Path(), file.Facts());
      if (links && checks[i].names >= *links) freed += file.Bytes();
    }
    return freed;
  };
  // Each look is a system call. Many are shared with a second thread, half each; as the files
  // come in the order they were found, a folder is rarely opened by both.
  static const bool several_cores = std::thread::hardware_concurrency() > 1;  // read from a file
  size_t here = checks.size();
  uint64_t there = 0;
  std::exception_ptr there_failed;
  std::thread other;
  if (checks.size() >= kSplitChecks && several_cores) {
    here = checks.size() / 2;
    try {
      other = std::thread([&] {
        try {
          there = count(here, checks.size());
        } catch (...) {
          there_failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      here = checks.size();  // no thread to be had: all of them here
    }
  }
  uint64_t freed = 0;
  try {
    freed = count(0, here);
  } catch (...) {
    if (other.joinable()) other.join();
    throw;
  }
  if (other.joinable()) other.join();
  if (there_failed) std::rethrow_exception(there_failed);
  return freed + there;
}

}  // namespace quelvane
