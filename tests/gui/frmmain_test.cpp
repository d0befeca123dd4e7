// The window on Qt's offscreen platform, reading a scripted agent on
// loopback. The window keeps its host file next to this test's executable
// (a folder the build made, which the user may write); the user's own folder
// for it is one of this test's.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <map>
#include <memory>
#include <string>

#include "frmmain.h"
#include "helpers/responder.h"
#include "host_file.h"
#include "readout/lines.h"
#include "sim/known_ups.h"
#include "support/support.h"

using namespace upsprobe;

namespace {

// Converts each line of the known unit's read-out to a QString; Readings() strips the memo's time
// line, so the two lists compare directly.
QStringList ExpectedReadOut() {
  QStringList lines;
  for (const auto& line : KnownUpsReadOut()) lines << QString::fromStdString(line);
  return lines;
}

// The default host file path, in the test executable's folder, which MakeWindow uses whenever it
// is given no program folder.
QString HostFile() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/Veltrum-Host.txt");
}

// Truncate drops any longer earlier content. False on a failed open, a short write or a failed
// flush, so callers can wrap it in QVERIFY.
[[nodiscard]] bool WriteHostFile(const QByteArray& content) {
  QFile file(HostFile());
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(content) == content.size() && file.flush();
}

// A missing or unreadable file gives an empty array, so the QCOMPARE fails instead of the test
// aborting.
QByteArray ReadHostFile() {
  QFile file(HostFile());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The read-out without its time line.
QStringList Readings(const TfrmMain& window) {
  // An empty memo splits into one empty string that lacks the time prefix, so the result is an
  // empty list rather than a list with one blank line.
  QStringList lines = window.Memo->toPlainText().split(QLatin1Char('\n'));
  if (lines.isEmpty() || !lines.first().startsWith(QStringLiteral("Time="))) return {};
  lines.removeFirst();
  return lines;
}

// The widest values a real unit gives: a 16-character name, three-digit
// readings, and a run time of 999 hours, 59 minutes and 59 seconds.
std::map<std::string, ber::Value> WidestUpsObjects() {
  using V = ber::Value;
  // Starting from the known unit keeps every object the window asks for answerable; only the
  // readings set below change.
  std::map<std::string, ber::Value> objects = KnownUpsObjects();
  // Looks up each reading's OID and overwrites its value. operator[] would insert the OID if the
  // known set lacked it.
  const auto set = [&](ReadingId id, V value) { objects[Reading(id).oid] = std::move(value); };
  set(ReadingId::SysName, V::OctetString("UPS-MAINHALL-B02"));
  set(ReadingId::InputFrequency, V::Gauge32(60));
  set(ReadingId::InputVoltage, V::Gauge32(240));
  set(ReadingId::OutputVoltage, V::Gauge32(240));
  set(ReadingId::OutputLoad, V::Gauge32(100));
  set(ReadingId::OutputCurrent, V::Gauge32(100));
  set(ReadingId::BatteryTemperature, V::Gauge32(45));
  set(ReadingId::BatteryCapacity, V::Gauge32(100));
  set(ReadingId::RunTimeRemaining, V::TimeTicks(((999 * 60 + 59) * 60 + 59) * 100));
  // The run time is in hundredths of a second: ((999*60+59)*60+59)*100 = 3599999*100 = 359999900
  // ticks.
  return objects;
}

// Switches the process's locale for the length of a scope.
class ScopedLocale {
 public:
  // Querying with nullptr returns the current locale name. It is copied into a string because the
  // next setlocale call may overwrite that buffer. If the named locale is not installed, ok_ stays
  // false and the locale is unchanged.
  explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  // Runs on every scope exit, including the early return from QSKIP.
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  // Not copyable, so only one object restores the saved locale.
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  // The locale name in force before construction.
  std::string saved_;
  // Whether the requested locale could be set.
  bool ok_ = false;
};

// The controls a Tab press visits, in order, starting at the host box.
QList<QWidget*> TabChain(const TfrmMain& window) {
  // Follows nextInFocusChain from the host box until it wraps back to it or reaches null. The
  // 100-entry cap stops a chain that never returns to the start.
  QList<QWidget*> chain;
  QWidget* widget = window.txtHost;
  do {
    // The mask accepts StrongFocus and WheelFocus, since both include the TabFocus bit. A
    // ClickFocus-only widget such as the memo is skipped.
    if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) chain << widget;
    widget = widget->nextInFocusChain();
  } while (widget != nullptr && widget != window.txtHost && chain.size() < 100);
  return chain;
}

