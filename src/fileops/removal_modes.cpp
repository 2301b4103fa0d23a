/*
 * Maps each removal mode to its shown caption and its stored name through one table, so lookups in
 * both directions and the drop-down's order all come from the same four entries.
 */
#include "fileops/removal_modes.h"

#include "fileops/named_choices.h"

namespace quelvane {
namespace {

constexpr NamedChoice<RemovalMode> kModeTexts[] = {
    {RemovalMode::Permanent, "永久删除", "permanent"},
    {RemovalMode::Trash, "移到回收站", "trash"},
    {RemovalMode::HardLink, "硬链接替换", "link"},
    {RemovalMode::SharedBlocks, "共享数据块", "dedupe"},
};
constexpr NamedChoices<RemovalMode> kModes{kModeTexts};

}  // namespace

const std::vector<RemovalMode>& AllRemovalModes() {
  // Built on the first call from the table's order and kept for the program's life, so callers may
  // hold the reference.
  static const std::vector<RemovalMode> modes = kModes.All();
  return modes;
}

std::string_view RemovalModeCaption(RemovalMode mode) {
  return kModes.Caption(mode);
}

std::string_view RemovalModeName(RemovalMode mode) {
  return kModes.Name(mode);
}

std::optional<RemovalMode> RemovalModeFromCaption(std::string_view caption) {
  return kModes.FromCaption(caption);
}

std::optional<RemovalMode> RemovalModeFromName(std::string_view name) {
  return kModes.FromName(name);
}

// Only the two modes that make a duplicate one with the copy that stays.
bool KeepsNames(RemovalMode mode) {
  return mode == RemovalMode::HardLink || mode == RemovalMode::SharedBlocks;
}

}  // namespace quelvane
