// The filter settings window: its controls and texts, the presets, the enabled states, the
// duplicates warning, and what applying and closing leave in the settings and the file.

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/filter_settings_window.h"
#include "gui/gui_support.h"
#include "search/settings_file.h"

using quelvane::FilterSettings;
using quelvane::FilterSettingsWindow;
using quelvane::testing::BoxAnswerer;

namespace {

// Picks an item the way the user does: the drop-down list opens, the item is chosen.
void Choose(QComboBox* box, const QString& item) {
  // Exact-match lookup. A missing item records a failure naming the item, and the popup is never
  // opened.
  const int index = box->findText(item, Qt::MatchExactly);
  QVERIFY2(index >= 0, qPrintable(item));
  // Opening the popup and pressing Return on the view's current row makes the combo report a user
  // activation, which a programmatic setCurrentIndex does not.
  box->showPopup();
  QAbstractItemView* list = box->view();
  list->setCurrentIndex(box->model()->index(index, 0));
  QTest::keyClick(list, Qt::Key_Return);
  // Also catches a handler that rewrites the text after the choice.
  QCOMPARE(box->currentText(), item);
}

// Replaces a text box's text by typing.
void Type(QLineEdit* edit, const QString& text) {
  // Focus and select all so typed keys replace the whole text. Emptying the box takes one
  // Backspace on the selection, because keyClicks with an empty string types nothing.
  edit->setFocus();
  edit->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(edit, text);
  }
  // Fails if a validator or handler changed what was typed.
  QCOMPARE(edit->text(), text);
}

// Resolves against the current directory, which initTestCase points at a temporary folder.
QString SettingsFile() {
  return QDir::current().filePath(QStringLiteral("dataconfig.ini"));
}

}  // namespace

// Each test builds its own FilterSettings and window. init deletes dataconfig.ini first, so every
// test starts with no stored settings and one test's apply cannot leak into the next.
class FilterSettingsWindowTest : public QObject {
  Q_OBJECT

 private:
  // A missing control logs its name and returns null, and callers use the result directly.
  template <typename W>
  W* Find(FilterSettingsWindow& window, const char* name) {
    W* widget = window.findChild<W*>(QString::fromUtf8(name));
    if (!widget) qWarning("no control %s", name);
    return widget;
  }

  QTemporaryDir m_dir;
  QString m_previousDir;

