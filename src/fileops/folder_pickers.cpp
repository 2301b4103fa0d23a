#include "fileops/folder_pickers.h"

#include "platform/fs_ops.h"

namespace quelvane {
namespace {

void BrowseInto(View& view, const std::string& box, const std::string& title) {
  const std::string current = view.EditText(box);
  const std::string start = !current.empty() && IsDirectory(current) ? current : std::string();
  std::optional<std::string> chosen = view.PickFolder(title, start);
  if (!chosen || chosen->empty()) return;
  view.SetEditText(box, *chosen);
}

void OpenBoxFolder(View& view, const std::string& box) {
  const std::string folder = view.EditText(box);
  if (!folder.empty()) view.OpenPath(folder);
}

}  // namespace

void BrowseSearchDir(View& view) {
  BrowseInto(view, kSearchDirEdit, kSearchDirPickerTitle);
}

void BrowseTargetDir(View& view) {
  BrowseInto(view, kTargetDirEdit, kTargetDirPickerTitle);
}

void OpenSearchDir(View& view) {
  OpenBoxFolder(view, kSearchDirEdit);
}

void OpenTargetDir(View& view) {
  OpenBoxFolder(view, kTargetDirEdit);
}

}  // namespace quelvane
