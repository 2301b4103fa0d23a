/*
 * Lays out panes left to right as child QLabels, each pane holding a label, a requested width and
 * a style. Each add, remove, resize or widget resize runs Relayout, which places the labels and
 * emits PanesMoved so an overlay such as a progress bar can follow. Painting draws the background,
 * a top line and a box around each Border pane.
 */
#include "app/status_bar.h"

#include <QLabel>
#include <QPainter>

#include "app/app_text.h"

namespace quelvane {

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground, false);
  setFont(UiFont());
}

void StatusBar::RemoveAll() {
  // The labels are children of this widget; deleting them removes them from the bar at once,
  // before the vector is cleared.
  for (Pane& pane : m_panes)
    delete pane.label;
  m_panes.clear();
  Relayout();
}

void StatusBar::Add(const std::string& text, int width, PaneStyle style) {
  auto* label = new QLabel(ShowText(text), this);
  label->setFont(font());
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setObjectName(QStringLiteral("状态条1_%1").arg(m_panes.size()));
  label->show();
  m_panes.push_back(Pane{label, width, style});
  Relayout();
}

void StatusBar::Remove(int index) {
  if (index < 0 || index >= Count()) return;
  delete m_panes[static_cast<size_t>(index)].label;
  m_panes.erase(m_panes.begin() + index);
  Relayout();
}

void StatusBar::SetWidth(int index, int width) {
  if (index < 0 || index >= Count()) return;
  m_panes[static_cast<size_t>(index)].width = width;
  Relayout();
}

void StatusBar::SetText(int index, const std::string& text) {
  if (index < 0 || index >= Count()) return;
  // A text change keeps each pane's geometry, so no relayout is needed.
  m_panes[static_cast<size_t>(index)].label->setText(ShowText(text));
}

QString StatusBar::Text(int index) const {
  if (index < 0 || index >= Count()) return {};
  return m_panes[static_cast<size_t>(index)].label->text();
}

QRect StatusBar::PaneRect(int index) const {
  if (index < 0 || index >= Count()) return {};
  // Widened by the 2-pixel inset Relayout took from each side, giving back the pane's whole slot.
  return m_panes[static_cast<size_t>(index)].label->geometry().adjusted(-2, 0, 2, 0);
}

void StatusBar::Relayout() {
  int x = 0;
  for (Pane& pane : m_panes) {
    // kPaneToEnd, or a pane that would cross the right edge, takes whatever is left: in a
    // 300-pixel bar, panes asking 120, 100 and 150 get 120, 100 and 80.
    const int w = pane.width == kPaneToEnd || x + pane.width > width() ? width() - x : pane.width;
    // A little room inside each pane, so its text never touches the edge.
    pane.label->setGeometry(x + 2, 0, std::max(0, w - 4), height());
    x += std::max(0, w);
  }
  update();
  emit PanesMoved();
}

void StatusBar::resizeEvent(QResizeEvent*) {
  Relayout();
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(246, 246, 246));
  painter.setPen(QColor(200, 200, 200));
  // The top line separates the bar from what lies above it; the pane boxes below are drawn with
  // the same grey pen.
  painter.drawLine(0, 0, width(), 0);
  for (const Pane& pane : m_panes) {
    if (pane.style != PaneStyle::Border) continue;
    painter.drawRect(pane.label->geometry().adjusted(-2, 1, 1, -2));
  }
}

}  // namespace quelvane
