#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_text.h"
#include "app/chrome.h"
#include "app/main_window.h"
#include "platform/allocator_tuning.h"
#include "platform/user_folders.h"
#include "search/settings_file.h"

namespace {

const char kUsageLine[] = "Usage: quelvane [--config-in-home]\n";

const char kHelp[] =
    "Opens the window that finds files by type, size and name, and finds duplicates.\n"
    "\n"
    "  --config-in-home  keep dataconfig.ini in $XDG_CONFIG_HOME/quelvane/\n"
    "                    (~/.config/quelvane/) instead of the current folder\n"
    "  -h, --help        print this help and exit\n";

bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// Makes the folder and every missing folder above it, each with mode 0700 (the folders of the
// user's own settings are nobody else's business). True when the folder is there afterwards.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const std::string above = folder.substr(0, slash);
    if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --config-in-home: dataconfig.ini goes to $XDG_CONFIG_HOME/quelvane/, beside quelvane.ini.
// When that folder cannot be had the window keeps to the current folder, as it always did.
void KeepSettingsInConfigHome() {
  const std::string folder = quelvane::UserFile("XDG_CONFIG_HOME", ".config", "");
  if (folder.empty() || !MakeFolders(folder.substr(0, folder.size() - 1))) return;
  // Only the settings file moves: the current folder, which names typed without a leading
  // slash and the file dialogs start from, stays the one the window was started in.
  quelvane::UseSettingsFolder(folder);
}

// SIGTERM, SIGINT and SIGHUP close the window as its close button does, so that it stops its
// work and keeps its folders when the session ends or a terminal's Ctrl-C ends it. The handler
// only writes a byte to a pipe that the event loop reads; a second signal ends the program at
// once.
const int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_end_pipe[2] = {-1, -1};

extern "C" void OnEndSignal(int) {
  const char byte = 1;
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = ::write(g_end_pipe[1], &byte, 1);
  errno = saved;
}

bool CatchEndSignals() {
  if (::pipe2(g_end_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndSignals)
    ::sigaction(signal, &action, nullptr);
  return true;
}

void LeaveEndSignalsToTheSystem() {
  for (int signal : kEndSignals)
    std::signal(signal, SIG_DFL);
}

}  // namespace

int main(int argc, char** argv) {
  quelvane::TuneAllocatorForLargeLists();
  // Before anything else, so that no window exists yet that a signal could not close. Threads
  // started later inherit the handlers.
  const bool catches_signals = CatchEndSignals();
  // The help needs no display, so it is printed before Qt looks for one.
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      std::fputs(kUsageLine, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  // The window prints nothing: what goes wrong is shown in the window or not at all.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QApplication app(argc, argv);
  // Qt has taken its own options (-platform and the like) out of the arguments by now.
  bool config_in_home = false;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--config-in-home")) {
      config_in_home = true;
      continue;
    }
    std::fprintf(stderr, "quelvane: unknown argument: %s\n",
                 arguments[i].toLocal8Bit().constData());
    std::fputs(kUsageLine, stderr);
    return 2;
  }
  if (config_in_home) KeepSettingsInConfigHome();
  QApplication::setApplicationName(QStringLiteral("Quelvane"));
  // Wayland compositors match the window with its menu entry by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.quelvane.Quelvane"));
  quelvane::LoadPictures();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/logo.svg")));
  // Qt's own dialogs and context menus in Chinese, like the rest of the program.
  QTranslator qt_texts;
  if (qt_texts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                    QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_texts);
  }
  QApplication::setFont(quelvane::UiFont());
  // The program ends with the main window, whatever other windows are still open.
  QApplication::setQuitOnLastWindowClosed(false);
  quelvane::MainWindow window;
  QObject::connect(&window, &quelvane::MainWindow::Closed, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  // A signal that came before the event loop runs waits in the pipe until it does.
  std::unique_ptr<QSocketNotifier> end_signal;
  if (catches_signals) {
    end_signal = std::make_unique<QSocketNotifier>(g_end_pipe[0], QSocketNotifier::Read);
    QObject::connect(end_signal.get(), &QSocketNotifier::activated, &window,
                     [notifier = end_signal.get(), &window] {
                       notifier->setEnabled(false);
                       LeaveEndSignalsToTheSystem();
                       window.close();
                     });
  }
  quelvane::PlaceBeforeShowing(&window);
  window.show();
  return app.exec();
}
