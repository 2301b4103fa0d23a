#pragma once
// The desktop's services for paths, reached with a path's exact bytes: a path goes out as a
// file: URL of its percent-encoded bytes, never decoded into a QString, so a name that is not
// UTF-8 reaches the right file.

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace quelvane {

// Opens a file or folder with the desktop's program for it; false when nothing could take it.
// A relative path is taken from the current folder.
bool OpenOnDesktop(const std::string& path);

// Shows the file selected in the file manager through the session bus's
// org.freedesktop.FileManager1 ShowItems call. The call is made without waiting, so a slow
// file manager never holds up the window; when the bus, the service or the call fails, the
// folder that holds the file is opened instead. False when not even that could be tried.
bool RevealOnDesktop(const std::string& path);

// The folder that holds a path: "/a/b" for "/a/b/c.txt", "/" for "/c.txt".
std::string ContainingFolder(const std::string& path);

// Shown when a name that a dialog chose names nothing on disk.
inline const std::string kUnusableFolderMessage = "无法使用该文件夹：名称中含有无法识别的字符。";

// A folder name that a Qt dialog chose, as bytes; nothing when those bytes name no folder (a
// name that is not UTF-8 does not survive the dialog's QString).
std::optional<std::string> ChosenFolderBytes(const QString& chosen);
// The same for a save dialog's file name: nothing when a folder on its way shows U+FFFD and
// is not there. A folder that is simply missing is left to the export, which says so.
std::optional<std::string> ChosenSaveNameBytes(const QString& chosen);

// The index of the first "*.ext" filter whose extension ends the name (ASCII case ignored), or 0.
int FilterIndexFor(const std::string& name, const std::vector<std::string>& filters);

}  // namespace quelvane
