// Showing a file in the file manager, against a fake org.freedesktop.FileManager1 that the test
// registers on its own session bus (ctest runs it under dbus-run-session).
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusPendingCallWatcher>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include "app/app_text.h"
#include "app/desktop_services.h"
#include "app/main_window.h"
#include "gui_support.h"
#include "platform/file_url.h"
#include "support/fixture.h"

using namespace quelvane;
using namespace quelvane::testing;

namespace {

// The well-known bus name and object path the fake serves; `Serve` registers both and
// `initTestCase` checks the same name on the shared bus.
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

}  // namespace

// Records each ShowItems call; answers with an error when told to.
class FakeFileManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  // One entry per `ShowItems` call, holding the URIs it was given; `startup_ids` grows alongside
  // it, entry for entry.
  QList<QStringList> shown;
  QStringList startup_ids;
  // When set, each call is still recorded, and then answered with a D-Bus error, so the caller
  // sees a failed call.
  bool fail = false;

 public slots:
  // Exported through `ExportAllSlots`. It records before it replies, so a test can count calls
  // that fail as well as calls that succeed.
  void ShowItems(const QStringList& uris, const QString& startup_id) {
    shown << uris;
    startup_ids << startup_id;
    if (fail) sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show it"));
  }
};

class DesktopServicesTest : public QObject {
  Q_OBJECT
 private:
  TempDir m_dir;
  QTemporaryDir m_cwd;  // the window keeps its settings file in the current folder
  QString m_old_cwd;
  std::string m_file;
  FakeFileManager m_fake;
  // Starts unconnected and is replaced in `initTestCase` by a separate connection named
  // "fake-file-manager", so the fake serves from a connection other than
  // `QDBusConnection::sessionBus()`.
  QDBusConnection m_fake_bus{QString()};

