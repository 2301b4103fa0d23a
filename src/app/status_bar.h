#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "view/view.h"

class QLabel;

namespace quelvane {

// The status bar: panes of fixed widths from the left, the last of width kPaneToEnd reaching
// the right end. Commands add, remove, resize and write panes; a progress bar can be laid over
// one of them.
class StatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit StatusBar(QWidget* parent);

  void RemoveAll();
  void Add(const std::string& text, int width, PaneStyle style);
  void Remove(int index);
  void SetWidth(int index, int width);
  void SetText(int index, const std::string& text);

  int Count() const { return static_cast<int>(m_panes.size()); }
  QString Text(int index) const;
  // Where pane index lies, in this widget's coordinates; empty for no such pane.
  QRect PaneRect(int index) const;

 signals:
  void PanesMoved();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Pane {
    QLabel* label;
    int width;
    PaneStyle style;
  };
  void Relayout();

  std::vector<Pane> m_panes;
};

}  // namespace quelvane
