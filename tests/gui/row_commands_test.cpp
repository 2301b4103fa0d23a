// The list's row menu "编辑菜单" and double-click in the real window: each entry reaches its
// command, the clipboard gets the command's text, a right press selects its row first.
#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <filesystem>

#include "app/main_window.h"
#include "gui_support.h"
#include "platform/file_url.h"
#include "support/fixture.h"

using namespace quelvane;
using namespace quelvane::testing;

namespace {

// A name whose bytes are not UTF-8 (GBK for "测试").
const std::string kOddName = "\xb2\xe2\xca\xd4.txt";

// Decodes raw bytes as UTF-8 the way the expected texts need it, so each invalid byte turns into
// U+FFFD and a valid path comes out unchanged.
QString Utf8(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

}  // namespace

// Every test slot gets a fresh MainWindow from init() and loses it in cleanup(). The temporary
// directory and working directory last for the whole run.
class RowCommandsTest : public QObject {
  Q_OBJECT
 private:
  // Holds the files the rows point at. AddRows rewrites them for each test, so a file deleted or
  // removed by one test is back for the next.
  TempDir m_dir;
  // Becomes the current directory in initTestCase, so anything the window writes by a relative
  // path lands here.
  QTemporaryDir m_cwd;
  // Saved so cleanupTestCase can put the previous working directory back.
  QString m_old_cwd;
  MainWindow* m_window = nullptr;

  // Three rows for real files; row 2's name is not UTF-8.
  void AddRows() {
    ResultList& list = m_window->List();
    list.SetSearchRoot(m_dir.path());
    const std::string names[] = {"a.txt", "我的 照片.jpg", kOddName};
    for (int i = 0; i < 3; ++i) {
      // Real files are needed because the open and delete commands and FactsOfPath act on the
      // disk, not on the row texts.
      WriteFile(m_dir / names[i], "content " + std::to_string(i));
      RowData row;
      row.cells[ColSeq] = std::to_string(i + 1);
      row.cells[ColName] = names[i];
      row.cells[ColPath] = m_dir / names[i];
      row.cells[ColSize] = "12.5 KB";
      row.cells[ColCreated] = "2019-09-01 10:00:00";
      row.cells[ColModified] = "2019-09-02 11:30:00";
      row.cells[ColDupState] = "无";
      row.cells[ColDigest] = "0123";
      // If FactsOfPath gives nothing, the row keeps default facts rather than failing.
      if (auto facts = FactsOfPath(m_dir / names[i])) row.facts = *facts;
      list.AppendRow(std::move(row));
    }
    // Lets the view take in the appended rows before tests ask for row rectangles.
    QCoreApplication::processEvents();
  }
  QTableView* Table() { return m_window->Table(); }
  // The centre of the row's cell in column 2, which serves as the press position for that row.
  QPoint RowPoint(int row) { return Table()->visualRect(Table()->model()->index(row, 2)).center(); }
  // A point 10 pixels above the viewport's bottom edge, which the tests treat as empty space below
  // the three rows.
  QPoint BelowRows() { return QPoint(200, Table()->viewport()->height() - 10); }
  // Found by object name. The entries are likewise found by object names equal to their texts.
  QMenu* Menu() { return m_window->findChild<QMenu*>(QStringLiteral("编辑菜单")); }
  QAction* Entry(const QString& text) { return m_window->findChild<QAction*>(text); }