// The window or one of its components by the name the class gives it.
QObject* Control(TfrmMain& window, const QString& name) {
  // Maps the names in layoutAsDesigned's data rows to the window's members.
  const std::map<QString, QObject*> controls = {
      {QStringLiteral("Window"), &window},         {QStringLiteral("Panel1"), window.Panel1},
      {QStringLiteral("txtHost"), window.txtHost}, {QStringLiteral("cmdProbe"), window.cmdProbe},
      {QStringLiteral("Memo"), window.Memo},       {QStringLiteral("Button1"), window.Button1},
      {QStringLiteral("Button2"), window.Button2}, {QStringLiteral("Timer"), window.Timer}};
  const auto found = controls.find(name);
  // An unknown name gives nullptr, which layoutAsDesigned's QVERIFY turns into a failure.
  return found == controls.end() ? nullptr : found->second;
}

}  // namespace

class FrmMainTest : public QObject {
  Q_OBJECT

 private:
  // Recreated by init() for each test, and replaced by tests that need a different script before
  // their window is made. MakeWindow reads its port.
  std::unique_ptr<testing::Responder> ups_;
  // The user's configuration folder ($XDG_CONFIG_HOME) and home for every
  // window of this test.
  QTemporaryDir user_;

  // The query function captures the port by value, so the window's queries go to this test's
  // responder on loopback with a 200 ms timeout. An empty programFolder is passed through to the
  // window unchanged.
  std::unique_ptr<TfrmMain> MakeWindow(const std::string& programFolder = {}) {
    const std::uint16_t port = ups_->port();
    auto window = std::make_unique<TfrmMain>(
        [port](const tSNMPRec& request) {
          return QuerySNMPValue(request, port, std::chrono::milliseconds(200));
        },
        nullptr, programFolder);
    window->show();
    window->activateWindow();
    // If the window never becomes active, it is destroyed here and callers see nullptr.
    if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
    return window;
  }

 private Q_SLOTS:
  // Points the user's configuration folder and home into the temporary folder before any window is
  // made, so no window touches the real ones.
  void initTestCase() {
    QVERIFY(user_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(user_.filePath(QStringLiteral("config"))));
    qputenv("HOME", QFile::encodeName(user_.path()));
  }
  // Deleting the host file gives each test a first start unless it writes one itself. A fresh
  // responder makes received() start empty.
  void init() {
    QFile::remove(HostFile());
    ups_ = std::make_unique<testing::Responder>(testing::AgentScript(KnownUpsObjects()));
  }
  // Releases the responder and removes any host file a test left, so the next test starts clean.
  void cleanup() {
    ups_.reset();
    QFile::remove(HostFile());
  }

  // The placeholder is fully selected, so the first keystroke replaces it. Probe starts disabled.
  void firstStartShowsTheSelectedPlaceholder() {
    const auto window = MakeWindow();
    QVERIFY(window);
    QCOMPARE(window->txtHost->text(), QStringLiteral("(UPS address)"));
    QCOMPARE(window->txtHost->selectedText(), QStringLiteral("(UPS address)"));
    QVERIFY(window->txtHost->hasFocus());
    QVERIFY(!window->cmdProbe->isEnabled());
    QVERIFY(window->Memo->toPlainText().isEmpty());
  }

