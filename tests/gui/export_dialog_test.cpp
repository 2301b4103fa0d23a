// The export's save dialog in the real window: its filters, and its opening on the workbook name
// last confirmed.
#include <QFileDialog>
#include <QPushButton>
#include <QTest>

#include "app/desktop_services.h"
#include "app/main_window.h"
#include "gui_support.h"
#include "support/fixture.h"

using namespace quelvane;
using namespace quelvane::testing;

namespace {

// Answers the next save dialog: records how it opened, then cancels it or saves under `name`
// with `filter` chosen.
class SaveDialogAnswerer : public QObject {
 public:
  SaveDialogAnswerer(std::optional<QString> name, QString filter)
      : m_name(std::move(name)), m_filter(std::move(filter)) {
    connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start(10);
  }
  bool seen = false;
  QStringList filters;
  QString filter;  // the one selected when it opened
  QStringList files;

 private:
  void Poll() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || seen) return;
    seen = true;
    filters = dialog->nameFilters();
    filter = dialog->selectedNameFilter();
    files = dialog->selectedFiles();
    if (!m_name) {
      dialog->reject();
      return;
    }
    dialog->selectNameFilter(m_filter);
    // selectFile leaves the name box alone while it has the focus, which it may or may not
    // have got yet.
    if (QWidget* focus = dialog->focusWidget()) focus->clearFocus();
    dialog->selectFile(*m_name);
    QMetaObject::invokeMethod(dialog, "accept");  // a protected slot: Save pressed
  }
  std::optional<QString> m_name;
  QString m_filter;
  QTimer m_timer;
};

}  // namespace

class ExportDialogTest : public QObject {
  Q_OBJECT
 private:
  TempDir m_dir;
  QTemporaryDir m_cwd;
  QString m_old_cwd;

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.ok());
    QVERIFY(m_cwd.isValid());
    m_old_cwd = QDir::currentPath();
    QDir::setCurrent(m_cwd.path());
  }
  void cleanupTestCase() { QDir::setCurrent(m_old_cwd); }

  void SaveNamesThatCannotBeUsed_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("usable");
    const QString dir = QString::fromStdString(m_dir.path());
    QTest::newRow("folder there") << dir + "/liste.xls" << true;
    // The export itself says that the folder is missing.
    QTest::newRow("folder missing") << dir + "/gone/liste.xls" << true;
    // What a dialog makes of a folder whose name is not UTF-8: it names nothing.
    QTest::newRow("not UTF-8") << dir + QStringLiteral("/\uFFFD\uFFFD/liste.xls") << false;
  }
  void SaveNamesThatCannotBeUsed() {
    QFETCH(QString, chosen);
    QFETCH(bool, usable);
    const std::optional<std::string> bytes = ChosenSaveNameBytes(chosen);
    QCOMPARE(bytes.has_value(), usable);
    if (usable) QCOMPARE(QString::fromStdString(*bytes), chosen);
  }

  void OpensOnTheLastConfirmedName() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RowData row;
    row.cells[ColSeq] = "1";
    row.cells[ColName] = "a.txt";
    row.cells[ColPath] = "/a.txt";
    window.List().AppendRow(std::move(row));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("超级按钮6"));
    const QString dir = QString::fromStdString(m_dir.path());

    struct Case {
      std::optional<QString> save_as;  // nothing: cancelled
      QString filter;                  // the filter chosen when saving
      QString opened_filter;           // how the dialog opened
      QString opened_file;             // empty: no name yet
      std::string written;             // the workbook this export writes
    } cases[] = {
        {dir + "/liste", "*.xlsx", "*.xls", "", "liste.xlsx"},
        {std::nullopt, "", "*.xlsx", dir + "/liste.xlsx", ""},
        {dir + "/b", "*.xls", "*.xlsx", dir + "/liste.xlsx", "b.xls"},
        {std::nullopt, "", "*.xls", dir + "/b.xls", ""},
    };
    for (const Case& c : cases) {
      BoxAnswerer boxes;
      SaveDialogAnswerer dialog(c.save_as, c.filter);
      button->click();
      QVERIFY(dialog.seen);
      QCOMPARE(dialog.filters, QStringList({"*.xls", "*.xlsx"}));
      QCOMPARE(dialog.filter, c.opened_filter);
      if (!c.opened_file.isEmpty()) QCOMPARE(dialog.files, QStringList{c.opened_file});
      if (!c.written.empty()) {
        QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("导出完成！")});
        QVERIFY(Exists(m_dir / c.written));
      } else {
        QCoreApplication::processEvents();
        QVERIFY(boxes.texts.isEmpty());
      }
    }
  }
};

QTEST_MAIN(ExportDialogTest)
#include "export_dialog_test.moc"
