// The program's window: the UPS address, the Probe button, the read-out and
// the poll timer that reads the UPS again every minute.
#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>
#include <string>
#include <string_view>

#include "cycle.h"

class QFrame;
class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace upsprobe {

// Remembers the UPS address: next to the program, or in the user's folder
// (host_file.h says which).
inline constexpr char kHostFileName[] = "Veltrum-Host.txt";
// The most of the host file that is read: far more than any host name or
// address, so a huge file costs neither memory nor time.
inline constexpr std::size_t kHostFileMaxBytes = 64 * 1024;
inline constexpr char kHostPlaceholder[] = "(UPS address)";
inline constexpr int kPollIntervalMs = 60000;

// The title the About box carries: the executable's file name cut at its
// first dot, every character after the first in lower case.
QString ApplicationTitleFor(const QString& fileName);
QString ApplicationTitle();

// A read-out line as the window shows it: decoded in the locale's encoding
// (`codeset`, as nl_langinfo names it), or, where its octets are not text in
// that encoding, one character per octet, so that no octet is hidden;
// control characters shown as visible ones, so a value stays one line.
QString DisplayText(std::string_view octets, const char* codeset);
// The same in the current locale's encoding.
QString DisplayText(std::string_view octets);

// "Version: " and the program's version, CR LF, the downloads page.
QString AboutText();

class TfrmMain : public QWidget, private ProbeView {
  Q_OBJECT

 public:
  // `query` reads one object; tests point it at agents on other ports.
  // `programFolder` stands in for the executable's folder (ending with "/")
  // when the host file's place is tested; empty, the window changes into its
  // executable's folder, as it always has.
  explicit TfrmMain(SNMPQuery query = GetSNMPValue, QWidget* parent = nullptr,
                    std::string programFolder = {});

  // The window's components, owned by it through Qt's parent links.
  QFrame* Panel1;
  QLineEdit* txtHost;
  QPushButton* cmdProbe;
  QPlainTextEdit* Memo;
  QPushButton* Button1;
  QTimer* Timer;
  QPushButton* Button2;

  void cmdProbeClick();
  void TimerTimer();
  void ProbeUPS();
  void FormCreate();
  // Whether a key pressed in the read-out is discarded.
  bool MemoKeyPress(const QKeyEvent& event) const;
  void txtHostKeyUp();
  void Button1Click();
  void Button2Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string HostText() override;
  void ClearLines() override;
  void AppendLine(const std::string& line) override;
  void SetScreenCursor(ScreenCursor cursor) override;

  SNMPQuery query_;
  std::string programFolder_;
  // Where the address is remembered; empty when nowhere.
  std::string hostFile_;
  // The host file's content as read at start-up, and as the box shows it.
  std::string loadedHost_;
  QString loadedHostText_;
};

}  // namespace upsprobe
