/*
 * Both folder pickers share one helper that opens the view's picker on the box's folder when it
 * exists, and turns a cancel or an empty answer into nothing.
 */
#include "fileops/folder_pickers.h"

#include "platform/fs_ops.h"

namespace quelvane {
namespace {

std::optional<std::string> PickStartingAt(View& view, const std::string& current,
                                          const std::string& title) {
  // Text in the box that is not an existing folder is not passed on; the picker gets an empty
  // start instead.
  const std::string start = !current.empty() && IsDirectory(current) ? current : std::string();
  std::optional<std::string> chosen = view.PickFolder(title, start);
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen;
}

}  // namespace

std::optional<std::string> BrowseSearchDir(View& view, const std::string& current) {
  return PickStartingAt(view, current, kSearchDirPickerTitle);
}

std::optional<std::string> BrowseTargetDir(View& view, const std::string& current) {
  return PickStartingAt(view, current, kTargetDirPickerTitle);
}

void OpenDirFolder(View& view, const std::string& folder) {
  if (!folder.empty()) view.OpenPath(folder);
}

}  // namespace quelvane
