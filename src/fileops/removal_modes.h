#pragma once
// How the delete commands remove a file: for good (the default), into the desktop's trash
// (undoable), or, for the duplicates of a group only, by making the duplicate a hard link to the
// copy that stays or by sharing that copy's data blocks. The last two keep every name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvane {

enum class RemovalMode {
  Permanent,     // "永久删除"
  Trash,         // "移到回收站"
  HardLink,      // "硬链接替换": delete-duplicates only
  SharedBlocks,  // "共享数据块": delete-duplicates only
};

// Every mode, in the order the window's drop-down lists them.
const std::vector<RemovalMode>& AllRemovalModes();
std::string_view RemovalModeCaption(RemovalMode mode);
// The name kept in the choices file: "permanent", "trash", "link", "dedupe".
std::string_view RemovalModeName(RemovalMode mode);
std::optional<RemovalMode> RemovalModeFromCaption(std::string_view caption);
std::optional<RemovalMode> RemovalModeFromName(std::string_view name);
// True for the modes that keep every name, which only delete-duplicates offers.
bool KeepsNames(RemovalMode mode);

}  // namespace quelvane