  // The window as designed: each control's place, caption, Tab position
  // (0: not a tab stop) and the properties of its kind.
  void layoutAsDesigned_data() {
    // The Timer row's empty geometry and caption are never read, because the timer branch returns
    // first.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("tabPosition");
    QTest::newRow("Window") << "Window" << QRect(0, 0, 201, 187) << "Tarvo: UPS Probe" << 0;
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 201, 187) << QString() << 0;
    QTest::newRow("txtHost") << "txtHost" << QRect(8, 8, 109, 17) << QString() << 1;
    QTest::newRow("cmdProbe") << "cmdProbe" << QRect(104, 8, 41, 17) << "Probe" << 2;
    QTest::newRow("Memo") << "Memo" << QRect(8, 28, 185, 149) << QString() << 0;
    QTest::newRow("Button1") << "Button1" << QRect(148, 8, 21, 17) << "?" << 3;
    QTest::newRow("Button2") << "Button2" << QRect(172, 8, 21, 17) << "x" << 4;
    QTest::newRow("Timer") << "Timer" << QRect() << QString() << 0;
  }
  void layoutAsDesigned() {
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(int, tabPosition);
    const auto window = MakeWindow();
    QVERIFY(window);
    QObject* const object = Control(*window, control);
    QVERIFY(object);

    // The timer is not a widget, so it gets its own checks and returns before the widget checks.
    if (auto* timer = qobject_cast<QTimer*>(object)) {
      QCOMPARE(timer->interval(), 60000);
      QVERIFY(!timer->isActive());  // nothing is read until Probe is pressed
      return;
    }
    auto* const widget = qobject_cast<QWidget*>(object);
    QVERIFY(widget);
    // A top-level window's geometry includes its screen position, so only its rect at the origin
    // is compared.
    QCOMPARE(widget->isWindow() ? widget->rect() : widget->geometry(), geometry);
    // The whole window draws in the 11-pixel classic font, no control its own.
    QCOMPARE(widget->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(widget->font().pixelSize(), 11);
    QCOMPARE(widget->font().weight(), QFont::Normal);
    QVERIFY(!widget->font().italic());
    const QList<QWidget*> tabChain = TabChain(*window);
    // The four stops are txtHost, cmdProbe, Button1 and Button2. indexOf gives -1 for other
    // widgets, and adding 1 yields the 0 used for non-stops.
    QCOMPARE(tabChain.size(), 4);
    QCOMPARE(tabChain.indexOf(widget) + 1, tabPosition);
    if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), caption);

    if (control == QLatin1String("Window")) {
      QCOMPARE(window->windowTitle(), caption);
      // Equal minimum and maximum sizes fix the window at 201 by 187.
      QCOMPARE(window->minimumSize(), QSize(201, 187));  // not resizable
      QCOMPARE(window->maximumSize(), QSize(201, 187));
      // A normal window, so it has a task-bar entry; a caption bar without
      // buttons.
      QCOMPARE(window->windowType(), Qt::Window);
      QVERIFY(window->windowFlags().testFlag(Qt::CustomizeWindowHint));
      QVERIFY(window->windowFlags().testFlag(Qt::WindowTitleHint));
      for (const auto hint : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                              Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint}) {
        // Prints the offending flag in hex when it is set.
        QVERIFY2(!window->windowFlags().testFlag(hint), qPrintable(QString::number(hint, 16)));
      }
    } else if (control == QLatin1String("Panel1")) {
      QCOMPARE(window->Panel1->backgroundRole(), QPalette::Button);
      QVERIFY(window->Panel1->autoFillBackground());
      QCOMPARE(window->Panel1->frameStyle(), QFrame::Panel | QFrame::Raised);
      QCOMPARE(window->Panel1->lineWidth(), 1);
    } else if (control == QLatin1String("txtHost")) {
      QVERIFY(!window->txtHost->hasFrame());
      // Its right 13 pixels lie under Probe, which is stacked above it.
      const QRect probe = window->cmdProbe->geometry();
      // txtHost spans x 8 to 116 and Probe starts at 104 = 8 + 109 - 13, so they overlap on 13
      // pixels.
      QCOMPARE(geometry.intersected(probe).width(), 13);
      QCOMPARE(probe.left(), geometry.left() + geometry.width() - 13);
      const QObjectList stacking = window->Panel1->children();
      // Later children are drawn above earlier ones, so Probe sits above the host box.
      QVERIFY(stacking.indexOf(window->txtHost) < stacking.indexOf(window->cmdProbe));
      // A point 6 pixels into Probe lies in the overlap, and hit-testing must return Probe, not
      // the box.
      QCOMPARE(window->Panel1->childAt(probe.left() + 6, probe.center().y()), window->cmdProbe);
    } else if (control == QLatin1String("Memo")) {
      QPlainTextEdit* const memo = window->Memo;
      QCOMPARE(memo->frameShape(), QFrame::NoFrame);
      QCOMPARE(memo->palette().color(QPalette::Base), QColor(0x00, 0xFF, 0xFF));
      QCOMPARE(memo->palette().color(QPalette::Text), QColor(Qt::black));
      QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
      QVERIFY(!memo->isReadOnly());
      QCOMPARE(memo->focusPolicy(), Qt::ClickFocus);
      QCOMPARE(memo->document()->documentMargin(), 2.0);
    }
  }

  void startWithHostFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("address") << QByteArray("127.0.0.1");
    QTest::newRow("address and line break") << QByteArray("127.0.0.1\r\n");
  }
  void startWithHostFile() {
    QFETCH(QByteArray, content);
    QVERIFY(WriteHostFile(content));
    const auto window = MakeWindow();
    QVERIFY(window);
    // The window's text must equal the file's octets decoded, including a trailing CRLF when the
    // file has one.
    QCOMPARE(window->txtHost->text(), QString::fromLocal8Bit(content));
    QVERIFY(window->cmdProbe->isEnabled());
    // Gives any stray query 50 ms to arrive. Starting with a remembered address must not probe or
    // start the timer.
    QTest::qWait(50);
    QVERIFY(ups_->received().empty());
    QVERIFY(!window->Timer->isActive());
  }

  void probeKeepsTheRememberedOctets() {
    // Not UTF-8, and longer than a line edit holds by default.
    const QByteArray remembered = QByteArray("ups-\xE4\xFF-") + QByteArray(40000, 'a');
    QVERIFY(WriteHostFile(remembered));
    const auto window = MakeWindow();
    QVERIFY(window);
    window->cmdProbe->click();
    // After a Probe, the file must hold the same octets it held before.
    QCOMPARE(ReadHostFile(), remembered);
  }

  void typingEnablesAndClearingDisablesProbe() {
    const auto window = MakeWindow();
    QVERIFY(window);
    // Probe's state follows key presses in the box.
    QTest::keyClick(window->txtHost, Qt::Key_1);
    QCOMPARE(window->txtHost->text(), QStringLiteral("1"));  // replaced the placeholder
    QVERIFY(window->cmdProbe->isEnabled());
    QTest::keyClick(window->txtHost, Qt::Key_Backspace);
    QVERIFY(window->txtHost->text().isEmpty());
    QVERIFY(!window->cmdProbe->isEnabled());

    // Text changed without a key release leaves Probe as it was.
    window->txtHost->setText(QStringLiteral("10.0.0.1"));
    // setText sends no key release, so Probe stays disabled.
    QVERIFY(!window->cmdProbe->isEnabled());
  }

  void mouseClickPlacesTheCaret() {
    const auto window = MakeWindow();
    QVERIFY(window);
    // Focus is moved away first, so the click brings it back by mouse rather than by Tab.
    window->cmdProbe->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(window->txtHost, Qt::LeftButton, {}, QPoint(1, 8));
    QVERIFY(window->txtHost->selectedText().isEmpty());
    QTest::keyClicks(window->txtHost, QStringLiteral("x"));
    QVERIFY(window->txtHost->text().contains(QStringLiteral("(UPS address)")));
    // The 13-character placeholder plus the typed character gives 14, showing the click only
    // placed the caret instead of selecting everything.
    QCOMPARE(window->txtHost->text().size(), 14);
    // Back by the keyboard: the whole text is selected again.
    window->cmdProbe->setFocus(Qt::TabFocusReason);
    // Shift+Tab from Probe goes back to its predecessor in the tab chain, the host box.
    QTest::keyClick(window.get(), Qt::Key_Backtab);
    QVERIFY(window->txtHost->hasFocus());
    QCOMPARE(window->txtHost->selectedText(), window->txtHost->text());
  }

  void probeSavesReadsAndRestartsTheTimer() {
    const auto window = MakeWindow();
    QVERIFY(window);
    // setText does not enable Probe, so it is enabled by hand.
    window->txtHost->setText(QStringLiteral("127.0.0.1"));
    window->cmdProbe->setEnabled(true);
    QTest::mouseClick(window->cmdProbe, Qt::LeftButton);
    QCOMPARE(ReadHostFile(), QByteArray("127.0.0.1"));
    QCOMPARE(Readings(*window), ExpectedReadOut());
    QVERIFY(window->Timer->isActive());
    // More than 55000 ms left of the 60000 ms interval shows the timer was started by this probe.
    QVERIFY(window->Timer->remainingTime() > 55000);
    // Probing leaves an override cursor set, and it must be the arrow.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    // Nine requests, one per reading line of the read-out (its ten lines less the time line).
    QCOMPARE(ups_->received().size(), std::size_t{9});

    // A tick reads again and leaves the period alone.
    QTest::qWait(300);
    // Calling the tick handler directly must not restart the timer, so the remaining time can only
    // have dropped.
    const int before = window->Timer->remainingTime();
    window->Memo->clear();
    window->TimerTimer();
    QCOMPARE(Readings(*window), ExpectedReadOut());
    QVERIFY(window->Timer->isActive());
    QVERIFY(window->Timer->remainingTime() <= before);

    // The timer's ticks run readings.
    window->Timer->setInterval(100);
    window->Memo->clear();
    QTRY_COMPARE(Readings(*window), ExpectedReadOut());
  }

  // Where the address is remembered, by the program's folder: beside the
  // program where the user may write it; else in the user's folder, read
  // back at the next start. A system folder is never written, even by root:
  // it is a made-up one under /usr, which would have to be made to be
  // written.
  void hostFileKeptWhereTheUserMayWrite_data() {
    // Each row names a kind of program folder, whether XDG_CONFIG_HOME is set, and whether the
    // file is expected beside the program.
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<bool>("xdgConfigHome");
    QTest::addColumn<bool>("besideProgram");
    QTest::newRow("writable program folder") << QStringLiteral("writable") << true << true;
    QTest::newRow("unwritable program folder") << QStringLiteral("unwritable") << true << false;
    QTest::newRow("system folder") << QStringLiteral("system") << true << false;
    QTest::newRow("system folder, XDG_CONFIG_HOME unset")
        << QStringLiteral("system") << false << false;
  }
  void hostFileKeptWhereTheUserMayWrite() {
    QFETCH(QString, programFolder);
    QFETCH(bool, xdgConfigHome);
    QFETCH(bool, besideProgram);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    std::string folder =
        QFile::encodeName(scratch.filePath(QStringLiteral("program/"))).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    if (programFolder == QLatin1String("unwritable")) {
      // Permission bits do not stop root, so the unwritable case cannot be shown as root.
      if (::geteuid() == 0) QSKIP("root may write any folder");
      // 0500 gives the owner read and search but no write.
      QVERIFY(::chmod(folder.c_str(), 0500) == 0);
    } else if (programFolder == QLatin1String("system")) {
      // The pid makes the path unique per run. The folder is never created here, and
      // IsSystemFolder must still classify it as a system folder.
      folder = "/usr/libexec/upsprobe-test-" + std::to_string(::getpid()) + "/";
      QVERIFY(IsSystemFolder(folder));
    }
    // The user's folder, with ~/.config where XDG_CONFIG_HOME is unset.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray home = QFile::encodeName(scratch.filePath(QStringLiteral("home")));
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    // Set first, then unset only for the row that asks for it. The guard below restores the saved
    // value either way.
    if (!xdgConfigHome) qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home);
    // Declared after scratch, so it runs before scratch is removed. Making the folder writable
    // again (0700) lets the temporary folder be deleted.
    const auto restore = qScopeGuard([&] {
      qputenv("XDG_CONFIG_HOME", savedXdg);
      qputenv("HOME", savedHome);
      ::chmod(folder.c_str(), 0700);
    });
    // The expected user folder is XDG_CONFIG_HOME/upsprobe when that variable is set, else
    // HOME/.config/upsprobe.
    const QString userFolder = xdgConfigHome
                                   ? scratch.filePath(QStringLiteral("config/upsprobe"))
                                   : scratch.filePath(QStringLiteral("home/.config/upsprobe"));
    const QString beside = QString::fromStdString(folder) + QStringLiteral("Veltrum-Host.txt");
    const QString inUserFolder = userFolder + QStringLiteral("/Veltrum-Host.txt");
    // Makes the home folder so that .config can be made beneath it.
    QVERIFY(QDir(scratch.filePath(QStringLiteral("home"))).mkpath(QStringLiteral(".")));

    {
      // The inner scope destroys this window before the files are checked and before the next
      // start.
      const auto window = MakeWindow(folder);
      QVERIFY(window);
      window->txtHost->setText(QStringLiteral("ups-7.example.org"));
      window->cmdProbe->setEnabled(true);
      window->cmdProbe->click();
    }
    const QString kept = besideProgram ? beside : inUserFolder;
    const QString notKept = besideProgram ? inUserFolder : beside;
    QFile file(kept);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(kept));
    QCOMPARE(file.readAll(), QByteArray("ups-7.example.org"));
    QVERIFY2(!QFile::exists(notKept), qPrintable(notKept));
    if (programFolder == QLatin1String("system")) {
      // The system folder itself must not have been created.
      QVERIFY(!QFile::exists(QString::fromStdString(folder)));
    }
    if (!besideProgram) {
      struct stat info {};
      QVERIFY(::stat(QFile::encodeName(userFolder).constData(), &info) == 0);
      // The mask keeps the permission and special bits. The user folder must be readable and
      // writable by its owner only.
      QCOMPARE(info.st_mode & 07777, mode_t{0700});
    }
    // The next start fills it in from there.
    const auto next = MakeWindow(folder);
    QVERIFY(next);
    QCOMPARE(next->txtHost->text(), QStringLiteral("ups-7.example.org"));
  }

  void probeWithAnEmptyBoxDeletesTheHostFile() {
    QVERIFY(WriteHostFile("127.0.0.1"));
    const auto window = MakeWindow();
    QVERIFY(window);
    // Probe was enabled at startup from the file, and with no key release it stays enabled.
    window->txtHost->clear();  // as a mouse cut would: no key release
    QVERIFY(window->cmdProbe->isEnabled());
    window->cmdProbe->click();
    QVERIFY(!QFile::exists(HostFile()));
    // Nothing resolves the empty text: every reading is a bare label.
    QCOMPARE(Readings(*window),
             (QStringList{QStringLiteral("SysName="), QStringLiteral("Input Freq="),
                          QStringLiteral("Input Voltage="), QStringLiteral("Output Voltage="),
                          QStringLiteral("Output Load="), QStringLiteral("Output Current="),
                          QStringLiteral("UPS Temp="), QStringLiteral("Capacity=")}));
    // The host file is gone, so the next start falls back to the placeholder.
    window.get()->close();
    const auto next = MakeWindow();
    QVERIFY(next);
    QCOMPARE(next->txtHost->text(), QStringLiteral("(UPS address)"));
  }

  void readOutDropsTypedCharacters() {
    QVERIFY(WriteHostFile("127.0.0.1"));
    const auto window = MakeWindow();
    QVERIFY(window);
    window->cmdProbe->click();
    const QString readOut = window->Memo->toPlainText();
    // The click gives the memo focus, since its policy is click-only.
    QTest::mouseClick(window->Memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClicks(window->Memo, QStringLiteral("abc 1"));
    QTest::keyClick(window->Memo, Qt::Key_Backspace);
    QTest::keyClick(window->Memo, Qt::Key_Return);
    QTest::keyClick(window->Memo, Qt::Key_V, Qt::ControlModifier);
    // Typed letters, digits, space, Backspace, Return and a paste all leave the read-out
    // unchanged, although the memo is not read-only.
    QCOMPARE(window->Memo->toPlainText(), readOut);

    // Copying works, and Delete, which types no character, still edits.
    QTest::keyClick(window->Memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window->Memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), readOut);
    QTest::keyClick(window->Memo, Qt::Key_Delete);
    QVERIFY(window->Memo->toPlainText().isEmpty());
  }

  void aboutBoxShowsTheVersion() {
    // Built by joining the compile-time macros with the literal text.
    const QString expected =
        QStringLiteral("Version: " UPSPROBE_VERSION "\r\n" UPSPROBE_DOWNLOADS_URL);
    QCOMPARE(AboutText(), expected);

    const auto window = MakeWindow();
    QVERIFY(window);
    QString title;
    QString text;
    // Closes the box as soon as it is open, however long that takes.
    QTimer closer;
    // click() blocks inside the box's own event loop, so this timer, polling every 10 ms, runs
    // there, records the box and closes it with Escape.
    connect(&closer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      closer.stop();
      title = box->windowTitle();
      text = box->text();
      QTest::keyClick(box, Qt::Key_Escape);
    });
    closer.start(10);
    window->Button1->click();
    // The title comes from the executable's name, left as is because it is lowercase and has no
    // dot.
    QCOMPARE(title, QStringLiteral("frmmain_test"));
    QCOMPARE(text, expected);
  }

  // Run again by CTest at other scale factors and in ja_JP.UTF-8.
  // A name that tries to forge lines stays on its own line: the real
  // Capacity and Runtime lines are the last two, as copied by a user.
  void hostileNameCannotForgeLines() {
    auto objects = KnownUpsObjects();
    // A name holding line breaks, a fake label and reading, control octets and a non-ASCII
    // separator.
    objects[Reading(ReadingId::SysName).oid] = ber::Value::OctetString(
        "ups\nSysName=x\nRuntime=99 hour  0 min  0 sec\r\n\x1B]0;owned\x07\xE2\x80\xA8x");
    ups_ = std::make_unique<testing::Responder>(testing::AgentScript(objects));
    QVERIFY(WriteHostFile("127.0.0.1"));
    const auto window = MakeWindow();
    QVERIFY(window);
    // Calls the handler directly rather than through the button.
    window->cmdProbeClick();
    window->Memo->selectAll();
    window->Memo->copy();
    const QStringList lines =
        QGuiApplication::clipboard()->text().split(QRegularExpression(QStringLiteral("\\R")));
    // Ten lines: the time line and nine readings, none added by the name.
    QCOMPARE(lines.size(), 10);
    // The name's line feed appears as the visible symbol U+240A, keeping the rest of the name on
    // the same line.
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("SysName=ups\u240ASysName=x")),
             qPrintable(lines.at(1)));
    // Index 8 is the ninth line. The real Capacity line sits there and the real Runtime line after
    // it.
    QCOMPARE(lines.at(8), QStringLiteral("Capacity=100%"));
    QCOMPARE(lines.last(), QString::fromStdString(KnownUpsReadOut().back()));
  }

  void readOutHoldsItsTenLines() {
    ups_ = std::make_unique<testing::Responder>(testing::AgentScript(WidestUpsObjects()));
    QVERIFY(WriteHostFile("127.0.0.1"));
    const auto window = MakeWindow();
    QVERIFY(window);
    // The scale the CTest run asked for is the one the window is drawn at.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
      // The window's device pixel ratio must equal the scale factor CTest requested.
      QCOMPARE(window->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    window->cmdProbeClick();
    const QStringList lines = window->Memo->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines.last(), QStringLiteral("Runtime=999 hour  59 min  59 sec"));

    // One visual line each, all inside the viewport, the time line first.
    const QTextDocument* document = window->Memo->document();
    // A line too wide for the memo would wrap under WidgetWidth wrapping and take more than one
    // layout line.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      QVERIFY2(block.layout()->lineCount() == 1, qPrintable(block.text()));
    }
    // The memo must still be scrolled to the top after filling.
    QCOMPARE(window->Memo->verticalScrollBar()->value(), 0);
    const QRect first = window->Memo->cursorRect(QTextCursor(document->firstBlock()));
    QTextCursor end(window->Memo->document());
    end.movePosition(QTextCursor::End);
    const QRect last = window->Memo->cursorRect(end);
    // Logs the widths, heights and font actually used, to diagnose a failure at another scale or
    // locale.
    qInfo() << "widest line" << window->Memo->fontMetrics().horizontalAdvance(lines.last()) << "of"
            << window->Memo->viewport()->width() << "; last line ends at" << last.bottom() << "of"
            << window->Memo->viewport()->height() << "; font"
            << QFontInfo(window->Memo->font()).family();
    // Both rectangles are in viewport coordinates, so the first line must start at or below 0 and
    // the last must end above the viewport's height.
    QVERIFY2(first.top() >= 0, qPrintable(QString::number(first.top())));
    QVERIFY2(last.bottom() < window->Memo->viewport()->height(),
             qPrintable(QStringLiteral("last line ends at %1 of %2")
                            .arg(last.bottom())
                            .arg(window->Memo->viewport()->height())));
  }

  void displayText_data() {
    // The codeset column is the locale character set DisplayText decodes with.
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QByteArray>("codeset");
    QTest::addColumn<QString>("shown");
    const QByteArray japaneseTime = QByteArrayLiteral(
        "Time=13\xE6\x99\x82"
        "01\xE5\x88\x86"
        "59\xE7\xA7\x92");
    QTest::newRow("Japanese time line")
        << japaneseTime << QByteArray("UTF-8") << QString::fromUtf8(japaneseTime);
    const QByteArray japaneseName =
        QByteArrayLiteral("SysName=\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE5\xAE\xA4UPS");
    QTest::newRow("UTF-8 name") << japaneseName << QByteArray("UTF-8")
                                << QString::fromUtf8(japaneseName);
    QTest::newRow("Latin-1 name on a UTF-8 desktop")
        << QByteArray(
               "SysName=Serverraum S\xFC"
               "d")
        << QByteArray("UTF-8") << QStringLiteral("SysName=Serverraum S\u00FCd");
    // A name that is not valid UTF-8 shows the same ü under either desktop codeset.
    QTest::newRow("Latin-1 name on a Latin-1 desktop")
        << QByteArray(
               "SysName=Serverraum S\xFC"
               "d")
        << QByteArray("ISO-8859-1") << QStringLiteral("SysName=Serverraum S\u00FCd");
    QTest::newRow("EUC-JP desktop")
        << QByteArray("Time=13\xBB\xFE") << QByteArray("EUC-JP") << QStringLiteral("Time=13\u6642");
    // As Qt itself reads the C locale's octets.
    QTest::newRow("UTF-8 name in the C locale")
        << QByteArray(
               "SysName=S\xC3\xBC"
               "d")
        << QByteArray("ANSI_X3.4-1968") << QStringLiteral("SysName=S\u00FCd");
    QTest::newRow("ASCII in the C locale")
        << QByteArray("Input Voltage=230v") << QByteArray("ANSI_X3.4-1968")
        << QStringLiteral("Input Voltage=230v");
    // The explicit length 11 keeps the zero octet, which the byte-array constructor would
    // otherwise stop at. It is shown as U+2400.
    QTest::newRow("zero octet shown") << QByteArray("SysName=a\0b", 11) << QByteArray("UTF-8")
                                      << QStringLiteral("SysName=a\u2400b");
    // Each control octet maps to its control picture at U+2400 plus its value: 0x0D to U+240D,
    // 0x1B to U+241B, 0x07 to U+2407.
    QTest::newRow("line breaks and escapes shown")
        << QByteArray("SysName=a\r\nb\x1B]0;t\x07") << QByteArray("UTF-8")
        << QStringLiteral("SysName=a\u240D\u240Ab\u241B]0;t\u2407");
  }
  void displayText() {
    QFETCH(QByteArray, octets);
    QFETCH(QByteArray, codeset);
    QFETCH(QString, shown);
    // The explicit size lets a zero octet reach DisplayText.
    QCOMPARE(
        DisplayText(std::string_view(octets.constData(), static_cast<std::size_t>(octets.size())),
                    codeset.constData()),
        shown);
  }

  void japaneseTimeLineIsShownInJapanese() {
    // The skip returns early, and the destructor still restores the locale.
    const ScopedLocale japanese("ja_JP.UTF-8");
    if (!japanese.ok()) QSKIP("the ja_JP.UTF-8 locale is not generated (locale-gen)");
    // Formats the current time in the process locale, then decodes it for display.
    const QString shown = DisplayText(TimeLine(std::time(nullptr)));
    // Expects digit groups, each followed by one of the three code points in the pattern.
    QVERIFY2(shown.contains(QRegularExpression(
                 QStringLiteral("^Time=[0-9]+\u6642[0-9]{2}\u5206[0-9]{2}\u79D2$"))),
             qPrintable(shown));
  }

  void readOutIsBlackOnAquaInADarkPalette() {
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    // Darkens the window, base and button backgrounds, and the loop below makes their text white,
    // imitating a dark desktop theme.
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
      dark.setColor(role, QColor(0x20, 0x20, 0x20));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      dark.setColor(role, Qt::white);
    }
    // Set for the whole application, then restored before the pixel checks below, so their failure
    // does not leave the dark palette for later tests.
    QApplication::setPalette(dark);
    QVERIFY(WriteHostFile("127.0.0.1"));
    const auto window = MakeWindow();
    QVERIFY(window);
    window->cmdProbeClick();
    QCOMPARE(window->Memo->palette().color(QPalette::Text), QColor(Qt::black));
    QCOMPARE(window->Memo->palette().color(QPalette::Base), QColor(0x00, 0xFF, 0xFF));
    // Probe keeps the application palette; only the memo's colours are fixed.
    QCOMPARE(window->cmdProbe->palette().color(QPalette::ButtonText), QColor(Qt::white));
    // The drawn read-out: dark text on aqua, no light text.
    const QImage drawn = window->Memo->viewport()->grab().toImage();
    int darkPixels = 0;
    int whitePixels = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor pixel = drawn.pixelColor(x, y);
        // Lightness under 60 counts text pixels. Aqua (0,255,255) has red 0, so only light-grey or
        // white text counts as white.
        darkPixels += pixel.lightness() < 60;
        whitePixels += pixel.red() > 200 && pixel.green() > 200 && pixel.blue() > 200;
      }
    }
    QApplication::setPalette(saved);
    // More than 200 dark pixels shows the read-out's text was drawn.
    QVERIFY2(darkPixels > 200, qPrintable(QString::number(darkPixels)));
    QCOMPARE(whitePixels, 0);
  }

  void applicationTitle_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");
    // An all-lowercase name without a dot comes back unchanged.
    QTest::newRow("plain") << QStringLiteral("upsprobe") << QStringLiteral("upsprobe");
    QTest::newRow("capitals and a suffix")
        << QStringLiteral("UPSPROBE.EXE") << QStringLiteral("Upsprobe");
    // Everything from the first dot on is dropped: "Ups.Probe.bin" gives "Ups".
    QTest::newRow("cut at the first dot")
        << QStringLiteral("Ups.Probe.bin") << QStringLiteral("Ups");
  }
  void applicationTitle() {
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleFor(fileName), title);
  }

  void xEndsTheEventLoop() {
    const auto window = MakeWindow();
    QVERIFY(window);
    // Queued so that the click runs inside exec(). If x did not end the loop, exec() would never
    // return.
    QTimer::singleShot(0, window->Button2, &QPushButton::click);
    QCOMPARE(QApplication::exec(), 0);
  }
};

// Creates the QApplication and runs every private slot above in declaration order, each between
// init() and cleanup().
QTEST_MAIN(FrmMainTest)
#include "frmmain_test.moc"
