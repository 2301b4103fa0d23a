// The directory group in the real window: the "浏览" pickers, the "打开文件夹" buttons, folders
// dropped from a file manager, and the double-click in 编辑框1.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app/byte_line_edit.h"
#include "app/desktop_services.h"
#include "app/main_window.h"
#include "gui_support.h"
#include "platform/file_url.h"
#include "support/fixture.h"

using namespace quelvane;
using namespace quelvane::testing;

namespace {

// Decodes raw path bytes as UTF-8 with an explicit length, so every byte is read; invalid
// sequences come out as U+FFFD, which is how the rows for names that are not UTF-8 end up holding
// replacement characters.
QString Utf8(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Answers the next folder dialog: records its title and starting folder, then either cancels
// it or chooses `choose`.
class DialogAnswerer : public QObject {
 public:
  // The 10 ms polling starts at construction, so the answerer must exist before the click that
  // opens the modal dialog. The dialog's own event loop keeps the timer firing while the click is
  // still blocked inside it.
  explicit DialogAnswerer(std::optional<QString> choose) : m_choose(std::move(choose)) {
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start(10);
  }
  // Set only once seen is true: the dialog's window title, and below it the absolute path of the
  // folder it opened in.
  QString title;
  QString start;
  bool seen = false;

 private:
  // Acts only on the first file dialog that becomes the active modal widget. The seen flag turns
  // every later tick into a no-op, so a second dialog would be left open.
  void Poll() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || seen) return;
    seen = true;
    title = dialog->windowTitle();
    start = dialog->directory().absolutePath();
    if (!m_choose) {
      dialog->reject();
      return;
    }
    // A choice is made by moving the dialog into the folder and accepting, not by typing a name.
    dialog->setDirectory(*m_choose);
    static_cast<QDialog*>(dialog)->accept();  // the file dialog's own checks run
  }
  // No value means the dialog is cancelled.
  std::optional<QString> m_choose;
  QTimer m_timer;
};

}  // namespace

// init gives each test a fresh, exposed window and cleanup deletes it. The fixture folders and the
// changed working directory are shared by the whole run.
class DirBoxTest : public QObject {
  Q_OBJECT
 private:
  // m_dir holds the fixture folders. m_cwd becomes the working directory, so relative paths
  // resolve into a temporary folder; m_old_cwd is restored in cleanupTestCase.
  TempDir m_dir;
  QTemporaryDir m_cwd;
  QString m_old_cwd;
  // Owned here: created in init, deleted and reset to null in cleanup.
  MainWindow* m_window = nullptr;

  template <typename W = QWidget>
  W* Child(const QString& name) {
    return m_window->findChild<W*>(name);
  }
  // A directory box of the window, by its name; its text as exact bytes.
  ByteLineEdit* Box(const QString& name) { return Child<ByteLineEdit>(name); }