 private slots:
  // Moves the working directory for the whole run; cleanupTestCase moves it back.
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
  }
  void cleanupTestCase() { QDir::setCurrent(m_previousDir); }
  void init() { QFile::remove(SettingsFile()); }

  // Checks the title, a fixed size of 529 by 464, and the frameless flag.
  void window() {
    FilterSettings settings;
    FilterSettingsWindow window(settings);
    QCOMPARE(window.windowTitle(), QStringLiteral("查找文件设置"));
    QCOMPARE(window.size(), QSize(529, 464));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
  }

  // One row per control: its object name, its parent's object name ("window" for direct children),
  // its geometry, and the text or title it shows.
  void layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, const char* parent, QRect place, const char* text) {
      QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(parent) << place
                          << QString::fromUtf8(text);
    };
    // Texts of the edit and combo boxes are those of a first opening, when the prompts are put
    // in place.
    row("图片框1", "window", {0, 0, 529, 48}, "");
    row("图片框4", "图片框1", {10, 5, 30, 30}, "");
    row("透明标签6", "图片框1", {52, 4, 149, 40}, "文件筛选设置");
    row("图片框3", "图片框1", {461, 8, 20, 14}, "");
    row("图片框2", "图片框1", {496, 6, 20, 20}, "");
    row("分组框1", "window", {15, 60, 496, 88}, "1.类型筛选（必选）");
    // A y of -6 places the star partly above the group box's top edge; the geometry is compared as
    // given.
    row("透明标签2", "分组框1", {123, -6, 24, 32}, "*");
    row("透明标签5", "分组框1", {29, 18, 71, 32}, "文件类型：");
    row("文件类型", "分组框1", {98, 23, 151, 23}, "请选择内容");
    row("透明标签11", "分组框1", {247, 25, 240, 34}, "注：后缀越少，搜索越快，最好一个后缀。");
    row("透明标签3", "分组框1", {29, 49, 61, 32}, "文件后缀：");
    row("文件后缀", "分组框1", {98, 53, 300, 24}, "如需添加类型用,(半角逗号)隔开。");
    row("分组框2", "window", {14, 151, 501, 88}, "2.大小筛选（选填）：");
    row("透明标签9", "分组框2", {31, 18, 59, 32}, "是否筛选：");
    row("是否筛选大小", "分组框2", {100, 23, 120, 20}, "不筛选");
    row("透明标签4", "分组框2", {31, 49, 59, 32}, "跳过大小：");
    row("限制大小类型", "分组框2", {100, 54, 80, 26}, "请选择");
    row("大小数值", "分组框2", {188, 54, 72, 24}, "填写整数");
    row("单位", "分组框2", {267, 54, 95, 26}, "请选择单位");
    row("透明标签8", "分组框2", {366, 51, 49, 32}, "的文件。");
    row("分组框3", "window", {14, 241, 501, 88}, "3.名称筛选（选填）：");
    row("透明标签10", "分组框3", {32, 21, 59, 32}, "是否筛选：");
    row("是否限制名称", "分组框3", {99, 24, 120, 20}, "不筛选");
    row("透明标签7", "分组框3", {32, 53, 49, 32}, "关键字：");
    row("限制名称", "分组框3", {99, 55, 300, 24}, "关键词用英文逗号隔开。如：预览视频,样片");
    row("透明标签12", "分组框3", {405, 55, 80, 24}, "英文逗号隔开");
    row("分组框4", "window", {14, 333, 501, 53}, "4.重复文件筛选（选填）：");
    row("显示相同", "分组框4", {34, 21, 99, 24}, "显示重复文件");
    row("超级按钮2", "window", {141, 421, 100, 28}, "应用并关闭");
    row("超级按钮1", "window", {287, 420, 100, 28}, "初始化参数");
  }

  void layout() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    FilterSettings settings;
    FilterSettingsWindow window(settings);
    QWidget* control = window.findChild<QWidget*>(name);
    QVERIFY(control);
    QVERIFY(control->isVisibleTo(&window));
    if (parent == QStringLiteral("window")) {
      QCOMPARE(control->parentWidget(), &window);
    } else {
      QCOMPARE(control->parentWidget()->objectName(), parent);
    }

    // Labels are checked loosely. Position and height must match exactly, and width may only grow,
    // up to the text's advance plus 2. For a place width of 71 and an advance of 80, widths of
    // exactly 71 or from 72 to 82 pass.
    if (auto* label = qobject_cast<QLabel*>(control)) {
      // A caption that does not fit in the UI font widens its label and nothing else.
      QCOMPARE(label->text(), text);
      QCOMPARE(label->pos(), place.topLeft());
      QCOMPARE(label->height(), place.height());
      QVERIFY(label->width() >= place.width());
      QVERIFY(label->width() == place.width() ||
              label->width() <= label->fontMetrics().horizontalAdvance(text) + 2);
      return;
    }
    // Every other control must match its geometry exactly.
    QCOMPARE(control->geometry(), place);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
      // Prompts such as 请选择内容 are not among the items listed in drop_down_items_data, so only an
      // editable combo can show them as current text.
      QVERIFY(combo->isEditable());
      QCOMPARE(combo->currentText(), text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      QCOMPARE(edit->text(), text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      QCOMPARE(button->text(), text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
      QCOMPARE(group->title(), text);
    } else {
      // Anything else must have an empty text column, as the picture boxes do.
      QVERIFY(text.isEmpty());  // a picture box
    }
  }

  void drop_down_items_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("文件类型")
        << QStringLiteral("文件类型")
        << QStringList{"mp3文件",  "视频文件",           "图片文件",   "word文件",      "excel文件",
                       "压缩文件", "可执行程序（.exe）", "纯文本文件", "自定义文件类型"};
    QTest::newRow("是否筛选大小") << QStringLiteral("是否筛选大小")
                                  << QStringList{"不筛选", "筛选"};
    QTest::newRow("限制大小类型") << QStringLiteral("限制大小类型")
                                  << QStringList{"小于", "等于", "大于"};
    QTest::newRow("单位") << QStringLiteral("单位") << QStringList{"B", "KB", "MB", "GB"};
    QTest::newRow("是否限制名称") << QStringLiteral("是否限制名称")
                                  << QStringList{"不筛选", "包含以下关键词", "跳过以下关键词"};
  }

  // Compares the whole list in order, so an extra, missing or reordered item fails.
  void drop_down_items() {
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    FilterSettings settings;
    FilterSettingsWindow window(settings);
    auto* combo = window.findChild<QComboBox*>(name);
    QVERIFY(combo);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
      shown << combo->itemText(i);
    QCOMPARE(shown, items);
  }

  void presets_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("extensions");
    QTest::newRow("video") << QStringLiteral("视频文件")
                           << QStringLiteral("mp4,mov,avi,mkv,flv,wmv,asf,rmvb");
    QTest::newRow("exe") << QStringLiteral("可执行程序（.exe）") << QStringLiteral("exe");
    QTest::newRow("custom") << QStringLiteral("自定义文件类型")
                            << QStringLiteral("自定义文件类型用,隔开。（删除此文字）");
  }

  // Typing abc first shows that choosing a preset replaces the suffix text rather than appending
  // to it.
  void presets() {
    QFETCH(QString, item);
    QFETCH(QString, extensions);
    FilterSettings settings;
    FilterSettingsWindow window(settings);
    window.show();
    auto* suffixes = Find<QLineEdit>(window, "文件后缀");
    Type(suffixes, QStringLiteral("abc"));
    Choose(Find<QComboBox>(window, "文件类型"), item);
    QCOMPARE(suffixes->text(), extensions);  // replaced, not appended to
  }

  void enabled_states() {
    FilterSettings settings;
    FilterSettingsWindow window(settings);
    window.show();
    auto* sizeSwitch = Find<QComboBox>(window, "是否筛选大小");
    auto* comparison = Find<QComboBox>(window, "限制大小类型");
    auto* value = Find<QLineEdit>(window, "大小数值");
    auto* unit = Find<QComboBox>(window, "单位");
    auto* nameSwitch = Find<QComboBox>(window, "是否限制名称");
    auto* keywords = Find<QLineEdit>(window, "限制名称");
    // Each lambda needs all three size controls in the same state, so a mixed state satisfies
    // neither.
    const auto sizeEnabled = [&] {
      return comparison->isEnabled() && value->isEnabled() && unit->isEnabled();
    };
    const auto sizeDisabled = [&] {
      return !comparison->isEnabled() && !value->isEnabled() && !unit->isEnabled();
    };

    // Both switches read "不筛选" after loading: their boxes are off.
    QVERIFY(sizeDisabled());
    QVERIFY(!keywords->isEnabled());
    QVERIFY(Find<QComboBox>(window, "文件类型")->isEnabled());

    Choose(sizeSwitch, QStringLiteral("筛选"));
    QVERIFY(sizeEnabled());
    Choose(comparison, QStringLiteral("大于"));
    // The settings object changes as soon as a choice is made, before any apply.
    QCOMPARE(settings.SizeComparison, std::string("大于"));  // taken over at once
    Type(value, QStringLiteral("100"));
    Choose(unit, QStringLiteral("MB"));
    QCOMPARE(settings.SizeUnit, std::string("MB"));

    // Switching the size filter off puts the prompts back.
    Choose(sizeSwitch, QStringLiteral("不筛选"));
    QVERIFY(sizeDisabled());
    QCOMPARE(comparison->currentText(), QStringLiteral("请选择"));
    QCOMPARE(unit->currentText(), QStringLiteral("请选择单位"));
    QCOMPARE(value->text(), QStringLiteral("填写整数"));

    // The name switch only enables and disables; the keywords stay.
    Choose(nameSwitch, QStringLiteral("包含以下关键词"));
    QVERIFY(keywords->isEnabled());
    Type(keywords, QStringLiteral("draft,old"));
    Choose(nameSwitch, QStringLiteral("不筛选"));
    QVERIFY(!keywords->isEnabled());
    QCOMPARE(keywords->text(), QStringLiteral("draft,old"));

    // A reset changes texts only: the size boxes stay enabled under "不筛选".
    Choose(sizeSwitch, QStringLiteral("筛选"));
    // 超级按钮1 resets the texts. The size boxes keep the enabled state they had when the switch was
    // on.
    QTest::mouseClick(Find<QPushButton>(window, "超级按钮1"), Qt::LeftButton);
    QCOMPARE(sizeSwitch->currentText(), QStringLiteral("不筛选"));
    QCOMPARE(keywords->text(), QStringLiteral("关键词用英文逗号隔开。如：预览视频,样片"));
    QVERIFY(sizeEnabled());
    QVERIFY(!keywords->isEnabled());
  }

  void duplicates_warning_each_time_ticked() {
    FilterSettings settings;
    FilterSettingsWindow window(settings);
    window.show();
    auto* duplicates = Find<QCheckBox>(window, "显示相同");
    // Created before the first click, because each warning is a modal box that must be answered.
    BoxAnswerer answerer;
    QTest::mouseClick(duplicates, Qt::LeftButton);  // ticked: warning
    QVERIFY(duplicates->isChecked());
    QTest::mouseClick(duplicates, Qt::LeftButton);  // unticked: nothing
    QVERIFY(!duplicates->isChecked());
    QTest::mouseClick(duplicates, Qt::LeftButton);  // ticked again: warning again
    // Three clicks give two boxes: one per tick, none for the untick.
    QCOMPARE(answerer.texts.size(), 2);
    for (int i = 0; i < 2; ++i) {
      QCOMPARE(answerer.captions[i], QStringLiteral("显示重复文件："));
      QCOMPARE(answerer.texts[i],
               QStringLiteral("选中该选项将显示重复文件。如您的文件比较多或者比较大将比较耗时，"
                              "您可以去泡杯茶或先忙其他事情，过会在来查看结果！"));
      QCOMPARE(answerer.icons[i], QMessageBox::Information);
      QCOMPARE(answerer.parents[i], &window);
    }
    // The tick stays in the window until apply.
    QVERIFY(!settings.ShowDuplicates);  // reaches the settings only on apply
  }

  // The box opens as the run's choice stands, so applying another extension keeps duplicate
  // detection as it was; setting it that way shows no warning.
  void duplicates_box_opens_with_the_current_choice() {
    // Runs once with duplicates on and once off. Both times the checkbox must mirror the setting,
    // and apply must keep it without any warning.
    for (bool on : {true, false}) {
      FilterSettings settings;
      settings.ShowDuplicates = on;
      BoxAnswerer answerer;
      FilterSettingsWindow window(settings);
      window.show();
      QCOMPARE(Find<QCheckBox>(window, "显示相同")->isChecked(), on);
      // setText, not typing, just gives the suffix box a valid value so apply can succeed.
      Find<QLineEdit>(window, "文件后缀")->setText(QStringLiteral("mp4"));
      QTest::mouseClick(Find<QPushButton>(window, "超级按钮2"), Qt::LeftButton);
      QCOMPARE(settings.ShowDuplicates, on);
      QVERIFY(answerer.texts.isEmpty());
    }
  }

  // A null extensions string leaves the suffix box as shown; an empty one empties it by typing.
  // The two rows below differ only in that.
  void apply_data() {
    QTest::addColumn<QString>("extensions");  // typed into 文件后缀; null: left as shown
    QTest::addColumn<QString>("type");        // chosen in 文件类型; empty: none
    QTest::addColumn<bool>("sizeOn");         // 是否筛选大小 switched to "筛选"
    QTest::addColumn<QString>("comparison");  // chosen when the size filter is on; empty: none
    QTest::addColumn<QString>("message");     // the box shown; empty: none, the window closes
    QTest::addColumn<bool>("fileWritten");

    QTest::newRow("prompt left") << QString() << QString() << false << QString()
                                 << QStringLiteral("请选择或填写文件类型!") << false;
    QTest::newRow("emptied") << QStringLiteral("") << QString() << false << QString()
                             << QStringLiteral("请选择或填写文件类型!") << false;
    // Even when the size check refuses, the row expects the settings file to exist while the
    // window stays open.
    QTest::newRow("size on, no comparison")
        << QString() << QStringLiteral("纯文本文件") << true << QString()
        << QStringLiteral("您选择了筛选大小，但却未设置筛选大小参数，请选择下面参数！") << true;
    QTest::newRow("size on, no number")
        << QString() << QStringLiteral("纯文本文件") << true << QStringLiteral("小于")
        << QStringLiteral("请填写筛选大小！") << true;
    QTest::newRow("preset") << QString() << QStringLiteral("纯文本文件") << false << QString()
                            << QString() << true;
    QTest::newRow("typed") << QStringLiteral("log,TXT") << QString() << false << QString()
                           << QString() << true;
  }

  void apply() {
    QFETCH(QString, extensions);
    QFETCH(QString, type);
    QFETCH(bool, sizeOn);
    QFETCH(QString, comparison);
    QFETCH(QString, message);
    QFETCH(bool, fileWritten);

    FilterSettings settings;
    FilterSettingsWindow window(settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (!type.isEmpty()) Choose(Find<QComboBox>(window, "文件类型"), type);
    if (!extensions.isNull()) Type(Find<QLineEdit>(window, "文件后缀"), extensions);
    if (sizeOn) Choose(Find<QComboBox>(window, "是否筛选大小"), QStringLiteral("筛选"));
    if (!comparison.isEmpty()) Choose(Find<QComboBox>(window, "限制大小类型"), comparison);
    // Read before the click, so the stored value is compared with what the user saw, e.g. log,TXT
    // kept with its case.
    const QString shownExtensions = Find<QLineEdit>(window, "文件后缀")->text();

    // Created only now, so just the boxes shown by apply are counted.
    BoxAnswerer answerer;
    QTest::mouseClick(Find<QPushButton>(window, "超级按钮2"), Qt::LeftButton);

    if (message.isEmpty()) {
      QCOMPARE(answerer.texts.size(), 0);
      // With no message, the window hides and reports Accepted.
      QVERIFY(!window.isVisible());
      QCOMPARE(window.result(), int(QDialog::Accepted));
    } else {
      QCOMPARE(answerer.texts, QStringList{message});
      QCOMPARE(answerer.captions, QStringList{QStringLiteral("信息：")});
      QCOMPARE(answerer.parents.value(0), &window);
      QVERIFY(window.isVisible());
    }
    QCOMPARE(QFile::exists(SettingsFile()), fileWritten);
    if (fileWritten) {
      const std::string stored = quelvane::ReadSetting("文件后缀", "文件后缀");
      QCOMPARE(QString::fromStdString(stored), shownExtensions);
      QCOMPARE(QString::fromStdString(settings.ExtensionList), shownExtensions);
      // The size switch is stored as its shown text, 筛选 or 不筛选.
      QCOMPARE(quelvane::ReadSetting("筛大小", "是否"), std::string(sizeOn ? "筛选" : "不筛选"));
    }
  }

  // Applies a full set of choices, then opens a second window on the same settings and expects
  // each choice shown again.
  void applied_settings_show_at_next_opening() {
    FilterSettings settings;
    {
      FilterSettingsWindow window(settings);
      window.show();
      Choose(Find<QComboBox>(window, "文件类型"), QStringLiteral("图片文件"));
      Choose(Find<QComboBox>(window, "是否筛选大小"), QStringLiteral("筛选"));
      Choose(Find<QComboBox>(window, "限制大小类型"), QStringLiteral("小于"));
      Type(Find<QLineEdit>(window, "大小数值"), QStringLiteral("20"));
      Choose(Find<QComboBox>(window, "单位"), QStringLiteral("KB"));
      Choose(Find<QComboBox>(window, "是否限制名称"), QStringLiteral("跳过以下关键词"));
      Type(Find<QLineEdit>(window, "限制名称"), QStringLiteral("thumb"));
      QTest::mouseClick(Find<QPushButton>(window, "超级按钮2"), Qt::LeftButton);
      QCOMPARE(window.result(), int(QDialog::Accepted));
    }
    QCOMPARE(settings.SizeValue, int64_t{20});
    // The name mode is kept as the number 2 for the chosen 跳过以下关键词.
    QCOMPARE(settings.NameModeNumber, int64_t{2});

    FilterSettingsWindow again(settings);
    QCOMPARE(Find<QComboBox>(again, "文件类型")->currentText(), QStringLiteral("图片文件"));
    // The extensions are the ones the 图片文件 preset put in the box.
    QCOMPARE(Find<QLineEdit>(again, "文件后缀")->text(), QStringLiteral("jpg,bmp,gif,png"));
    QCOMPARE(Find<QComboBox>(again, "限制大小类型")->currentText(), QStringLiteral("小于"));
    QCOMPARE(Find<QLineEdit>(again, "大小数值")->text(), QStringLiteral("20"));
    QCOMPARE(Find<QComboBox>(again, "单位")->currentText(), QStringLiteral("KB"));
    QCOMPARE(Find<QLineEdit>(again, "限制名称")->text(), QStringLiteral("thumb"));
    // Loaded switches that are on leave their boxes enabled.
    QVERIFY(Find<QComboBox>(again, "限制大小类型")->isEnabled());
    QVERIFY(Find<QLineEdit>(again, "大小数值")->isEnabled());
    QVERIFY(Find<QComboBox>(again, "单位")->isEnabled());
    QVERIFY(Find<QLineEdit>(again, "限制名称")->isEnabled());
  }

  void stored_bytes_survive_an_apply() {
    // A keyword list stored with bytes that are not UTF-8 shows with U+FFFD; left untouched, it
    // is written back byte for byte, not as the replacement characters.
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes the INI with CRLF line ends and two invalid bytes inside the keyword value.
    file.write("[文件后缀]\r\n文件后缀=txt\r\n[限制名称]\r\n限制名称=ab\xff\xfe,cd\r\n");
    file.close();

    FilterSettings settings;
    FilterSettingsWindow window(settings);
    window.show();
    // Each of the two invalid bytes shows as one U+FFFD, while the settings keep the raw bytes.
    QCOMPARE(Find<QLineEdit>(window, "限制名称")->text(), QStringLiteral("ab\uFFFD\uFFFD,cd"));
    QCOMPARE(settings.NameKeywords, std::string("ab\xff\xfe,cd"));
    QTest::mouseClick(Find<QPushButton>(window, "超级按钮2"), Qt::LeftButton);
    QCOMPARE(window.result(), int(QDialog::Accepted));
    // After an apply with the box left untouched, the raw bytes are written back, not the
    // replacement characters.
    QCOMPARE(quelvane::ReadSetting("限制名称", "限制名称"), std::string("ab\xff\xfe,cd"));
    QCOMPARE(settings.NameKeywords, std::string("ab\xff\xfe,cd"));
  }

  void close_picture_applies_nothing() {
    FilterSettings settings;
    FilterSettingsWindow window(settings);
    window.show();
    // Copied before any change, so the checks below compare against the loaded values.
    const FilterSettings loaded = settings;
    Choose(Find<QComboBox>(window, "文件类型"), QStringLiteral("视频文件"));
    Choose(Find<QComboBox>(window, "是否筛选大小"), QStringLiteral("筛选"));
    {
      BoxAnswerer answerer;
      QTest::mouseClick(Find<QCheckBox>(window, "显示相同"), Qt::LeftButton);
      QCOMPARE(answerer.texts.size(), 1);
    }
    // Clicking the picture box closes the window as Rejected, writing no file and leaving the
    // settings as loaded.
    QTest::mouseClick(Find<QWidget>(window, "图片框2"), Qt::LeftButton);

    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
    QVERIFY(!QFile::exists(SettingsFile()));
    QCOMPARE(settings.ExtensionList, loaded.ExtensionList);
    QCOMPARE(settings.SizeFilterMode, loaded.SizeFilterMode);
    // Stays false even though the box was ticked and the warning shown.
    QCOMPARE(settings.ShowDuplicates, false);
  }

  void double_click_selects_all_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("文件后缀") << QStringLiteral("文件后缀");
    QTest::newRow("大小数值") << QStringLiteral("大小数值");
    QTest::newRow("限制名称") << QStringLiteral("限制名称");
  }

  // Both switches are turned on first so that all three edits are enabled. The double click lands
  // at x 20, halfway down, and must select the whole text, prompt included.
  void double_click_selects_all() {
    QFETCH(QString, name);
    FilterSettings settings;
    FilterSettingsWindow window(settings);
    window.show();
    Choose(Find<QComboBox>(window, "是否筛选大小"), QStringLiteral("筛选"));
    Choose(Find<QComboBox>(window, "是否限制名称"), QStringLiteral("包含以下关键词"));
    auto* edit = window.findChild<QLineEdit*>(name);
    QVERIFY(edit);
    QVERIFY(edit->isEnabled());
    const QString text = edit->text();
    QTest::mouseDClick(edit, Qt::LeftButton, {}, QPoint(20, edit->height() / 2));
    QCOMPARE(edit->selectedText(), text);
  }
};

// QTEST_MAIN creates the application and runs each private slot in order, calling init before each
// test and, where defined, cleanup after it.
QTEST_MAIN(FilterSettingsWindowTest)
#include "filter_settings_window_test.moc"
