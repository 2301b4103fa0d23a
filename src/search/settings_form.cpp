/*
 * Moves the filter window's values between the settings file, the form and the FilterSettings that
 * a find uses. LoadSettingsForm reads the file into the form when the window opens, and falls back
 * to the prompt texts when the file holds none of the free-text fields. ApplyFilterSettings
 * rebuilds FilterSettings from the form, rewrites the file, and only then checks the size fields.
 * The two Select functions copy a box's choice into both the form and the settings at once.
 */
#include "search/settings_form.h"

#include "platform/text.h"
#include "search/settings_file.h"

namespace quelvane {
namespace {

// Section and key of each form entry.
const std::string kSecExt = "文件后缀";
const std::string kSecType = "选择类型";
const std::string kSecCmp = "限制类型";
const std::string kSecSize = "限制大小";
const std::string kSecUnit = "限制单位";
const std::string kSecNames = "限制名称";
const std::string kSecSizeOn = "筛大小";
const std::string kSecNameOn = "筛名称";
const std::string kKeyOn = "是否";
// Written with a trailing blank; the INI layer ignores blanks at the ends of names, so the
// value is found again when read without it.
const std::string kNameModeWrite = "全局_单选名称项 ";
const std::string kNameModeRead = "全局_单选名称项";
const std::string kSizeFlag = "全局_筛大小 ";
const std::string kTrue = "真";
const std::string kFalse = "假";

}  // namespace

// Only texts are set; 显示相同 is left as it is. The extension gets kExtensionPrompt, which
// ApplyFilterSettings rejects and FindCommand::Run refuses.
void ResetSettingsForm(SettingsForm& form) {
  form.文件类型 = "请选择内容";
  form.限制大小类型 = "请选择";
  form.单位 = "请选择单位";
  form.限制名称 = "关键词用英文逗号隔开。如：预览视频,样片";
  form.大小数值 = "填写整数";
  form.文件后缀 = kExtensionPrompt;
  form.是否筛选大小 = kFilterOff;
  form.是否限制名称 = kFilterOff;
}

void LoadSettingsForm(SettingsForm& form, FilterSettings& settings) {
  IniFile ini = LoadSettingsIni();
  form.文件后缀 = ini.Read(kSecExt, kSecExt);
  form.限制名称 = ini.Read(kSecNames, kSecNames);
  form.大小数值 = ini.Read(kSecSize, kSecSize);
  form.文件类型 = ini.Read(kSecType, kSecType);
  form.限制大小类型 = ini.Read(kSecCmp, kSecCmp);
  form.单位 = ini.Read(kSecUnit, kSecUnit);
  // Both on/off modes are stored under the same key, 是否, and only their sections tell them apart.
  form.是否筛选大小 = ini.Read(kSecSizeOn, kKeyOn);
  form.是否限制名称 = ini.Read(kSecNameOn, kKeyOn);
  // These two are taken from the file before the reset check below, so they keep the stored values
  // even when the form goes back to its prompts.
  settings.NameModeNumber = TextToInteger(ini.Read(kNameModeRead, kNameModeRead));
  settings.SizeFilterFlag = ini.Read(kSizeFlag, kSizeFlag) == kTrue;
  // The form returns to the prompts only when all three free-text entries are empty, as with no
  // file at all. If any one of them is set, the form shows the stored values, even where some are
  // empty.
  if (form.文件后缀.empty() && form.限制名称.empty() && form.大小数值.empty()) {
    ResetSettingsForm(form);
  }
  // SizeComparison is not read from the file here and keeps its current value.
  settings.ExtensionList = form.文件后缀;
  settings.SizeFilterMode = form.是否筛选大小;
  settings.SizeValue = TextToInteger(form.大小数值);
  settings.SizeUnit = form.单位;
  settings.NameKeywords = form.限制名称;
  settings.NameFilterMode = form.是否限制名称;
  // The box shows the run's own choice: left unticked, applying a new extension would turn
  // duplicate detection off without a word.
  form.显示相同 = settings.ShowDuplicates;
}

bool ApplyFilterSettings(const SettingsForm& form, FilterSettings& settings, View& view) {
  // This check runs before anything is changed, so an empty or prompt extension leaves both the
  // settings and the file as they were.
  if (form.文件后缀.empty() || form.文件后缀 == kExtensionPrompt) {
    view.ShowMessage(kMsgInfo, "请选择或填写文件类型!");
    return false;
  }
  // Every field goes back to its default except NameModeNumber. When 是否限制名称 is neither
  // kNameInclude nor kNameSkip, the previous 1 or 2 stays.
  int64_t name_mode = settings.NameModeNumber;
  settings = FilterSettings{};
  settings.NameModeNumber = name_mode;
  settings.ExtensionList = form.文件后缀;
  settings.SizeFilterMode = form.是否筛选大小;
  settings.SizeComparison = form.限制大小类型;
  settings.SizeValue = TextToInteger(form.大小数值);
  settings.SizeUnit = form.单位;
  settings.NameFilterMode = form.是否限制名称;
  settings.NameKeywords = form.限制名称;
  settings.ShowDuplicates = form.显示相同;
  if (form.是否限制名称 == kNameInclude) settings.NameModeNumber = 1;
  if (form.是否限制名称 == kNameSkip) settings.NameModeNumber = 2;
  settings.SizeFilterFlag = form.是否筛选大小 == kFilterOn;

  // The whole new file in one step: the eight form entries, then the two flags.
  RewriteSettings({
      {kSecExt, kSecExt, form.文件后缀},
      {kSecType, kSecType, form.文件类型},
      {kSecCmp, kSecCmp, form.限制大小类型},
      {kSecSize, kSecSize, form.大小数值},
      {kSecUnit, kSecUnit, form.单位},
      {kSecNames, kSecNames, form.限制名称},
      {kSecSizeOn, kKeyOn, form.是否筛选大小},
      {kSecNameOn, kKeyOn, form.是否限制名称},
      {kNameModeWrite, kNameModeWrite, ToDecimal(settings.NameModeNumber)},
      {kSizeFlag, kSizeFlag, settings.SizeFilterFlag ? kTrue : kFalse},
  });

  // The file has already been rewritten at this point, so incomplete size settings are saved even
  // when a false below keeps the window open.
  if (form.是否筛选大小 != kFilterOn) return true;
  // Each check only compares a field with its prompt text, and the first field still showing its
  // prompt gives the message.
  if (form.限制大小类型 == kChoosePrompt) {
    view.ShowMessage(kMsgInfo, "您选择了筛选大小，但却未设置筛选大小参数，请选择下面参数！");
    return false;
  }
  if (form.大小数值 == "填写整数") {
    view.ShowMessage(kMsgInfo, "请填写筛选大小！");
    return false;
  }
  if (form.单位 == kUnitPrompt) {
    view.ShowMessage(kMsgInfo, "请选择单位！");
    return false;
  }
  return true;
}

// Changes the form and the live settings without writing the file; the file gets the value at the
// next apply.
void SelectSizeComparison(SettingsForm& form, FilterSettings& settings, const std::string& item) {
  form.限制大小类型 = item;
  settings.SizeComparison = item;
}

void SelectSizeUnit(SettingsForm& form, FilterSettings& settings, const std::string& item) {
  form.单位 = item;
  settings.SizeUnit = item;
}

}  // namespace quelvane
