#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include "app/main_window.h"
#include "gui_support.h"
#include "support/filter_settings.h"
#include "support/fixture.h"

using namespace quelvane;
using namespace quelvane::testing;

namespace {

QPushButton* Button(QWidget* window, const char* name) {
  return window->findChild<QPushButton*>(QString::fromUtf8(name));
}

// The six buttons that start work on the list.
const char* const kListButtons[] = {"超级按钮1", "超级按钮2", "超级按钮5",
                                    "超级按钮6", "超级按钮7", "超级按钮10"};

// Answers a save dialog with the given name, as a user who typed it and pressed Save.
class SaveAnswerer : public QObject {
 public:
  explicit SaveAnswerer(QString name) : m_name(std::move(name)) {
    connect(&m_timer, &QTimer::timeout, this, [this] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        ++asked;
        dialog->selectFile(m_name);
        QMetaObject::invokeMethod(dialog, "accept");
      }
    });
    m_timer.start(10);
  }
  int asked = 0;

 private:
  QString m_name;
  QTimer m_timer;
};

}  // namespace

// Each edit button runs its command from the window; while one runs every list command waits.
class FileCommandsTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir m_cwd;
  QString m_old_cwd;
  TempDir m_files;

  // A window whose list holds a find over m_files: a.txt and b.txt equal, c.txt alone.
  void FindInto(MainWindow& window) {
    window.SetSearchDir(m_files / "src");
    window.SetTargetDir(m_files / "out");
    window.Settings() = Settings("txt");
    window.Settings().ShowDuplicates = true;
    window.RunFind();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Find().Running(), 20000);
  }
  void WaitForCommand(MainWindow& window) {
    QTRY_VERIFY_WITH_TIMEOUT(!window.FileCommands().Busy(), 30000);
  }

 private slots:
  void init() {
    QVERIFY(m_cwd.isValid());
    m_old_cwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
    std::filesystem::remove_all(m_files / "src");
    std::filesystem::remove_all(m_files / "out");
    WriteFile(m_files / "src/a.txt", "same");
    WriteFile(m_files / "src/b.txt", "same");
    WriteFile(m_files / "src/c.txt", "other text");
    std::filesystem::create_directories(m_files / "out");
  }
  void cleanup() { QDir::setCurrent(m_old_cwd); }

  void CopyRunsWithEveryListCommandOff() {
    MainWindow window;
    window.show();
    BoxAnswerer boxes;
    FindInto(window);
    Button(&window, "超级按钮5")->click();
    for (const char* name : kListButtons)
      QVERIFY2(!Button(&window, name)->isEnabled(), name);
    WaitForCommand(window);
    for (const char* name : kListButtons)
      QVERIFY2(Button(&window, name)->isEnabled(), name);
    QTRY_VERIFY(boxes.texts.contains(
        QStringLiteral("复制任务完成，共完成复制对象：3个。其中有重名的：0个。")));
    QCOMPARE(ReadFile(m_files / "out/a.txt"), "same");
    QCOMPARE(ReadFile(m_files / "out/c.txt"), "other text");
    QCOMPARE(Button(&window, "超级按钮5")->text(), QStringLiteral("复制到目标文件夹"));
  }

  void MoveTakesTheTickedFiles() {
    MainWindow window;
    window.show();
    BoxAnswerer boxes;
    FindInto(window);
    for (int r = 0; r < window.List().RowCount(); ++r)
      window.List().SetRowChecked(r, window.List().CellText(r, ColName) == "c.txt");
    Button(&window, "超级按钮2")->click();
    WaitForCommand(window);
    QVERIFY(!Exists(m_files / "src/c.txt"));
    QCOMPARE(ReadFile(m_files / "out/c.txt"), "other text");
    QVERIFY(Exists(m_files / "src/a.txt"));
    // The moved file's row is struck through, through a sort; the others are not.
    window.Table()->horizontalHeader()->sectionClicked(ColName);
    QAbstractItemModel* model = window.Table()->model();
    for (int r = 0; r < model->rowCount(); ++r) {
      const bool moved = window.List().CellText(r, ColName) == "c.txt";
      const QVariant font = model->index(r, ColPath).data(Qt::FontRole);
      QCOMPARE(font.isValid() && font.value<QFont>().strikeOut(), moved);
    }
  }

  // The confirmation is a box of the window; its answer decides.
  void DeleteDuplicatesAsksFirst() {
    MainWindow window;
    window.show();
    {
      BoxAnswerer cancel(QStringLiteral("取消"));  // an information box it simply closes
      FindInto(window);
      Button(&window, "超级按钮10")->click();
      WaitForCommand(window);
      QCOMPARE(cancel.icons.value(1), QMessageBox::Question);
    }
    QVERIFY(Exists(m_files / "src/a.txt") && Exists(m_files / "src/b.txt"));
    BoxAnswerer ok;
    Button(&window, "超级按钮10")->click();
    WaitForCommand(window);
    QVERIFY(Exists(m_files / "src/a.txt"));  // the first of its group stays
    QVERIFY(!Exists(m_files / "src/b.txt"));
    QVERIFY(Exists(m_files / "src/c.txt"));
  }

  void DeleteCheckedRemovesTheTickedFiles() {
    MainWindow window;
    window.show();
    BoxAnswerer ok;
    FindInto(window);
    for (int r = 0; r < window.List().RowCount(); ++r)
      window.List().SetRowChecked(r, window.List().CellText(r, ColName) == "c.txt");
    Button(&window, "超级按钮7")->click();
    WaitForCommand(window);
    QVERIFY(!Exists(m_files / "src/c.txt"));
    QVERIFY(Exists(m_files / "src/a.txt"));
  }

  void ExportWritesTheChosenWorkbook() {
    MainWindow window;
    window.show();
    BoxAnswerer boxes;
    FindInto(window);
    SaveAnswerer save(QString::fromStdString(m_files / "out/list.xlsx"));
    Button(&window, "超级按钮6")->click();
    QTRY_VERIFY(boxes.texts.contains(QStringLiteral("导出完成！")));
    QCOMPARE(save.asked, 1);
    QVERIFY(Exists(m_files / "out/list.xlsx"));
    QVERIFY(Button(&window, "超级按钮6")->isEnabled());
  }

  // While a find (with its duplicate pass) runs, the file commands wait.
  void FileCommandsWaitForTheFind() {
    MainWindow window;
    window.show();
    BoxAnswerer boxes;
    window.SetSearchDir(m_files / "src");
    window.Settings() = Settings("txt");
    window.RunFind();
    for (const char* name : kListButtons)
      QVERIFY2(!Button(&window, name)->isEnabled(), name);
    QTRY_VERIFY_WITH_TIMEOUT(!window.Find().Running(), 20000);
    for (const char* name : kListButtons)
      QVERIFY2(Button(&window, name)->isEnabled(), name);
  }

  // Closing the window during a long copy stops it between pieces: no hang, nothing half
  // written left in the target, the directories saved.
  void CloseDuringACopy() {
    std::filesystem::remove_all(m_files / "src");
    WriteFile(m_files / "src/big.txt", Content(256 << 20, 3));
    {
      MainWindow window;
      window.show();
      BoxAnswerer boxes;
      FindInto(window);
      Button(&window, "超级按钮5")->click();
      QTest::qWait(20);
      window.close();
    }
    // Either the copy ended before the close, whole, or nothing is there.
    if (Exists(m_files / "out/big.txt")) {
      QCOMPARE(std::filesystem::file_size(m_files / "out/big.txt"), uintmax_t(256) << 20);
    }
    QCOMPARE(std::distance(std::filesystem::directory_iterator(m_files / "out"),
                           std::filesystem::directory_iterator()),
             Exists(m_files / "out/big.txt") ? 1 : 0);
    QVERIFY(ReadFile("dataconfig.ini").find("载入目录=" + m_files / "src") != std::string::npos);
  }
};

QTEST_MAIN(FileCommandsTest)
#include "file_commands_test.moc"