  // Makes the row current and the only selected row, so a test starts from a known selection.
  void Select(int row) {
    Table()->selectionModel()->setCurrentIndex(
        Table()->model()->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Opens the menu with a right press and chooses the entry with a click, as a user does.
  void Choose(const QPoint& at, const QString& text) {
    // The press alone, with no release, must open the menu, which is checked at once.
    QTest::mousePress(Table()->viewport(), Qt::RightButton, {}, at);
    QMenu* menu = Menu();
    QVERIFY(menu && menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(Entry(text)).center());
    // QTRY waits because the menu closes through the event loop after the chosen action fires.
    QTRY_VERIFY(!menu->isVisible());
  }

 private slots:
  void initTestCase() {
    // No desktop session: a reveal must never reach a real file manager.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelvane-test-bus");
    QVERIFY(m_dir.ok());
    QVERIFY(m_cwd.isValid());
    m_old_cwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
  }
  void cleanupTestCase() { QDir::setCurrent(m_old_cwd); }
  void init() {
    m_window = new MainWindow;
    m_window->show();
    m_window->move(0, 0);
    // The window must be exposed before visualRect and mapToGlobal give positions that presses can
    // use.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    AddRows();
  }
  void cleanup() {
    m_window->close();
    delete m_window;
    m_window = nullptr;
  }

  void MenuHoldsItsEntriesInOrder() {
    QMenu* menu = Menu();
    QVERIFY(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
      texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, QStringList(
                        {"复制本行", "复制文件名", "复制路径", "删除文件", "-", "打开所在文件夹"}));
  }

  void RightPressSelectsItsRowAndOpensTheMenuBesideTheCursor() {
    // Row 0 is selected first, so the right press on row 1 has to move the selection.
    Select(0);
    const QPoint at = RowPoint(1);
    QTest::mousePress(Table()->viewport(), Qt::RightButton, {}, at);
    QMenu* menu = Menu();
    QVERIFY(menu->isVisible());
    // The menu's top-left corner is the press point in global coordinates moved by (3, 3).
    QCOMPARE(menu->pos(), Table()->viewport()->mapToGlobal(at) + QPoint(3, 3));
    QCOMPARE(m_window->List().SelectedRows(), std::vector<int>{1});
    QCOMPARE(Table()->selectionModel()->selectedRows(),
             QModelIndexList{Table()->model()->index(1, 0)});
    // The menu is hidden so the second press has to show it again.
    menu->hide();

    // Below the rows the menu opens too, and the selection stays as a left click leaves it.
    QTest::mousePress(Table()->viewport(), Qt::RightButton, {}, BelowRows());
    QVERIFY(menu->isVisible());
    // A press on empty space keeps row 1 selected instead of clearing the selection.
    QCOMPARE(m_window->List().SelectedRows(), std::vector<int>{1});
    menu->hide();
  }

  void CopyEntriesPutTheirTexts_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("clipboard");
    const QString dir = Utf8(m_dir.path());
    // The row text joins seq, name, path, size, created and modified with single spaces. The
    // duplicate state and digest cells are left out.
    QTest::newRow("row") << "复制本行" << 1
                         << "2 我的 照片.jpg " + dir +
                                "/我的 照片.jpg 12.5 KB 2019-09-01 10:00:00 2019-09-02 11:30:00";
    QTest::newRow("name") << "复制文件名" << 1 << "我的 照片.jpg";
    QTest::newRow("path") << "复制路径" << 0 << dir + "/a.txt";
    // Each byte that is not UTF-8 shows as U+FFFD.
    QTest::newRow("odd name") << "复制文件名" << 2
                              << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD.txt");
    QTest::newRow("odd path") << "复制路径" << 2
                              << dir + QStringLiteral("/\uFFFD\uFFFD\uFFFD\uFFFD.txt");
    QTest::newRow("odd row") << "复制本行" << 2
                             << "3 " + QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD.txt ") + dir +
                                    QStringLiteral("/\uFFFD\uFFFD\uFFFD\uFFFD.txt") +
                                    " 12.5 KB 2019-09-01 10:00:00 2019-09-02 11:30:00";
  }
  void CopyEntriesPutTheirTexts() {
    QFETCH(QString, entry);
    QFETCH(int, row);
    QFETCH(QString, clipboard);
    // Primed with "before" so a command that writes nothing, or the wrong text, shows up in the
    // comparison.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    BoxAnswerer boxes;
    Choose(RowPoint(row), entry);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    // A successful copy must show no message box.
    QVERIFY(boxes.texts.isEmpty());
  }

  void EntriesWithNoRowSaySo_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("message");
    QTest::newRow("row") << "复制本行"
                         << "选中项内容为空，无法执行复制本行命令！";
    QTest::newRow("name") << "复制文件名"
                          << "选中项内容为空，无法执行复制文件名命令！";
    QTest::newRow("path") << "复制路径"
                          << "选中项内容为空，无法执行复制路径命令！";
    QTest::newRow("delete") << "删除文件"
                            << "选中项内容为空，无法执行删除命令！";
    QTest::newRow("folder") << "打开所在文件夹"
                            << "选中项内容为空，无法执行打开所在文件夹命令！";
  }
  void EntriesWithNoRowSaySo() {
    QFETCH(QString, entry);
    QFETCH(QString, message);
    UrlRecorder urls;
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    BoxAnswerer boxes;
    // The press lands below the rows, so each command runs with no row to act on.
    Choose(BelowRows(), entry);
    QTRY_COMPARE(boxes.texts, QStringList{message});
    QCOMPARE(boxes.icons, QList<QMessageBox::Icon>{QMessageBox::Information});
    // The clipboard keeps its primed text and no URL is opened, so the command only reported and
    // did nothing else.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(urls.urls().isEmpty());
  }