  // Registers the object before the name, and drops them in the reverse order. It then waits until
  // the session bus itself reports the name as `on`, since the change is made over the other
  // connection.
  void Serve(bool on) {
    if (on) {
      QVERIFY(m_fake_bus.registerObject(kPath, &m_fake, QDBusConnection::ExportAllSlots));
      QVERIFY(m_fake_bus.registerService(kService));
    } else {
      m_fake_bus.unregisterService(kService);
      m_fake_bus.unregisterObject(kPath);
    }
    QTRY_COMPARE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(),
                 on);
  }
  // Waits until every reveal has had its answer, so what it did afterwards is done.
  static void WaitForAnswers() {
    // Every pending reveal has a `QDBusPendingCallWatcher` child on the application object; once
    // none is left, every answer has been handled.
    QTRY_VERIFY(QCoreApplication::instance()->findChildren<QDBusPendingCallWatcher*>().isEmpty());
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.ok());
    QVERIFY(m_cwd.isValid());
    m_old_cwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
    // The name holds a space, a percent sign and non-ASCII bytes, so the URI encoding is exercised
    // on each kind.
    m_file = m_dir / "我的 文件/\xb2\xe2\xca\xd4 100%.txt";
    WriteFile(m_file, "x");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) QSKIP("no session bus: run under dbus-run-session");
    // Never a real file manager: the bus must be a private one without it.
    QDBusConnectionInterface* names = bus.interface();
    // Skips if a real file manager either owns the name or could be started for it, so only the
    // fake can answer.
    if (names->isServiceRegistered(kService).value() ||
        names->activatableServiceNames().value().contains(kService))
      QSKIP("a file manager serves this bus: run under dbus-run-session");
    m_fake_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                               QStringLiteral("fake-file-manager"));
    QVERIFY(m_fake_bus.isConnected());
  }
  void cleanupTestCase() { QDir::setCurrent(m_old_cwd); }
  void init() {
    m_fake.shown.clear();
    m_fake.startup_ids.clear();
    // Each test starts with no recorded calls and a fake that answers normally.
    m_fake.fail = false;
  }

  void RevealAsksTheFileManagerWithTheEncodedUri() {
    Serve(true);
    UrlRecorder urls;
    QVERIFY(RevealOnDesktop(m_file));
    QTRY_COMPARE(m_fake.shown.size(), 1);
    QCOMPARE(m_fake.shown.front(), QStringList{QString::fromLatin1(FileUrlOf(m_file))});
    // Each byte of the path is percent-encoded, with the space as %20 and the percent sign as %25.
    QCOMPARE(m_fake.shown.front().front(), Utf8Url("file://" + m_dir.path() +
                                                   "/%E6%88%91%E7%9A%84%20%E6%96%87%E4%BB%B6/"
                                                   "%B2%E2%CA%D4%20100%25.txt"));
    // One call was made, and it carried an empty startup id.
    QCOMPARE(m_fake.startup_ids, QStringList{QString()});
    WaitForAnswers();
    // The file manager answered, so no fallback URL was opened.
    QVERIFY(urls.urls().isEmpty());
    Serve(false);
  }

  void WithoutTheFileManagerTheFolderOpens_data() {
    QTest::addColumn<bool>("serve");  // the service is there but fails the call
    QTest::newRow("no service") << false;
    QTest::newRow("call fails") << true;
  }
  void WithoutTheFileManagerTheFolderOpens() {
    QFETCH(bool, serve);
    if (serve) Serve(true);
    // In the "no service" row nothing is registered, so the call goes unanswered by the fake and
    // `shown` stays empty.
    m_fake.fail = true;
    UrlRecorder urls;
    QVERIFY(RevealOnDesktop(m_file));
    WaitForAnswers();
    QCOMPARE(m_fake.shown.size(), serve ? 1 : 0);
    // The fallback opens the file's folder, not the file itself.
    QCOMPARE(urls.urls(),
             QList<QByteArray>{QByteArray::fromStdString(FileUrlOf(m_dir / "我的 文件"))});
    if (serve) Serve(false);
  }

  // When the desktop cannot open a path (its opener fails, or there is none), a box says so
  // with the path, in place of silence.
  void AFailedOpenSaysSo_data() {
    QTest::addColumn<bool>("opener");
    QTest::newRow("opener fails") << true;
    QTest::newRow("no opener") << false;
  }
  void AFailedOpenSaysSo() {
    QFETCH(bool, opener);
    MainWindow window;
    window.show();
    UrlRecorder urls(4);
    const QByteArray path = qgetenv("PATH");
    // Points `PATH` at the empty working folder, so no opener program can be found.
    if (!opener) qputenv("PATH", QFile::encodeName(m_cwd.path()));
    BoxAnswerer boxes;
    window.OpenPath(m_file);
    QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("无法打开：") + ShowText(m_file)});
    qputenv("PATH", path);
    QCOMPARE(urls.urls().size(), opener ? 1 : 0);
  }

  void MenuEntryRevealsTheRowsFile() {
    Serve(true);
    MainWindow window;
    window.show();
    window.move(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RowData row;
    row.cells[ColSeq] = "1";
    row.cells[ColName] = "\xb2\xe2\xca\xd4 100%.txt";
    row.cells[ColPath] = m_file;
    window.List().AppendRow(std::move(row));
    // Lets the appended row reach the table before `visualRect` is read.
    QCoreApplication::processEvents();
    QTableView* table = window.Table();
    const QPoint at = table->visualRect(table->model()->index(0, 2)).center();
    QTest::mousePress(table->viewport(), Qt::RightButton, {}, at);
    auto* menu = window.findChild<QMenu*>(QStringLiteral("编辑菜单"));
    QVERIFY(menu && menu->isVisible());
    auto* entry = window.findChild<QAction*>(QStringLiteral("打开所在文件夹"));
    // Clicks the centre of the "打开所在文件夹" entry, as a user would.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    QTRY_COMPARE(m_fake.shown, QList<QStringList>{{QString::fromLatin1(FileUrlOf(m_file))}});
    WaitForAnswers();
    window.close();
    Serve(false);
  }

 private:
  // Turns the expected URL from UTF-8 into a QString; after percent-encoding, its text is plain
  // ASCII.
  static QString Utf8Url(const std::string& text) { return QString::fromUtf8(text.c_str()); }
};

QTEST_MAIN(DesktopServicesTest)
#include "desktop_services_test.moc"
