/*
 * Wires the two directory boxes of a group. Browse and open buttons are found by object name, and
 * each box gets an event filter that takes folder drops and, for the first box only, selects
 * everything on a double-click. The filter calls DroppedFolder on every drag enter, move and drop,
 * so a drag is refused as soon as it carries anything other than one existing folder. Each filter
 * is a QObject child of its box and goes away with it.
 */
#include "app/dir_box.h"

#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>

#include "app/byte_line_edit.h"
#include "fileops/folder_pickers.h"
#include "platform/file_url.h"
#include "platform/fs_ops.h"
#include "view/view.h"

namespace quelvane {
namespace {

const QString kUriList = QStringLiteral("text/uri-list");

using Browse = std::optional<std::string> (*)(View&, const std::string&);

// "浏览" asks for a folder, starting from what the box holds, and puts the chosen one in the box;
// "打开文件夹" opens what the box holds.
void ConnectBox(QWidget* group, const char* box_name, const char* browse_button,
                const char* open_button, View& view, Browse browse) {
  auto* box = group->findChild<ByteLineEdit*>(QString::fromUtf8(box_name));
  // A group without the box wires nothing for it, its buttons included. A missing button skips
  // only its own connection.
  if (box == nullptr) return;
  if (auto* b = group->findChild<QPushButton*>(QString::fromUtf8(browse_button))) {
    // The box is the connection's context. view is captured by reference and must outlive the box.
    QObject::connect(b, &QPushButton::clicked, box, [box, &view, browse] {
      // When browse returns nothing, the box is left unchanged.
      if (std::optional<std::string> chosen = browse(view, box->Bytes())) box->SetBytes(*chosen);
    });
  }
  if (auto* b = group->findChild<QPushButton*>(QString::fromUtf8(open_button))) {
    QObject::connect(b, &QPushButton::clicked, box,
                     [box, &view] { OpenDirFolder(view, box->Bytes()); });
  }
}

}  // namespace

void ConnectDirBoxes(QWidget* group, View& view) {
  ConnectBox(group, "编辑框1", "超级按钮3", "超级按钮8", view, BrowseSearchDir);
  ConnectBox(group, "编辑框2", "超级按钮4", "超级按钮9", view, BrowseTargetDir);
  for (const char* name : {"编辑框1", "编辑框2"}) {
    if (auto* box = group->findChild<ByteLineEdit*>(QString::fromUtf8(name))) {
      box->setAcceptDrops(true);
      // The comparison is by content, so only 编辑框1 selects its whole text on a double-click.
      box->installEventFilter(new DirBoxEvents(box, name == std::string("编辑框1")));
    }
  }
}

std::optional<std::string> DroppedFolder(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasFormat(kUriList)) return std::nullopt;
  const QByteArray raw = mime->data(kUriList);
  const std::vector<std::string> urls =
      UriListEntries(std::string_view(raw.constData(), static_cast<size_t>(raw.size())));
  // Zero URLs or several URLs are refused, as when two folders are dragged together.
  if (urls.size() != 1) return std::nullopt;
  std::optional<std::string> path = PathOfFileUrl(urls.front());
  if (!path || !IsDirectory(*path)) return std::nullopt;
  return path;
}

DirBoxEvents::DirBoxEvents(ByteLineEdit* box, bool select_all_on_double_click)
    : QObject(box), m_box(box), m_select_all(select_all_on_double_click) {}

bool DirBoxEvents::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_box) return false;
  switch (event->type()) {
    case QEvent::MouseButtonDblClick:
      if (!m_select_all) return false;
      m_box->selectAll();
      return true;  // not the box's own word selection
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // A drag without a URI list, such as plain text, falls through to the line edit's own
      // handling.
      if (!drop->mimeData()->hasFormat(kUriList)) return false;
      const std::optional<std::string> folder = DroppedFolder(drop->mimeData());
      // Taken as a copy whatever the source proposes: after a move the source may remove its
      // item, and the folder must stay where it is.
      if (!folder || !(drop->possibleActions() & Qt::CopyAction)) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // Enter and move only accept the drag; the box's text changes on the drop alone.
      if (event->type() == QEvent::Drop) {
        m_box->SetBytes(*folder);
        m_box->setFocus(Qt::OtherFocusReason);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace quelvane
