/*
 * Edits a copy of the protected-folder list held in m_folders and mirrors it into a QListWidget.
 * Every change to the vector is followed by ShowFolders, which rebuilds the widget from scratch,
 * so widget rows and vector indexes stay in step. The dialog itself writes nothing back: its owner
 * reads Folders() once exec returns with "确定".
 */
#include "app/protected_folders_window.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_text.h"
#include "app/desktop_services.h"
#include "app/message_box.h"

namespace quelvane {

ProtectedFoldersWindow::ProtectedFoldersWindow(std::vector<std::string> folders, QWidget* parent)
    : QDialog(parent), m_folders(std::move(folders)) {
  setObjectName(QStringLiteral("ProtectedFoldersWindow"));
  setWindowTitle(QStringLiteral("保护目录"));
  setFont(UiFont());
  setMinimumSize(460, 260);
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(QStringLiteral("这些文件夹中的文件不会被删除或移动（复制不受影响）。"), this);
  note->setWordWrap(true);
  layout->addWidget(note);
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("保护目录列表"));
  layout->addWidget(m_list, 1);
  auto* row = new QHBoxLayout();
  auto* add = new QPushButton(QStringLiteral("添加…"), this);
  add->setObjectName(QStringLiteral("添加保护目录"));
  m_remove = new QPushButton(QStringLiteral("移除"), this);
  m_remove->setObjectName(QStringLiteral("移除保护目录"));
  row->addWidget(add);
  row->addWidget(m_remove);
  row->addStretch(1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  row->addWidget(buttons);
  layout->addLayout(row);
  connect(add, &QPushButton::clicked, this, [this] { AddChosen(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  // Remove follows the selection; ShowFolders disables it again because clearing the widget drops
  // any selection.
  connect(m_list, &QListWidget::itemSelectionChanged, this,
          [this] { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  ShowFolders();
}

void ProtectedFoldersWindow::AddFolder(const std::string& folder) {
  // Empty names and exact byte-for-byte duplicates are dropped silently; the test is on bytes, so
  // "/a" and "/a/" are kept as two folders.
  if (folder.empty() || std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end())
    return;
  m_folders.push_back(folder);
  ShowFolders();
}

void ProtectedFoldersWindow::ShowFolders() {
  m_list->clear();
  for (const std::string& folder : m_folders)
    m_list->addItem(ShowText(folder));
  m_remove->setEnabled(false);
}

void ProtectedFoldersWindow::AddChosen() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, QStringLiteral("选择要保护的文件夹"));
  // An empty result means the folder dialog was cancelled, so nothing is added and no message is
  // shown.
  if (chosen.isEmpty()) return;
  // A name that is not UTF-8 does not survive the dialog: it is refused, not guessed at.
  if (std::optional<std::string> folder = ChosenFolderBytes(chosen)) {
    AddFolder(*folder);
  } else {
    ShowMessageBox(this, kMsgInfo, kUnusableFolderMessage, kDefaultCaption);
  }
}

void ProtectedFoldersWindow::RemoveSelected() {
  const int row = m_list->currentRow();
  // currentRow is -1 when no item is current; the upper bound keeps a widget row from indexing
  // past the vector.
  if (row < 0 || row >= static_cast<int>(m_folders.size())) return;
  // Erasing by row relies on the widget listing m_folders in order, which ShowFolders guarantees.
  m_folders.erase(m_folders.begin() + row);
  ShowFolders();
}

}  // namespace quelvane
