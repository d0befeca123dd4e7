/*
 * Answers --help or --version without any display; otherwise it starts Qt and shows the window
 * with the query the configuration sets up.
 */
#include <QApplication>

#include "frmmain.h"
#include "window_options.h"
#include "window_query.h"

int main(int argc, char* argv[]) {
  if (const auto status = upsprobe::AnswerWindowOptions(argc, argv)) return *status;
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("org.example.upsprobe"));
  upsprobe::TfrmMain frmMain(upsprobe::WindowQuery());
  frmMain.show();
  return QApplication::exec();
}
