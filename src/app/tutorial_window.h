#pragma once
// A short usage guide: what the settings do, how duplicates are found and what each command
// does. A modeless top-level window with the same own title bar as the settings window.

#include <QWidget>

namespace quelvane {

class TutorialWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TutorialWindow(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quelvane
