#pragma once
// Helpers the window tests share: answering message boxes as a user would, and taking the
// URLs the window hands to the desktop.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/desktop_services.h"

namespace quelvane::testing {

// The child of `root` of that object name (the controls' names in the window).
template <typename W = QWidget>
W* Child(QWidget* root, const char* name) {
  return root->findChild<W*>(QString::fromUtf8(name));
}

// The position of a control in the window's coordinates.
inline QRect InWindow(QWidget* window, QWidget* w) {
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// A text as a person reads it: without the word joiners that keep numbers on one line with
// their units.
inline QString WithoutJoiners(QString text) {
  return text.remove(QChar(0x2060));
}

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
    texts << WithoutJoiners(box->text());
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

// Stands in for the desktop's opener while it lives: an `xdg-open` of its own, first on PATH,
// that keeps every URL it is given and ends with the given status, so a test opens no real
// viewer or file manager. urls() waits until every opener the window started has ended, then
// gives the URLs as their encoded bytes.
class UrlRecorder {
 public:
  explicit UrlRecorder(int status = 0) : m_old_path(qgetenv("PATH")) {
    const QString opener = m_dir.filePath(QStringLiteral("xdg-open"));
    QFile script(opener);
    if (script.open(QIODevice::WriteOnly)) {
      script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(Record()) +
                   "'\nexit " + QByteArray::number(status) + "\n");
      script.close();
      script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    }
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_old_path);
  }
  ~UrlRecorder() { qputenv("PATH", m_old_path); }
  UrlRecorder(const UrlRecorder&) = delete;
  UrlRecorder& operator=(const UrlRecorder&) = delete;

  QList<QByteArray> urls() const {
    QDeadlineTimer deadline(10000);
    while (RunningOpeners() > 0 && !deadline.hasExpired())
      QTest::qWait(5);
    QFile record(Record());
    if (!record.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = record.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
  }

 private:
  QString Record() const { return m_dir.filePath(QStringLiteral("opened")); }
  QTemporaryDir m_dir;
  QByteArray m_old_path;
};

}  // namespace quelvane::testing
