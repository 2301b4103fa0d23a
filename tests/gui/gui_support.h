#pragma once
// Helpers the window tests share: answering message boxes as a user would, and taking the
// URLs the window hands to the desktop.
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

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
  QList<int> button_counts;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    texts << box->text();
    captions << box->windowTitle();
    icons << box->icon();
    parents << box->parentWidget();
    button_counts << static_cast<int>(box->buttons().size());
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

// A double-click as the window system delivers it: press, release, double-click, release.
// (QTest::mouseDClick sends the double-click event alone.)
inline void DoubleClick(QWidget* widget, QPoint at) {
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// Takes the desktop's file: URLs while it lives, so a test opens no real viewer or file
// manager, and keeps each URL as its encoded bytes.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Record"); }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QList<QByteArray> urls;

 public slots:
  void Record(const QUrl& url) { urls << url.toEncoded(); }
};

}  // namespace quelvane::testing
