#pragma once
// "保护目录": the folders whose files no command removes or moves. A list of folders with
// "添加…" and "移除"; "确定" keeps the list, "取消" or closing forgets the changes.
#include <QDialog>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace quelvane {

class ProtectedFoldersWindow : public QDialog {
  Q_OBJECT
 public:
  ProtectedFoldersWindow(std::vector<std::string> folders, QWidget* parent);
  // The folders as the list stands, in their exact bytes.
  const std::vector<std::string>& Folders() const { return m_folders; }
  // Adds a folder as "添加…" does after its dialog; a folder already listed is not added twice.
  void AddFolder(const std::string& folder);

 private:
  void ShowFolders();
  void AddChosen();
  void RemoveSelected();

  std::vector<std::string> m_folders;
  QListWidget* m_list = nullptr;
  QPushButton* m_remove = nullptr;
};

}  // namespace quelvane
