#pragma once
// Pieces of the frameless windows' own chrome: picture boxes drawn from SVG resources,
// transparent caption labels, and the surfaces that move a window when dragged.

#include <QLabel>
#include <QPoint>
#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace quelvane {

// Makes the pictures of the resources (":/pictures/...") available; cheap after the first call.
void LoadPictures();

// A picture from the resources (":/pictures/name.svg"), scaled to the box. Reports a left
// press and a left release over itself.
class PictureBox : public QWidget {
  Q_OBJECT
 public:
  PictureBox(const QString& name, const QString& picture, QWidget* parent);
  void SetPicture(const QString& picture);

 signals:
  void Pressed();
  void Released();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QSvgRenderer* m_renderer = nullptr;
};

// A label without a background of its own, in the UI font. When its caption does not fit its
// width it keeps x, y and height and grows as wide as the caption needs.
class CaptionLabel : public QLabel {
  Q_OBJECT
 public:
  CaptionLabel(const QString& name, const QString& text, const QRect& place, QWidget* parent,
               int pixel_size = 12);

 signals:
  void Pressed();
  void Released();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Moves a top-level window while the left button is held on any surface it watches: through
// the window system where it can (QWindow::startSystemMove), else by following the mouse.
class WindowDragger : public QObject {
  Q_OBJECT
 public:
  explicit WindowDragger(QWidget* window);
  void Watch(QWidget* surface);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_window;
  bool m_following = false;
  QPoint m_grab;  // the press position relative to the window's top-left corner
};

// Gives a top-level window its place before it is shown: centred over the window of its parent,
// or on the primary screen's work area when it has none, and kept within that screen's work
// area. A frameless window shown without a place of its own gets one during the show (Qt
// centres a dialog, the window manager places a window); under a window manager Qt may then
// keep the origin 0,0 for it while it stands elsewhere, and each drop-down list and the first
// drag, which go by that origin, land as far off as the window stands from the corner.
void PlaceBeforeShowing(QWidget* window);

// The common dress of the program's own windows: name, title, icon, fixed size, UI font and a
// plain background.
void DressWindow(QWidget* window, const QString& name, const QString& title, const QSize& size,
                 const QColor& background);

// The title bar of the program's secondary windows: the banded picture `图片框1`, an icon
// `图片框4`, the title in white, and the minimise (`图片框3`, wired here) and close (`图片框2`,
// wired by the caller) pictures.
struct TitleBar {
  PictureBox* bar;
  PictureBox* icon;
  CaptionLabel* title;
  PictureBox* close;
};
TitleBar BuildTitleBar(QWidget* window, const QString& icon, const QRect& icon_place,
                       const QString& title_name, const QString& title);

// Places a widget and gives it its control name.
template <typename W>
W* Placed(W* widget, const QString& name, const QRect& place) {
  widget->setObjectName(name);
  widget->setGeometry(place);
  return widget;
}

}  // namespace quelvane
