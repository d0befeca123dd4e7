#include "frmmain.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>

#include <limits>
#include <string>
#include <utility>

#include "host_file.h"
#include "support/shown_text.h"
#include "support/support.h"

#ifndef UPSPROBE_DOWNLOADS_URL
#define UPSPROBE_DOWNLOADS_URL ""
#endif

namespace upsprobe {

QString ApplicationTitleFor(const QString& fileName) {
  QString title = fileName.section(QLatin1Char('.'), 0, 0);
  if (title.size() > 1) title = title.left(1) + title.mid(1).toLower();
  return title;
}

QString ApplicationTitle() {
  return ApplicationTitleFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString AboutText() {
  return QStringLiteral("Version: ") + QString::fromStdString(GetVersionText()) +
         QStringLiteral("\r\n") + QStringLiteral(UPSPROBE_DOWNLOADS_URL);
}

QString DisplayText(std::string_view octets, const char* codeset) {
  const std::string shown = ShownText(octets, codeset);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString DisplayText(std::string_view octets) { return DisplayText(octets, LocaleCodeset()); }

namespace {

// "MS Sans Serif" is not found on Linux, and the fonts a desktop falls back
// to are wider and taller, so the read-out would wrap and scroll. These have
// the narrow metrics of the classic UI font and come with the program's
// Debian dependencies.
QStringList ClassicFontSubstitutes() {
  return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")};
}

// The classic memo leaves a small border inside its edge.
constexpr int kMemoMargin = 2;

QPushButton* MakeButton(const QString& caption, const QRect& geometry, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TfrmMain::TfrmMain(SNMPQuery query, QWidget* parent, std::string programFolder)
    : QWidget(parent,
              // A caption bar without close, minimise or maximise buttons;
              // still a normal window, so it has a task-bar entry.
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      query_(std::move(query)),
      programFolder_(std::move(programFolder)) {
  setWindowTitle(QStringLiteral("Tarvo: UPS Probe"));
  setFixedSize(201, 187);
  const QString classicFont = QStringLiteral("MS Sans Serif");
  if (QFont::substitutes(classicFont).isEmpty()) {
    QFont::insertSubstitutions(classicFont, ClassicFontSubstitutes());
  }
  QFont font(classicFont);
  font.setPixelSize(11);
  setFont(font);

  // The panel covers the whole client area in the button face colour,
  // with a one-pixel raised bevel.
  Panel1 = new QFrame(this);
  Panel1->setGeometry(0, 0, 201, 187);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);
  Panel1->setBackgroundRole(QPalette::Button);
  Panel1->setAutoFillBackground(true);
  Panel1->setFocusPolicy(Qt::NoFocus);

  txtHost = new QLineEdit(Panel1);
  txtHost->setGeometry(8, 8, 109, 17);
  txtHost->setFrame(false);
  txtHost->setMaxLength(std::numeric_limits<int>::max());  // a remembered address is never cut
  txtHost->installEventFilter(this);

  cmdProbe = MakeButton(QStringLiteral("Probe"), {104, 8, 41, 17}, Panel1);

  Memo = new QPlainTextEdit(Panel1);
  Memo->setGeometry(8, 28, 185, 149);
  Memo->setFrameStyle(QFrame::NoFrame);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  Memo->document()->setDocumentMargin(kMemoMargin);
  // Black on aqua whatever the desktop's palette: the read-out's colours are
  // its own, while the panel and buttons follow the desktop.
  QPalette aqua = Memo->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    aqua.setColor(group, QPalette::Base, QColor(0x00, 0xFF, 0xFF));
    aqua.setColor(group, QPalette::Text, Qt::black);
  }
  Memo->setPalette(aqua);
  Memo->installEventFilter(this);

  Button1 = MakeButton(QStringLiteral("?"), {148, 8, 21, 17}, Panel1);

  Timer = new QTimer(this);
  Timer->setInterval(kPollIntervalMs);
  // Ticks every 60000 ms from tick to tick, not stretched by the host.
  Timer->setTimerType(Qt::PreciseTimer);

  Button2 = MakeButton(QStringLiteral("x"), {172, 8, 21, 17}, Panel1);

  setTabOrder(txtHost, cmdProbe);
  setTabOrder(cmdProbe, Button1);
  setTabOrder(Button1, Button2);

  connect(cmdProbe, &QPushButton::clicked, this, &TfrmMain::cmdProbeClick);
  connect(Timer, &QTimer::timeout, this, &TfrmMain::TimerTimer);
  connect(Button1, &QPushButton::clicked, this, &TfrmMain::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TfrmMain::Button2Click);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  txtHost->setFocus();
  FormCreate();
}

void TfrmMain::FormCreate() {
  Memo->clear();
  const std::string folder = programFolder_.empty() ? SetProgramFolder() : programFolder_;
  hostFile_ = HostFilePath(folder);
  loadedHost_ = hostFile_.empty() ? std::string() : LoadTextFile(hostFile_, kHostFileMaxBytes);
  // The address as it stands, line breaks and all: the box shows it and
  // gives it back unchanged.
  const std::string decoded = DecodedText(loadedHost_, LocaleCodeset());
  loadedHostText_ = QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));
  txtHost->setText(loadedHostText_);
  if (!txtHost->text().isEmpty()) {
    cmdProbe->setEnabled(true);
  } else {
    txtHost->setText(QString::fromLatin1(kHostPlaceholder));
    cmdProbe->setEnabled(false);
  }
  txtHost->selectAll();
}

void TfrmMain::txtHostKeyUp() { cmdProbe->setEnabled(!txtHost->text().isEmpty()); }

void TfrmMain::cmdProbeClick() {
  Timer->stop();
  SaveHostFile(HostText(), hostFile_);
  ProbeUPS();
  // A new period from the end of this reading.
  Timer->start();
}

void TfrmMain::TimerTimer() { ProbeUPS(); }

void TfrmMain::ProbeUPS() {
  RunProbeCycle(*this, query_);
  // The read-out is shown from its first line, the time of the reading,
  // even where long values wrap past the memo's foot.
  Memo->verticalScrollBar()->setValue(0);
}

bool TfrmMain::MemoKeyPress(const QKeyEvent& event) const {
  // Copying does not change the read-out; Delete is an edit that types no
  // character. Every key that types a character is dropped.
  if (event.matches(QKeySequence::Copy) || event.matches(QKeySequence::SelectAll) ||
      event.key() == Qt::Key_Delete) {
    return false;
  }
  return !event.text().isEmpty();
}

void TfrmMain::Button1Click() {
  QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), AboutText(), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

void TfrmMain::Button2Click() { QCoreApplication::quit(); }

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtHost) {
    if (event->type() == QEvent::KeyRelease) {
      txtHostKeyUp();
    } else if (event->type() == QEvent::FocusIn) {
      // Focus from the keyboard or window activation selects the whole
      // address; a mouse click places the caret instead.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
          reason != Qt::MenuBarFocusReason) {
        txtHost->selectAll();
      }
    }
  } else if (watched == Memo && event->type() == QEvent::KeyPress) {
    return MemoKeyPress(*static_cast<QKeyEvent*>(event));
  }
  return QWidget::eventFilter(watched, event);
}

std::string TfrmMain::HostText() {
  // Octets that are not text in the locale's encoding do not survive the
  // trip through QString: while the box still shows the remembered
  // address, that address is used as its octets stood in the file.
  const QString text = txtHost->text();
  if (text == loadedHostText_) return loadedHost_;
  return EncodedText(text.toStdString(), LocaleCodeset());
}

void TfrmMain::ClearLines() { Memo->clear(); }

void TfrmMain::AppendLine(const std::string& line) { Memo->appendPlainText(DisplayText(line)); }

void TfrmMain::SetScreenCursor(ScreenCursor cursor) {
  // One application-wide override, kept after the first reading: the arrow
  // then shows over every control, the host box included.
  const QCursor shape(cursor == ScreenCursor::Busy ? Qt::WaitCursor : Qt::ArrowCursor);
  if (QGuiApplication::overrideCursor() != nullptr) {
    QGuiApplication::changeOverrideCursor(shape);
  } else {
    QGuiApplication::setOverrideCursor(shape);
  }
}

}  // namespace upsprobe
