#pragma once
// The window in which the user edits the filters: file types, size rule, name rule and the
// show-duplicates switch. Frameless with its own title bar; the main window may exec() it
// modally or show() it modeless.

#include <QDialog>
#include <QString>
#include <map>
#include <string>

#include "app/dialog_view.h"
#include "search/filter_settings.h"
#include "search/settings_form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace quelvane {

class FilterSettingsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit FilterSettingsWindow(FilterSettings& settings, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildTitleBar();
  void BuildTypeGroup();
  void BuildSizeGroup();
  void BuildNameGroup();
  void BuildDuplicateGroup();

  // Widgets <-> form. A text the user left as shown keeps the exact bytes it was shown from;
  // anything else is what the user typed.
  void ShowForm();
  void ReadForm();
  void ShowTextIn(QWidget* box, const std::string& bytes);
  std::string TextOf(QWidget* box) const;

  void SetEnabledAfterLoad();
  void OnSizeSwitchSelected();
  void OnNameSwitchSelected();
  void OnDuplicatesClicked(bool checked);
  void OnReset();
  void OnApply();

  FilterSettings& m_settings;
  SettingsForm m_form;
  WidgetMessageView m_view;

  QComboBox* m_fileType = nullptr;
  QLineEdit* m_extensions = nullptr;
  QComboBox* m_sizeSwitch = nullptr;
  QComboBox* m_sizeComparison = nullptr;
  QLineEdit* m_sizeValue = nullptr;
  QComboBox* m_sizeUnit = nullptr;
  QComboBox* m_nameSwitch = nullptr;
  QLineEdit* m_nameKeywords = nullptr;
  QCheckBox* m_duplicates = nullptr;

  struct Shown {
    std::string bytes;
    QString text;
  };
  std::map<const QWidget*, Shown> m_shown;
};

}  // namespace quelvane
