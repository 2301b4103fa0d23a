/*
 * Loads and saves the keep rule, the removal mode and the protected folders in an INI file,
 * parsing the file's other entries back in so a save keeps them. Loading falls back to the
 * defaults for anything missing or unknown. Saving sets every entry in one parsed INI and replaces
 * the file in a single write.
 */
#include "fileops/kept_choices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file_replace.h"
#include "platform/ini_file.h"
#include "platform/user_folders.h"

namespace quelvane {
namespace {

const std::string kKeepSection = "keep";
const std::string kRuleKey = "rule";
const std::string kModeKey = "mode";
const std::string kProtectedSection = "protected";
const std::string kFolderKeyHead = "folder";

std::string FolderKey(size_t number) {
  return kFolderKeyHead + std::to_string(number);
}

// True when an INI value line can hold the text and give it back unchanged.
bool FitsOneValue(const std::string& text) {
  return !text.empty() && text.size() <= kIniValueLimit &&
         text.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::string KeptChoicesPath() {
  return UserFile("XDG_CONFIG_HOME", ".config", "quelvane.ini");
}

KeptChoices LoadKeptChoices(const std::string& path) {
  KeptChoices choices;
  std::string bytes;
  if (path.empty() || !ReadWholeFile(path, bytes)) return choices;
  const IniFile ini = IniFile::Parse(bytes);
  choices.rule = KeepRuleFromName(ini.Read(kKeepSection, kRuleKey)).value_or(KeepRule::First);
  choices.mode =
      RemovalModeFromName(ini.Read(kKeepSection, kModeKey)).value_or(RemovalMode::Permanent);
  // Folder keys are read from folder1 upward and stop at the first empty value, so a gap hides
  // every later folder.
  for (size_t number = 1;; ++number) {
    std::string folder = ini.Read(kProtectedSection, FolderKey(number));
    if (folder.empty()) break;
    choices.protected_folders.push_back(std::move(folder));
  }
  return choices;
}

KeptChoices LoadKeptChoices() {
  return LoadKeptChoices(KeptChoicesPath());
}

Failure SaveKeptChoices(const std::string& path, const KeptChoices& choices) {
  if (path.empty()) return Failure::System(ENOENT, path);
  if (Failure made = MakeParentFolders(path); !made.ok()) return made;
  // The file may hold other choices: one that is there but cannot be read is left alone
  // rather than replaced by these entries alone.
  std::string bytes;
  IniFile ini;
  struct stat st {};
  // A file that cannot be read but exists as a regular file ends the save with EACCES; otherwise
  // (a missing file, say) the save starts from an empty INI.
  if (ReadWholeFile(path, bytes)) {
    ini = IniFile::Parse(bytes);
  } else if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    return Failure::System(EACCES, path);
  }
  ini.Set(kKeepSection, kRuleKey, std::string(KeepRuleName(choices.rule)));
  ini.Set(kKeepSection, kModeKey, std::string(RemovalModeName(choices.mode)));
  Failure unfit = Failure::Ok();
  size_t number = 0;
  for (const std::string& folder : choices.protected_folders) {
    // An unfit folder takes no number, so the written keys stay consecutive from folder1, as
    // loading needs; only the first unfit folder is reported.
    if (!FitsOneValue(folder)) {
      if (unfit.ok()) unfit = Failure::System(EINVAL, folder);
      continue;
    }
    ini.Set(kProtectedSection, FolderKey(++number), folder);
  }
  // Folders of an earlier, longer list go.
  for (size_t stale = number + 1; ini.Remove(kProtectedSection, FolderKey(stale)); ++stale) {
  }
  // The unfit failure is returned only after the file is written, so the fitting folders are still
  // kept.
  if (Failure written = ReplaceFileContents(path, ini.Serialize()); !written.ok()) return written;
  return unfit;
}

Failure SaveKeptChoices(const KeptChoices& choices) {
  return SaveKeptChoices(KeptChoicesPath(), choices);
}

}  // namespace quelvane
