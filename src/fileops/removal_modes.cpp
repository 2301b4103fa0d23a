#include "fileops/removal_modes.h"

namespace quelvane {
namespace {

struct ModeTexts {
  RemovalMode mode;
  std::string_view caption;
  std::string_view name;
};

constexpr ModeTexts kModes[] = {
    {RemovalMode::Permanent, "永久删除", "permanent"},
    {RemovalMode::Trash, "移到回收站", "trash"},
    {RemovalMode::HardLink, "硬链接替换", "link"},
    {RemovalMode::SharedBlocks, "共享数据块", "dedupe"},
};

const ModeTexts& TextsOf(RemovalMode mode) {
  for (const ModeTexts& texts : kModes) {
    if (texts.mode == mode) return texts;
  }
  return kModes[0];
}

}  // namespace

const std::vector<RemovalMode>& AllRemovalModes() {
  static const std::vector<RemovalMode> modes = [] {
    std::vector<RemovalMode> all;
    for (const ModeTexts& texts : kModes)
      all.push_back(texts.mode);
    return all;
  }();
  return modes;
}

std::string_view RemovalModeCaption(RemovalMode mode) {
  return TextsOf(mode).caption;
}

std::string_view RemovalModeName(RemovalMode mode) {
  return TextsOf(mode).name;
}

std::optional<RemovalMode> RemovalModeFromCaption(std::string_view caption) {
  for (const ModeTexts& texts : kModes) {
    if (texts.caption == caption) return texts.mode;
  }
  return std::nullopt;
}

std::optional<RemovalMode> RemovalModeFromName(std::string_view name) {
  for (const ModeTexts& texts : kModes) {
    if (texts.name == name) return texts.mode;
  }
  return std::nullopt;
}

bool KeepsNames(RemovalMode mode) {
  return mode == RemovalMode::HardLink || mode == RemovalMode::SharedBlocks;
}

}  // namespace quelvane
