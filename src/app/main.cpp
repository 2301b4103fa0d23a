#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/app_text.h"
#include "app/chrome.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
  // The window prints nothing: what goes wrong is shown in the window or not at all.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quelvane"));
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
  quelvane::PlaceBeforeShowing(&window);
  window.show();
  return app.exec();
}
