/*
 * Keeps the program's settings in one INI file, dataconfig.ini, in the folder given to
 * UseSettingsFolder or else in the current directory at each call. Every read and every write goes
 * through LoadSettingsIni, which parses the whole file again, so nothing is cached between calls.
 * Each write builds the whole text anew and hands it to ReplaceFileContents.
 */
#include "search/settings_file.h"

#include <utility>

#include "platform/file_replace.h"

namespace quelvane {
namespace {

const std::string kSearchDirSection = "载入目录";
const std::string kTargetDirSection = "保存目录";

// The folder UseSettingsFolder named; empty: the current directory.
std::string& SettingsFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

void UseSettingsFolder(std::string folder) { SettingsFolder() = std::move(folder); }

std::string SettingsFilePath() {
  std::string dir = SettingsFolder().empty() ? CurrentDirectory() : SettingsFolder();
  // Without a current directory, the name alone still means "here".
  if (dir.empty()) return "dataconfig.ini";
  // The slash is added only when missing, so "/home/x/" and "/home/x" both give
  // "/home/x/dataconfig.ini".
  if (dir.back() != '/') dir += '/';
  return dir + "dataconfig.ini";
}

IniFile LoadSettingsIni() {
  std::string bytes;
  // A missing or unreadable file gives an empty IniFile, so every later Read on it comes back
  // empty.
  if (!ReadWholeFile(SettingsFilePath(), bytes)) return IniFile();
  return IniFile::Parse(bytes);
}

std::string ReadSetting(const std::string& section, const std::string& key) {
  return LoadSettingsIni().Read(section, key);
}

void WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
  IniFile ini = LoadSettingsIni();
  ini.Set(section, key, value);
  ReplaceFileContents(SettingsFilePath(), ini.Serialize());
}

void RewriteSettings(const std::vector<IniEntry>& entries) {
  ReplaceFileContents(SettingsFilePath(), IniFile::FromEntries(entries).Serialize());
}

Directories LoadDirectories() {
  IniFile ini = LoadSettingsIni();
  Directories dirs;
  // Each directory is stored under a key named the same as its section.
  dirs.target = ini.Read(kTargetDirSection, kTargetDirSection);
  dirs.search = ini.Read(kSearchDirSection, kSearchDirSection);
  return dirs;
}

void SaveDirectoriesAtExit(const Directories& dirs) {
  RewriteSettings({{kSearchDirSection, kSearchDirSection, dirs.search},
                   {kTargetDirSection, kTargetDirSection, dirs.target}});
}

}  // namespace quelvane
