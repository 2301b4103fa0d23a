#include "app/desktop_services.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QStringList>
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

}  // namespace

std::string ContainingFolder(const std::string& path) {
  const std::string absolute = Absolute(path);
  const size_t slash = absolute.find_last_of('/');
  if (slash == std::string::npos) return absolute;
  return slash == 0 ? std::string("/") : absolute.substr(0, slash);
}

bool OpenOnDesktop(const std::string& path) {
  return QDesktopServices::openUrl(UrlOf(path));
}

bool RevealOnDesktop(const std::string& path) {
  const std::string folder = ContainingFolder(path);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return OpenOnDesktop(folder);

  QDBusMessage call = QDBusMessage::createMethodCall(
      kFileManagerService, kFileManagerPath, kFileManagerService, QStringLiteral("ShowItems"));
  // The URL is all ASCII: every other byte is percent-encoded.
  call << QStringList{QString::fromLatin1(UrlOf(path).toEncoded())} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder](QDBusPendingCallWatcher* finished) {
                     if (finished->isError()) OpenOnDesktop(folder);
                     finished->deleteLater();
                   });
  return true;
}

std::optional<std::string> ChosenFolderBytes(const QString& chosen) {
  if (chosen.isEmpty()) return std::nullopt;
  const QByteArray bytes = QFile::encodeName(chosen);
  std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
  if (!IsDirectory(path)) return std::nullopt;
  return path;
}

std::optional<std::string> ChosenSaveNameBytes(const QString& chosen) {
  if (chosen.isEmpty()) return std::nullopt;
  const QByteArray bytes = QFile::encodeName(chosen);
  std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
  const bool lossy = chosen.contains(QChar::ReplacementCharacter);
  if (lossy && !IsDirectory(ContainingFolder(path))) return std::nullopt;
  return path;
}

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