  // Sends a drag of these uri-list bytes into the box and drops it: whether the box took the
  // drag, and the action it answered.
  std::pair<bool, Qt::DropAction> Drop(QWidget* box, const QByteArray& uri_list) {
    // One MIME object on the stack is shared by the enter and drop events, so both carry the same
    // uri-list.
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), uri_list);
    const QPoint at = box->rect().center();
    // All three actions are offered and Move is proposed first, so a returned Copy shows the box
    // chose its own action.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, {});
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(box, &enter);
    QDropEvent drop(QPointF(at), offered, &mime, Qt::LeftButton, {});
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(box, &drop);
    // If the box accepts the enter but not the drop, or the reverse, the drop counts as refused
    // with no action.
    if (enter.isAccepted() != drop.isAccepted()) return {false, Qt::IgnoreAction};
    return {drop.isAccepted(), drop.dropAction()};
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.ok());
    QVERIFY(m_cwd.isValid());
    m_old_cwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
    // Fixture: a plain folder, the same name padded with spaces on both ends, a nested pair made
    // by create_directories, and a folder named by raw bytes that are not UTF-8. The file below is
    // used to show that a file is refused where a folder is needed.
    for (const char* name : {"照片", " 照片 ", "两个/目录", "\xb2\xe2\xca\xd4"})
      std::filesystem::create_directories(m_dir / name);
    WriteFile(m_dir / "清单.txt", "x");
  }
  void cleanupTestCase() { QDir::setCurrent(m_old_cwd); }
  void init() {
    m_window = new MainWindow;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
  }
  void cleanup() {
    m_window->close();
    delete m_window;
    m_window = nullptr;
  }

  // Four rows: each browse button, once cancelled and once choosing. The title column is the
  // dialog's expected window title.
  void BrowseButtonsFillTheirBox_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("cancel");
    for (bool cancel : {true, false}) {
      const char* how = cancel ? "cancel" : "choose";
      QTest::addRow("search, %s", how) << "超级按钮3"
                                       << "编辑框1"
                                       << "请选择要搜索的文件夹:" << cancel;
      QTest::addRow("target, %s", how) << "超级按钮4"
                                       << "编辑框2"
                                       << "请添加目标目录:" << cancel;
    }
  }
  // The box starts on 照片 and the choice is the space-padded folder, so a result equal to chosen
  // shows the blanks were kept byte for byte. A cancel must leave before in place. No message box
  // may appear in either case.
  void BrowseButtonsFillTheirBox() {
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(QString, title);
    QFETCH(bool, cancel);
    const std::string before = m_dir / "照片";
    const std::string chosen = m_dir / " 照片 ";
    Box(box)->SetBytes(before);
    // Created before the click, because mouseClick blocks inside the dialog until the answerer
    // closes it.
    DialogAnswerer dialog(cancel ? std::nullopt : std::optional<QString>(Utf8(chosen)));
    BoxAnswerer boxes;
    QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton);
    QVERIFY(dialog.seen);
    QCOMPARE(dialog.title, title);
    QCOMPARE(dialog.start, Utf8(before));  // the folder the box names
    QCOMPARE(Box(box)->Bytes(), cancel ? before : chosen);
    QVERIFY(boxes.texts.isEmpty());
  }

  void ChosenNamesMustNameAFolder_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("usable");
    QTest::newRow("folder") << Utf8(m_dir / "两个/目录") << true;
    QTest::newRow("blanks") << Utf8(m_dir / " 照片 ") << true;
    // What a dialog makes of the bytes B2 E2 CA D4: four U+FFFD, which name nothing.
    QTest::newRow("not UTF-8") << Utf8(m_dir.path()) + QStringLiteral("/\uFFFD\uFFFD\uFFFD\uFFFD")
                               << false;
    QTest::newRow("a file") << Utf8(m_dir / "清单.txt") << false;
  }
  // A usable name must decode back to the chosen string, so accepted names pass through unchanged.
  // An unusable one gives no value at all.
  void ChosenNamesMustNameAFolder() {
    QFETCH(QString, chosen);
    QFETCH(bool, usable);
    const std::optional<std::string> bytes = ChosenFolderBytes(chosen);
    QCOMPARE(bytes.has_value(), usable);
    if (usable) QCOMPARE(Utf8(*bytes), chosen);
  }

  void OpenFolderButtonsOpenTheBoxesFolder_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::newRow("search") << "超级按钮8"
                            << "编辑框1";
    QTest::newRow("target") << "超级按钮9"
                            << "编辑框2";
  }
  // The folder with a name that is not UTF-8 is used, so the single recorded URL must equal
  // FileUrlOf of its raw bytes, compared byte for byte.
  void OpenFolderButtonsOpenTheBoxesFolder() {
    QFETCH(QString, button);
    QFETCH(QString, box);
    const std::string folder = m_dir / "\xb2\xe2\xca\xd4";
    Box(box)->SetBytes(folder);
    UrlRecorder urls;
    QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton);
    QCOMPARE(urls.urls(), QList<QByteArray>{QByteArray::fromStdString(FileUrlOf(folder))});
  }

  void DroppedFolderSetsTheBox_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("uri_list");
    QTest::addColumn<QByteArray>("taken");  // the box's bytes afterwards; empty: refused
    // dir is the raw fixture path and url its file URL. Each row appends a percent-encoded name
    // and ends with CRLF, as uri-lists do.
    const QByteArray dir = QByteArray::fromStdString(m_dir.path());
    const QByteArray url = QByteArray::fromStdString(FileUrlOf(m_dir.path()));
    for (const char* box : {"编辑框1", "编辑框2"}) {
      QTest::addRow("%s: not UTF-8", box) << box << url + "/%B2%E2%CA%D4\r\n"
                                          << dir + "/\xb2\xe2\xca\xd4";
      QTest::addRow("%s: blanks", box) << box << url + "/%20%E7%85%A7%E7%89%87%20\r\n"
                                       << dir + "/ 照片 ";
    }
    QTest::newRow("localhost, comment, raw bytes")
        << "编辑框1"
        << "# from a file manager\r\nfile://localhost" + dir + "/两个/目录\r\n"
        << dir + "/两个/目录";
    QTest::newRow("a file") << "编辑框1" << url + "/%E6%B8%85%E5%8D%95.txt\r\n" << QByteArray();
    QTest::newRow("missing") << "编辑框2" << url + "/gone\r\n" << QByteArray();
    // The second entry is the fixture root itself, which is also a folder, so only the count of
    // two makes this a refusal.
    QTest::newRow("two folders") << "编辑框1" << url + "/%E7%85%A7%E7%89%87\r\n" + url + "/\r\n"
                                 << QByteArray();
    QTest::newRow("not a file URL")
        << "编辑框2" << QByteArray("https://example.org/\r\n") << QByteArray();
  }
  void DroppedFolderSetsTheBox() {
    QFETCH(QString, box);
    QFETCH(QByteArray, uri_list);
    QFETCH(QByteArray, taken);
    // No row produces "/before", so an unchanged box shows that a refused drop left it alone.
    const std::string before = "/before";
    Box(box)->SetBytes(before);
    const auto [accepted, action] = Drop(Child(box), uri_list);
    QCOMPARE(accepted, !taken.isEmpty());
    const std::string after = Box(box)->Bytes();
    if (accepted) {
      QCOMPARE(QByteArray::fromStdString(after), taken);
      QCOMPARE(action, Qt::CopyAction);  // never a move: the folder stays where it is
    } else {
      QCOMPARE(after, before);
    }
  }

  // The path holds spaces and slashes, so selecting a single word would give less than the whole
  // text. Equality shows that all of it is selected.
  void DoubleClickInTheSearchBoxSelectsAllOfIt() {
    auto* box = Child<QLineEdit>(QStringLiteral("编辑框1"));
    Box(QStringLiteral("编辑框1"))->SetBytes("/home/user/my files/照片");
    DoubleClick(box, box->rect().center());
    QCOMPARE(box->selectedText(), QStringLiteral("/home/user/my files/照片"));
  }
};

QTEST_MAIN(DirBoxTest)
#include "dir_box_test.moc"