  void DeleteEntryAsksThenDeletesTheRowsFile_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("ok") << "确定" << true;
    QTest::newRow("cancel") << "取消" << false;
  }
  void DeleteEntryAsksThenDeletesTheRowsFile() {
    QFETCH(QString, answer);
    QFETCH(bool, deleted);
    // BoxAnswerer presses the button whose text is given, here confirm or cancel.
    BoxAnswerer boxes(answer);
    Choose(RowPoint(2), QStringLiteral("删除文件"));
    QTRY_COMPARE(boxes.texts.size(), 1);
    // The prompt puts two spaces after the colon and shows the undecodable name as four U+FFFD.
    QCOMPARE(boxes.texts.front(), QStringLiteral("确定要删除文件：  \uFFFD\uFFFD\uFFFD\uFFFD.txt"));
    QCOMPARE(Exists(m_dir / kOddName), !deleted);
    // Only the chosen row's file is touched; a.txt exists whichever answer was given.
    QVERIFY(Exists(m_dir / "a.txt"));
  }

  void OpenFolderEntryOpensTheFolderWithoutAFileManagerService() {
    UrlRecorder urls;
    Choose(RowPoint(1), QStringLiteral("打开所在文件夹"));
    // The URL is the row's folder, m_dir, not the file itself.
    QTRY_COMPARE(urls.urls(), QList<QByteArray>{QByteArray::fromStdString(FileUrlOf(m_dir.path()))});
  }

  // A quick second right press arrives as a double-click: the menu opens, no file does.
  void RightDoubleClickOpensTheMenuNotTheFile() {
    UrlRecorder urls;
    QWidget* viewport = Table()->viewport();
    const QPoint at = RowPoint(1);
    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    // Hidden before the release so the visibility check below sees only what the double-click did.
    Menu()->hide();
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
    // The second press is delivered as a double-click event. It must reopen the menu but open no
    // file.
    QTest::mouseDClick(viewport, Qt::RightButton, {}, at);
    QVERIFY(Menu()->isVisible());
    QCoreApplication::processEvents();
    QVERIFY(urls.urls().isEmpty());
    Menu()->hide();
  }

  void DeleteEntryFollowsItsEnabledState() {
    QAction* entry = Entry(QStringLiteral("删除文件"));
    // SetEnabled drives the same QAction object the menu shows, so its state changes at once.
    m_window->SetEnabled(Control::DeleteFileEntry, false);
    QVERIFY(!entry->isEnabled());
    m_window->SetEnabled(Control::DeleteFileEntry, true);
    QVERIFY(entry->isEnabled());
  }

  void DoubleClickOpensTheRowsFile_data() {
    QTest::addColumn<int>("row");  // -1: below the rows
    QTest::addColumn<bool>("gone");
    QTest::newRow("file") << 1 << false;
    QTest::newRow("odd name") << 2 << false;
    QTest::newRow("moved away") << 0 << true;
    QTest::newRow("below the rows") << -1 << false;
  }
  void DoubleClickOpensTheRowsFile() {
    QFETCH(int, row);
    QFETCH(bool, gone);
    // The path is read before any removal. The below-rows case has no path.
    const std::string path = row >= 0 ? m_window->List().CellText(row, ColPath) : std::string();
    if (gone) std::filesystem::remove(path);
    UrlRecorder urls;
    BoxAnswerer boxes;
    // Row 0 is selected first, so a double-click below the rows must not fall back to the selected
    // row.
    Select(0);
    const QPoint at = row >= 0 ? RowPoint(row) : BelowRows();
    DoubleClick(Table()->viewport(), at);
    if (gone) {
      QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("该文件已不存在，是否移动了该文件？")});
      // The "file is gone" box has exactly one button, and nothing is opened.
      QCOMPARE(boxes.button_counts, QList<int>{1});
      QVERIFY(urls.urls().isEmpty());
    } else if (row >= 0) {
      QCOMPARE(urls.urls(), QList<QByteArray>{QByteArray::fromStdString(FileUrlOf(path))});
      QVERIFY(boxes.texts.isEmpty());
    } else {
      // Pending events are flushed so that any open request would have been recorded by now.
      QCoreApplication::processEvents();
      QVERIFY(urls.urls().isEmpty());
      QVERIFY(boxes.texts.isEmpty());
    }
  }
};

QTEST_MAIN(RowCommandsTest)
#include "row_commands_test.moc"
