#pragma once

#include <QObject>
#include <optional>
#include <string>

class QMimeData;
class QWidget;

namespace quelvane {

class ByteLineEdit;
class View;

// Wires the directory group: the "浏览" buttons (超级按钮3, 超级按钮4) and the "打开文件夹"
// buttons (超级按钮8, 超级按钮9) run their commands, both boxes take a folder dropped from a
// file manager, and a double-click in 编辑框1 selects its whole text.
void ConnectDirBoxes(QWidget* group, View& view);

// The folder a drag carries: its text/uri-list bytes, percent-decoded by hand so that any name
// comes through exactly. Nothing unless the drag holds exactly one file: URL naming an existing
// folder.
std::optional<std::string> DroppedFolder(const QMimeData* mime);

// A directory box's events: drops of file-manager items (a single folder is taken, anything
// else refused; dragged text keeps the box's own handling), and, when asked for, a double-click
// that selects the whole text instead of one word.
class DirBoxEvents : public QObject {
 public:
  DirBoxEvents(ByteLineEdit* box, bool select_all_on_double_click);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ByteLineEdit* m_box;
  bool m_select_all;
};

}  // namespace quelvane
