#pragma once
// Helpers the window tests share: answering message boxes as a user would, and waiting for a
// find to end while the event loop runs.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace quelvane::testing {

// Watches for modal message boxes and answers each with the button of the given text, keeping
// caption and text of every box it saw.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(QString button = QStringLiteral("确定")) : m_button(std::move(button)) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start();
  }
  QStringList texts;
  QStringList captions;
  QList<QMessageBox::Icon> icons;
  QList<QWidget*> parents;  // the window each box belonged to

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    texts << box->text();
    captions << box->windowTitle();
    icons << box->icon();
    parents << box->parentWidget();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == m_button) {
        b->click();
        return;
      }
    }
    box->reject();
  }
  QString m_button;
  QTimer m_timer;
};

}  // namespace quelvane::testing
