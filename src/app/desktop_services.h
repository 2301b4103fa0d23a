#pragma once
// The desktop's services for paths, reached with a path's exact bytes: a path goes out as a
// file: URL of its percent-encoded bytes, never decoded into a QString, so a name that is not
// UTF-8 reaches the right file.

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelvane {

// The box for a path the desktop could not open: this text, then the path.
inline const std::string kOpenFailedText = "无法打开：";

// Told, on the UI thread, the path that could not be opened.
using OpenFailed = std::function<void(const std::string& path)>;

// Opens a file or folder with the desktop's program for it: `xdg-open` (else `gio open`) runs
// as a child process with the path's file: URL, without waiting for it. When neither program
// is there, it cannot start, or it ends with a failure status, on_failure is told, later, from
// the event loop; false when no program could even be started. A relative path is taken from
// the current folder.
bool OpenOnDesktop(const std::string& path, OpenFailed on_failure = {});

// Shows the file selected in the file manager through the session bus's
// org.freedesktop.FileManager1 ShowItems call. The call is made without waiting, so a slow
// file manager never holds up the window; when the bus, the service or the call fails, the
// folder that holds the file is opened instead, and on_failure hears of that folder when it
// cannot be opened either. False when not even that could be tried.
bool RevealOnDesktop(const std::string& path, OpenFailed on_failure = {});

// The openers started and not yet ended (for tests).
int RunningOpeners();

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
