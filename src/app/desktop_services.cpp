/*
 * Hands paths to the desktop. A path is made absolute against the current folder and turned into a
 * file: URL, then passed either to an xdg-open or gio child process or to the session bus's
 * FileManager1 ShowItems call. Both routes are asynchronous: results arrive through Qt signals,
 * and failures reach the caller's OpenFailed callback only through a zero-delay timer on the event
 * loop. RevealOnDesktop falls back to opening the containing folder through OpenOnDesktop when the
 * bus is missing or the call errors. The remaining helpers turn dialog QStrings back into bytes
 * and pick a save filter by extension.
 */
#include "app/desktop_services.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "platform/file_url.h"
#include "platform/fs_ops.h"
#include "platform/text.h"

namespace quelvane {
namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// A path starting with '/' is returned as is. Any other path is joined to the current folder:
// "a/b" in "/home/u" gives "/home/u/a/b", and in "/" gives "/a/b" rather than "//a/b". If the
// current folder cannot be read, the relative path comes back unchanged.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code error;
  const std::string here = std::filesystem::current_path(error).native();
  if (error || here.empty()) return path;
  return here == "/" ? "/" + path : here + "/" + path;
}

QUrl UrlOf(const std::string& path) {
  return QUrl::fromEncoded(QByteArray::fromStdString(FileUrlOf(Absolute(path))));
}

// Read by RunningOpeners. Each OpenOnDesktop call that reaches a process adds one, and that
// process's end lambda takes it back exactly once.
int g_running_openers = 0;

// Tells on_failure from the event loop, so that a box it shows never runs inside the
// process's own signal.
void TellFailure(const OpenFailed& on_failure, const std::string& path) {
  if (!on_failure) return;
  // The lambda holds its own copies of the callback and the path, so the caller's objects may be
  // gone by the time it runs. The application instance is the timer's context.
  QTimer::singleShot(0, QCoreApplication::instance(), [on_failure, path] { on_failure(path); });
}

}  // namespace

// Works on the absolute form, so "c.txt" in "/home/u" gives "/home/u". A slash at index 0 means
// the parent is the root. npos only arises for a relative path whose current folder could not be
// read, and then that path itself is returned.
std::string ContainingFolder(const std::string& path) {
  const std::string absolute = Absolute(path);
  const size_t slash = absolute.find_last_of('/');
  if (slash == std::string::npos) return absolute;
  return slash == 0 ? std::string("/") : absolute.substr(0, slash);
}

bool OpenOnDesktop(const std::string& path, OpenFailed on_failure) {
  // The URL is all ASCII, so a name that is not UTF-8 reaches the program unchanged.
  QStringList arguments{QString::fromLatin1(UrlOf(path).toEncoded())};
  // xdg-open takes the URL as its only argument. gio needs the "open" subcommand in front of it,
  // so the list becomes "open URL".
  QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (program.isEmpty()) {
    program = QStandardPaths::findExecutable(QStringLiteral("gio"));
    arguments.prepend(QStringLiteral("open"));
  }
  // Even when no program is found, the failure is reported asynchronously. False tells the caller
  // that nothing was started.
  if (program.isEmpty()) {
    TellFailure(on_failure, path);
    return false;
  }
  // Without a parent: a program still running when the window closes is left to go on, not
  // killed with the window.
  auto* process = new QProcess();
  process->setProgram(program);
  process->setArguments(arguments);
  // All three streams go to the null device, so the child never waits on input and never writes
  // into a pipe that nobody reads.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // Counted before start(), so end always has a matching increment, whichever signal calls it.
  ++g_running_openers;
  // This is the single place a run ends. It counts as success only for a normal exit with code 0.
  // deleteLater defers the deletion to the event loop, because end runs inside the process's own
  // signal.
  auto end = [process, path, on_failure](bool opened) {
    --g_running_openers;
    if (!opened) TellFailure(on_failure, path);
    process->deleteLater();
  };
  QObject::connect(process, &QProcess::finished, process,
                   [end](int code, QProcess::ExitStatus status) {
                     end(status == QProcess::NormalExit && code == 0);
                   });
  // A program that never started sends no finished signal.
  QObject::connect(process, &QProcess::errorOccurred, process, [end](QProcess::ProcessError error) {
    // Other errors, such as a crash, are left to finished, which still follows for a process that
    // did start.
    if (error == QProcess::FailedToStart) end(false);
  });
  process->start();
  // True means only that a start was attempted; the outcome reaches on_failure later.
  return true;
}

int RunningOpeners() {
  return g_running_openers;
}

bool RevealOnDesktop(const std::string& path, OpenFailed on_failure) {
  // Computed up front, so the no-bus fallback and the asynchronous error path open the same
  // folder.
  const std::string folder = ContainingFolder(path);
  QDBusConnection bus = QDBusConnection::sessionBus();
  // With no session bus, revealing becomes opening the folder, and the result is OpenOnDesktop's.
  if (!bus.isConnected()) return OpenOnDesktop(folder, on_failure);

  // The service name is also used as the interface name of the call.
  QDBusMessage call = QDBusMessage::createMethodCall(
      kFileManagerService, kFileManagerPath, kFileManagerService, QStringLiteral("ShowItems"));
  // The URL is all ASCII: every other byte is percent-encoded.
  call << QStringList{QString::fromLatin1(UrlOf(path).toEncoded())} << QString();
  // The watcher is parented to the application rather than to a window, and it deletes itself in
  // its own finished handler.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder, on_failure](QDBusPendingCallWatcher* finished) {
                     // Any D-Bus error, including no service owning the name, falls back to
                     // opening the folder. A successful call is not reported to the caller.
                     if (finished->isError()) OpenOnDesktop(folder, on_failure);
                     finished->deleteLater();
                   });
  return true;
}

// QFile::encodeName turns the dialog's text back into file-name bytes. Checking those bytes with
// IsDirectory catches a name whose original bytes did not survive the round trip. Empty text gives
// nothing without touching the disk.
std::optional<std::string> ChosenFolderBytes(const QString& chosen) {
  if (chosen.isEmpty()) return std::nullopt;
  const QByteArray bytes = QFile::encodeName(chosen);
  std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
  if (!IsDirectory(path)) return std::nullopt;
  return path;
}

// Only a name holding U+FFFD is suspected of lost bytes, and for such a name the encoded folder
// must exist. A name without U+FFFD passes even when its folder is missing: "/tmp/new/x.csv" with
// no /tmp/new is returned unchanged.
std::optional<std::string> ChosenSaveNameBytes(const QString& chosen) {
  if (chosen.isEmpty()) return std::nullopt;
  const QByteArray bytes = QFile::encodeName(chosen);
  std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
  const bool lossy = chosen.contains(QChar::ReplacementCharacter);
  if (lossy && !IsDirectory(ContainingFolder(path))) return std::nullopt;
  return path;
}

// Only filters of the form "*suffix", with at least one character after the star, take part, so a
// bare "*" is skipped. The case check means "*.CSV" matches "data.csv". The first match wins, and
// no match or an empty list gives 0.
int FilterIndexFor(const std::string& name, const std::vector<std::string>& filters) {
  for (size_t i = 0; i < filters.size(); ++i) {
    const std::string& filter = filters[i];
    if (filter.size() > 1 && filter.front() == '*' &&
        EndsWithIgnoreAsciiCase(name, std::string_view(filter).substr(1)))
      return static_cast<int>(i);
  }
  return 0;
}

}  // namespace quelvane
