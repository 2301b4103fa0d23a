/*
 * Builds the frameless filter-settings dialog at fixed positions and keeps a SettingsForm between
 * the widgets and FilterSettings. The constructor loads the form from the settings, shows it, then
 * sets which size and name fields are enabled; from then on, the switches' handlers keep those
 * states in step. Each text shown through ShowTextIn is stored in m_shown together with the bytes
 * it came from. TextOf therefore returns exact bytes for an untouched field and uses TypedText
 * only for edited ones. Apply reads the form back and closes only when ApplyFilterSettings accepts
 * it; the title bar's close button rejects without applying.
 */
#include "app/filter_settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "app/app_text.h"
#include "app/chrome.h"
#include "app/pictures.h"
#include "search/type_presets.h"

namespace quelvane {
namespace {

const QColor kBackground(243, 245, 248);
const QColor kBorder(31, 78, 121);
const QColor kMarkText(214, 48, 49);

const char* const kDuplicatesWarning =
    "选中该选项将显示重复文件。如您的文件比较多或者比较大将比较耗时，"
    "您可以去泡杯茶或先忙其他事情，过会在来查看结果！";
const char* const kDuplicatesCaption = "显示重复文件：";

// An editable combo box whose items keep the exact bytes they stand for.
QComboBox* NewComboBox(const QString& name, const QRect& place, QWidget* parent,
                       const std::vector<std::string>& items) {
  auto* box = Placed(new QComboBox(parent), name, place);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);  // a typed text stays a text, not a new item
  box->setCompleter(nullptr);                 // and is taken as typed
  // Every item fits in the popup without scrolling.
  box->setMaxVisibleItems(static_cast<int>(items.size()));
  for (const std::string& item : items) {
    // The item data holds the raw bytes, so ItemBytes returns them whatever ShowText made of them
    // for display.
    box->addItem(ShowText(item), QByteArray(item.data(), static_cast<qsizetype>(item.size())));
  }
  return box;
}

// Returns the bytes NewComboBox stored for an item; an index without data gives an empty string.
std::string ItemBytes(const QComboBox* box, int index) {
  const QByteArray bytes = box->itemData(index).toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QLineEdit* NewEditBox(const QString& name, const QRect& place, QWidget* parent) {
  return Placed(new QLineEdit(parent), name, place);
}

QGroupBox* NewGroupBox(const QString& name, const QString& caption, const QRect& place,
                       QWidget* parent) {
  auto* group = Placed(new QGroupBox(caption, parent), name, place);
  group->setFont(UiFont());
  return group;
}

}  // namespace

FilterSettingsWindow::FilterSettingsWindow(FilterSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_settings(settings), m_view(this) {
  DressWindow(this, QStringLiteral("FilterSettingsWindow"), QStringLiteral("查找文件设置"),
              QSize(529, 464), kBackground);
  // The window's own look, complete in itself: opened from the main window it would otherwise
  // take that window's rules, among them the big find button's look for "超级按钮1".
  setStyleSheet(QStringLiteral(
      "QGroupBox { background: #ffffff; border: 1px solid #c9d4e1; border-radius: 4px;"
      "  margin-top: 8px; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: #1f4e79; }"
      "QGroupBox > QLineEdit { background: white; border: 1px solid #b9b9b9; border-radius: 2px;"
      "  padding: 0 3px; }"
      "QGroupBox > QLineEdit:focus { border-color: #5b93d3; }"
      "QGroupBox > QLineEdit:disabled { background: #f2f2f2; color: #9a9a9a;"
      "  border-color: #d0d0d0; }"
      "QComboBox QLineEdit { border: none; background: transparent; padding: 0; }"
      "QPushButton { background: #fbfbfb; color: #222222; border: 1px solid #b9b9b9;"
      "  border-radius: 3px; font-size: 12px; }"
      "QPushButton:hover { background: #eaf2fb; border-color: #5b93d3; }"
      "QPushButton:pressed { background: #d6e6f7; }"
      "QPushButton#超级按钮2 { background: #2f6fb5; color: white; border: 1px solid #285f9c; }"
      "QPushButton#超级按钮2:hover { background: #3a7fcb; }"
      "QPushButton#超级按钮2:pressed { background: #285f9c; }"));

  BuildTitleBar();
  BuildTypeGroup();
  BuildSizeGroup();
  BuildNameGroup();
  BuildDuplicateGroup();

  auto* apply = Placed(new QPushButton(QStringLiteral("应用并关闭"), this),
                       QStringLiteral("超级按钮2"), QRect(141, 421, 100, 28));
  auto* reset = Placed(new QPushButton(QStringLiteral("初始化参数"), this),
                       QStringLiteral("超级按钮1"), QRect(287, 420, 100, 28));
  // Return in a text box must not apply and close the window behind the user's back.
  for (QPushButton* button : {apply, reset}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(apply, &QPushButton::clicked, this, &FilterSettingsWindow::OnApply);
  connect(reset, &QPushButton::clicked, this, &FilterSettingsWindow::OnReset);

  auto* dragger = new WindowDragger(this);
  // Group boxes and caption labels become drag handles for the frameless window. This runs after
  // every group is built, so every label inside the groups is included.
  for (QWidget* surface : findChildren<QWidget*>()) {
    if (qobject_cast<CaptionLabel*>(surface) || qobject_cast<QGroupBox*>(surface)) {
      dragger->Watch(surface);
    }
  }
  dragger->Watch(findChild<QWidget*>(QStringLiteral("图片框1")));
  dragger->Watch(findChild<QWidget*>(QStringLiteral("图片框4")));

  // Order matters. The form is filled before it is shown, and SetEnabledAfterLoad reads the
  // switches through TextOf, which relies on the texts ShowForm recorded.
  LoadSettingsForm(m_form, m_settings);
  ShowForm();
  SetEnabledAfterLoad();
}

void FilterSettingsWindow::BuildTitleBar() {
  const TitleBar bar =
      quelvane::BuildTitleBar(this, QStringLiteral(":/pictures/logo.svg"), QRect(10, 5, 30, 30),
                              QStringLiteral("透明标签6"), QStringLiteral("文件筛选设置"));
  connect(bar.close, &PictureBox::Released, this, &QDialog::reject);  // nothing is applied
}

void FilterSettingsWindow::BuildTypeGroup() {
  QGroupBox* group = NewGroupBox(QStringLiteral("分组框1"), QStringLiteral("1.类型筛选（必选）"),
                                 QRect(15, 60, 496, 88), this);
  auto* mark = new CaptionLabel(QStringLiteral("透明标签2"), QStringLiteral("*"),
                                QRect(123, -6, 24, 32), group);
  QPalette red = mark->palette();
  red.setColor(QPalette::WindowText, kMarkText);
  mark->setPalette(red);
  new CaptionLabel(QStringLiteral("透明标签5"), QStringLiteral("文件类型："), QRect(29, 18, 71, 32),
                   group);
  std::vector<std::string> types;
  // Items follow the order of kTypePresets, so an item's index is also its preset's index, which
  // the activated handler relies on.
  for (const TypePreset& preset : kTypePresets)
    types.emplace_back(preset.item);
  m_fileType = NewComboBox(QStringLiteral("文件类型"), QRect(98, 23, 151, 23), group, types);
  // The note starts a few pixels right of its place, clear of the combo box's edge, and on
  // the combo box's text line.
  auto* note = new CaptionLabel(QStringLiteral("透明标签11"),
                                QStringLiteral("注：后缀越少，搜索越快，最好一个后缀。"),
                                QRect(247, 25, 240, 34), group);
  note->setIndent(8);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note->setContentsMargins(0, 1, 0, 0);
  new CaptionLabel(QStringLiteral("透明标签3"), QStringLiteral("文件后缀："), QRect(29, 49, 61, 32),
                   group);
  m_extensions = NewEditBox(QStringLiteral("文件后缀"), QRect(98, 53, 300, 24), group);

  // activated fires only on a choice the user makes, not on setEditText, so showing the form never
  // overwrites the extensions.
  connect(m_fileType, &QComboBox::activated, this, [this](int index) {
    // An index outside the presets, such as -1, does nothing.
    if (index < 0 || index >= static_cast<int>(kTypePresets.size())) return;
    // The preset's extensions are recorded as shown, so untouched they are read back as exact
    // bytes.
    ShowTextIn(m_extensions, kTypePresets[static_cast<size_t>(index)].extensions);
  });
}

void FilterSettingsWindow::BuildSizeGroup() {
  QGroupBox* group = NewGroupBox(QStringLiteral("分组框2"), QStringLiteral("2.大小筛选（选填）："),
                                 QRect(14, 151, 501, 88), this);
  new CaptionLabel(QStringLiteral("透明标签9"), QStringLiteral("是否筛选："), QRect(31, 18, 59, 32),
                   group);
  m_sizeSwitch = NewComboBox(QStringLiteral("是否筛选大小"), QRect(100, 23, 120, 20), group,
                             {kFilterOff, kFilterOn});
  new CaptionLabel(QStringLiteral("透明标签4"), QStringLiteral("跳过大小："), QRect(31, 49, 59, 32),
                   group);
  m_sizeComparison = NewComboBox(QStringLiteral("限制大小类型"), QRect(100, 54, 80, 26), group,
                                 {kSkipSmaller, kSkipEqual, kSkipLarger});
  m_sizeValue = NewEditBox(QStringLiteral("大小数值"), QRect(188, 54, 72, 24), group);
  m_sizeUnit =
      NewComboBox(QStringLiteral("单位"), QRect(267, 54, 95, 26), group, {"B", "KB", "MB", "GB"});
  new CaptionLabel(QStringLiteral("透明标签8"), QStringLiteral("的文件。"), QRect(366, 51, 49, 32),
                   group);

  connect(m_sizeSwitch, &QComboBox::activated, this, &FilterSettingsWindow::OnSizeSwitchSelected);
  connect(m_sizeComparison, &QComboBox::activated, this, [this](int index) {
    // m_shown then pairs the combo's current text with the form's 限制大小类型 as it stands after this
    // call. A later TextOf on the unchanged combo therefore returns the form's bytes instead of
    // converting the text.
    SelectSizeComparison(m_form, m_settings, ItemBytes(m_sizeComparison, index));
    m_shown[m_sizeComparison] = {m_form.限制大小类型, m_sizeComparison->currentText()};
  });
  connect(m_sizeUnit, &QComboBox::activated, this, [this](int index) {
    SelectSizeUnit(m_form, m_settings, ItemBytes(m_sizeUnit, index));
    // The same pairing, here for the unit combo and the form's 单位.
    m_shown[m_sizeUnit] = {m_form.单位, m_sizeUnit->currentText()};
  });
}

void FilterSettingsWindow::BuildNameGroup() {
  QGroupBox* group = NewGroupBox(QStringLiteral("分组框3"), QStringLiteral("3.名称筛选（选填）："),
                                 QRect(14, 241, 501, 88), this);
  new CaptionLabel(QStringLiteral("透明标签10"), QStringLiteral("是否筛选："),
                   QRect(32, 21, 59, 32), group);
  m_nameSwitch = NewComboBox(QStringLiteral("是否限制名称"), QRect(99, 24, 120, 20), group,
                             {kFilterOff, kNameInclude, kNameSkip});
  new CaptionLabel(QStringLiteral("透明标签7"), QStringLiteral("关键字："), QRect(32, 53, 49, 32),
                   group);
  m_nameKeywords = NewEditBox(QStringLiteral("限制名称"), QRect(99, 55, 300, 24), group);
  new CaptionLabel(QStringLiteral("透明标签12"), QStringLiteral("英文逗号隔开"),
                   QRect(405, 55, 80, 24), group);

  connect(m_nameSwitch, &QComboBox::activated, this, &FilterSettingsWindow::OnNameSwitchSelected);
}

void FilterSettingsWindow::BuildDuplicateGroup() {
  QGroupBox* group =
      NewGroupBox(QStringLiteral("分组框4"), QStringLiteral("4.重复文件筛选（选填）："),
                  QRect(14, 333, 501, 53), this);
  m_duplicates = Placed(new QCheckBox(QStringLiteral("显示重复文件"), group),
                        QStringLiteral("显示相同"), QRect(34, 21, 99, 24));
  // clicked, unlike toggled, comes only from the user, so ShowForm's setChecked never pops up the
  // warning.
  connect(m_duplicates, &QCheckBox::clicked, this, &FilterSettingsWindow::OnDuplicatesClicked);

  // A double click selects a text box's whole text, so that typing replaces a prompt.
  for (QLineEdit* edit : {m_extensions, m_sizeValue, m_nameKeywords})
    edit->installEventFilter(this);
}

// Only QLineEdit and QComboBox are shown. For any other widget the pair is still recorded, but
// nothing appears on screen.
void FilterSettingsWindow::ShowTextIn(QWidget* box, const std::string& bytes) {
  const QString text = ShowText(bytes);
  if (auto* edit = qobject_cast<QLineEdit*>(box)) {
    edit->setText(text);
    edit->setCursorPosition(0);  // a long prompt shows from its start
  } else if (auto* combo = qobject_cast<QComboBox*>(box)) {
    combo->setEditText(text);
    combo->lineEdit()->setCursorPosition(0);
  }
  // Keeping both the bytes and the text lets TextOf recognise an untouched field by its text
  // alone.
  m_shown[box] = {bytes, text};
}

// Suppose bytes were shown as "abc". If the field still reads "abc", even after edits that
// returned to it, the original bytes come back. If it reads "abd", the result is TypedText("abd").
// A box never passed to ShowTextIn always goes through TypedText.
std::string FilterSettingsWindow::TextOf(QWidget* box) const {
  QString text;
  if (auto* edit = qobject_cast<QLineEdit*>(box)) text = edit->text();
  // For an editable combo, currentText is the edit text, so a typed value is read as well.
  if (auto* combo = qobject_cast<QComboBox*>(box)) text = combo->currentText();
  const auto shown = m_shown.find(box);
  if (shown != m_shown.end() && shown->second.text == text) return shown->second.bytes;
  return TypedText(text);
}

void FilterSettingsWindow::ShowForm() {
  ShowTextIn(m_fileType, m_form.文件类型);
  ShowTextIn(m_extensions, m_form.文件后缀);
  ShowTextIn(m_sizeSwitch, m_form.是否筛选大小);
  ShowTextIn(m_sizeComparison, m_form.限制大小类型);
  ShowTextIn(m_sizeValue, m_form.大小数值);
  ShowTextIn(m_sizeUnit, m_form.单位);
  ShowTextIn(m_nameSwitch, m_form.是否限制名称);
  ShowTextIn(m_nameKeywords, m_form.限制名称);
  m_duplicates->setChecked(m_form.显示相同);
}

// Mirrors ShowForm over the same eight fields plus the check box; every untouched field keeps its
// exact bytes.
void FilterSettingsWindow::ReadForm() {
  m_form.文件类型 = TextOf(m_fileType);
  m_form.文件后缀 = TextOf(m_extensions);
  m_form.是否筛选大小 = TextOf(m_sizeSwitch);
  m_form.限制大小类型 = TextOf(m_sizeComparison);
  m_form.大小数值 = TextOf(m_sizeValue);
  m_form.单位 = TextOf(m_sizeUnit);
  m_form.是否限制名称 = TextOf(m_nameSwitch);
  m_form.限制名称 = TextOf(m_nameKeywords);
  m_form.显示相同 = m_duplicates->isChecked();
}

// This method only disables fields, since the widgets start enabled; a switch that is on needs
// nothing here.
void FilterSettingsWindow::SetEnabledAfterLoad() {
  if (TextOf(m_sizeSwitch) == kFilterOff) {
    for (QWidget* box : std::initializer_list<QWidget*>{m_sizeComparison, m_sizeUnit, m_sizeValue})
      box->setEnabled(false);
  }
  if (TextOf(m_nameSwitch) == kFilterOff) m_nameKeywords->setEnabled(false);
}

// Turning a filter off disables its three fields and refills them with prompts. Turning it on
// leaves whatever they held, prompts included.
void FilterSettingsWindow::OnSizeSwitchSelected() {
  const bool on = TextOf(m_sizeSwitch) != kFilterOff;
  for (QWidget* box : std::initializer_list<QWidget*>{m_sizeComparison, m_sizeUnit, m_sizeValue})
    box->setEnabled(on);
  if (on) return;
  ShowTextIn(m_sizeComparison, kChoosePrompt);
  ShowTextIn(m_sizeUnit, kUnitPrompt);
  ShowTextIn(m_sizeValue, "填写整数");
}

void FilterSettingsWindow::OnNameSwitchSelected() {
  m_nameKeywords->setEnabled(TextOf(m_nameSwitch) != kFilterOff);
}

// The warning appears only when the box becomes checked; unchecking is silent.
void FilterSettingsWindow::OnDuplicatesClicked(bool checked) {
  if (checked) m_view.ShowMessage(kMsgInfo, kDuplicatesWarning, kDuplicatesCaption);
}

// ReadForm runs first, so the form holds the widgets' current values before ResetSettingsForm
// changes them.
void FilterSettingsWindow::OnReset() {
  ReadForm();
  ResetSettingsForm(m_form);
  ShowForm();  // texts only: enabled states stay as they are
}

void FilterSettingsWindow::OnApply() {
  ReadForm();
  // If the form is refused, the window stays open with the user's edits. ApplyFilterSettings is
  // handed m_view, so any message it shows is modal for this window.
  if (ApplyFilterSettings(m_form, m_settings, m_view)) accept();
}

// The test is by type, so any QLineEdit this object watches selects all on a double-click; every
// other event goes to QDialog.
bool FilterSettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
      edit->selectAll();
      // Consuming the event keeps the line edit from selecting a single word.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FilterSettingsWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // Without a system frame the window needs an edge of its own against what lies behind it.
  QPainter painter(this);
  painter.setPen(kBorder);
  // Shrinking the rectangle by one pixel at the right and bottom keeps the one-pixel pen's right
  // and bottom lines inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace quelvane
