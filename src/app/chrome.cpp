/*
 * Builds the chrome of the program's frameless windows from SVG pictures and transparent labels,
 * places a window on its screen before it is shown, and moves a window while it is dragged.
 * PictureBox and CaptionLabel emit Pressed on a left press, and Released only when the left button
 * comes up inside them, so a press that slides off them does not count. BuildTitleBar lays the
 * icon, white caption, minimise and close pictures on a 48 px high bar picture and wires only
 * minimise. WindowDragger filters the mouse events of every surface it watches.
 */
#include "app/chrome.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QWindow>
#include <algorithm>

#include "app/app_text.h"
#include "app/pictures.h"

namespace quelvane {

PictureBox::PictureBox(const QString& name, const QString& picture, QWidget* parent)
    : QWidget(parent) {
  LoadPictures();
  setObjectName(name);
  SetPicture(picture);
}

void PictureBox::SetPicture(const QString& picture) {
  LoadPictures();
  // Made on the first call as a child of the box, so it goes with the box; later calls load the
  // new picture into the same renderer.
  if (!m_renderer) m_renderer = new QSvgRenderer(this);
  m_renderer->load(picture);
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A picture that failed to load leaves the box undrawn; a valid one is scaled to fill the whole
  // box.
  if (m_renderer && m_renderer->isValid()) m_renderer->render(&painter, QRectF(rect()));
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit Pressed();
  event->accept();  // its release must come back here, not start a drag behind it
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit Released();
}

CaptionLabel::CaptionLabel(const QString& name, const QString& text, const QRect& place,
                           QWidget* parent, int pixel_size)
    : QLabel(text, parent) {
  setObjectName(name);
  setFont(UiFont(pixel_size));
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QRect geometry = place;
  // The 2 px is a margin: a caption 150 px wide in a 149 px place makes the label 152 px wide,
  // while a shorter caption keeps the given width.
  const int needed = QFontMetrics(font()).horizontalAdvance(text) + 2;
  if (needed > geometry.width()) geometry.setWidth(needed);
  setGeometry(geometry);
}

void CaptionLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit Pressed();
  event->accept();
}

void CaptionLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit Released();
}

void PlaceBeforeShowing(QWidget* window) {
  // The parent counts only while its top-level window is visible; otherwise the window is centred
  // on the primary screen's work area.
  QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
  if (parent && !parent->isVisible()) parent = nullptr;
  QScreen* screen = parent ? parent->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  // With no screen at all the window keeps whatever position it has.
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  QRect place(QPoint(0, 0), window->frameGeometry().size());
  place.moveCenter(parent ? parent->frameGeometry().center() : area.center());
  // A parent near the screen's edge must not push the window's title bar out of reach.
  place.moveLeft(std::clamp(place.left(), area.left(),
                            std::max(area.left(), area.x() + area.width() - place.width())));
  place.moveTop(std::clamp(place.top(), area.top(),
                           std::max(area.top(), area.y() + area.height() - place.height())));
  window->move(place.topLeft());
}

void DressWindow(QWidget* window, const QString& name, const QString& title, const QSize& size,
                 const QColor& background) {
  // Loaded first, so the ":/pictures/" icon path below can be found.
  LoadPictures();
  window->setObjectName(name);
  window->setWindowTitle(title);
  window->setWindowIcon(QIcon(QStringLiteral(":/pictures/logo.svg")));
  window->setFixedSize(size);
  window->setFont(UiFont());
  QPalette colours = window->palette();
  colours.setColor(QPalette::Window, background);
  window->setPalette(colours);
  // Without this the palette's Window colour is not painted behind the children.
  window->setAutoFillBackground(true);
}

TitleBar BuildTitleBar(QWidget* window, const QString& icon, const QRect& icon_place,
                       const QString& title_name, const QString& title) {
  auto* bar = new PictureBox(QStringLiteral("图片框1"),
                             QStringLiteral(":/pictures/settings_title.svg"), window);
  bar->setGeometry(0, 0, window->width(), 48);
  auto* picture = Placed(new PictureBox(QStringLiteral("图片框4"), icon, bar),
                         QStringLiteral("图片框4"), icon_place);
  auto* caption = new CaptionLabel(title_name, title, QRect(52, 4, 149, 40), bar, 16);
  QPalette white = caption->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  caption->setPalette(white);
  auto* minimise = Placed(
      new PictureBox(QStringLiteral("图片框3"), QStringLiteral(":/pictures/minimise.svg"), bar),
      QStringLiteral("图片框3"), QRect(461, 8, 20, 14));
  auto* close =
      Placed(new PictureBox(QStringLiteral("图片框2"), QStringLiteral(":/pictures/close.svg"), bar),
             QStringLiteral("图片框2"), QRect(496, 6, 20, 20));
  minimise->setToolTip(QStringLiteral("最小化"));
  close->setToolTip(QStringLiteral("关闭"));
  minimise->setCursor(Qt::PointingHandCursor);
  close->setCursor(Qt::PointingHandCursor);
  // Minimising waits for a release over the picture, not the press.
  QObject::connect(minimise, &PictureBox::Released, window, &QWidget::showMinimized);
  return TitleBar{bar, picture, caption, close};
}

WindowDragger::WindowDragger(QWidget* window) : QObject(window), m_window(window) {
  Watch(window);
}

void WindowDragger::Watch(QWidget* surface) {
  surface->installEventFilter(this);
}

bool WindowDragger::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      // Taken here, so that a press passed on to a watched parent does not start twice.
      QWindow* handle = m_window->windowHandle();
      // A system move takes over the whole drag, so the press is consumed and no following is
      // needed.
      if (handle && handle->startSystemMove()) return true;
      // The platform cannot move it for us (offscreen, some Wayland compositors).
      m_following = true;
      // A press at global 500,300 on a window at 400,250 keeps 100,50; a move to 520,310 then puts
      // the window at 420,260.
      m_grab = mouse->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
      return true;
    }
    case QEvent::MouseMove:
      if (m_following) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A release missed by this filter leaves the button up, which ends the following here.
        if (!(mouse->buttons() & Qt::LeftButton)) {
          m_following = false;
          break;
        }
        m_window->move(mouse->globalPosition().toPoint() - m_grab);
      }
      break;
    case QEvent::MouseButtonRelease:
      m_following = false;
      break;
    default:
      break;
  }
  (void)watched;
  // Every other event, and every move or release, still goes on to the watched widget.
  return false;
}

}  // namespace quelvane
