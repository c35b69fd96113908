// The main window as a person sees it: every display state in both
// languages rendered to a PNG file for a reader to open (under the build's
// gui/screens/, one folder per display server), with checks a reader would
// make first: the Chinese texts are drawn with a font that has their
// glyphs, and the status word is drawn in its state's colour.
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>
#include <memory>

#include "gui/display_language.h"
#include "gui/main_window.h"
#include "gui/ui_state.h"
#include "main_window_access.h"
#include "recording_presenter.h"
#include "simulated_host.h"

namespace tamr {
namespace {

using testing::RecordingPresenter;
using testing::SimulatedHost;

// Overrides where the files go (the Xvfb run sets it).
constexpr char kScreensDirVariable[] = "TAMREL_SCREENS_DIR";

QString screensDir() {
  const QString configured = qEnvironmentVariable(kScreensDirVariable);
  if (!configured.isEmpty()) return configured;
  return QString(TAMREL_BINARY_DIR) + "/gui/screens/" + QGuiApplication::platformName();
}

void setLanguage(int language) {
  if (displayLanguage() != language) toggleDisplayLanguage();
}

bool hasHan(const QString& text) {
  for (const QChar c : text) {
    if (c.script() == QChar::Script_Han) return true;
  }
  return false;
}

// The families text is drawn with, or nothing when a character has no glyph
// in any of them (the empty box a reader would see).
std::optional<QStringList> drawingFamilies(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(100000);
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) return std::nullopt;
    }
    families << run.rawFont().familyName();
  }
  return families;
}

// Pixels within a small distance of colour: the insides of the strokes of
// text drawn in it, past the antialiased edges.
int pixelsNear(const QImage& image, const QRect& area, const QColor& colour) {
  constexpr int kTolerance = 20;
  int count = 0;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) <= kTolerance && std::abs(pixel.green() - colour.green()) <= kTolerance &&
          std::abs(pixel.blue() - colour.blue()) <= kTolerance) {
        ++count;
      }
    }
  }
  return count;
}

}  // namespace

class MainWindowScreensTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void screens_data();
  void screens();

 private:
  std::unique_ptr<SimulatedHost> host_;
  RecordingPresenter presenter_;
};

void MainWindowScreensTest::initTestCase() {
  host_ = std::make_unique<SimulatedHost>();
  QApplication::setWindowIcon(QIcon(":/tamrel.png"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QVERIFY(QDir().mkpath(screensDir()));
  qInfo("screens go to %s", qPrintable(screensDir()));
}

void MainWindowScreensTest::init() {
  QVERIFY(host_->makeHealthy());
  setLanguage(0);
  presenter_.clear();
}

void MainWindowScreensTest::screens_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<int>("state");
  QTest::addColumn<bool>("checksPassed");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<QString>("colour");
  QTest::addColumn<QString>("file");

  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale mainland(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
  struct Screen {
    int state;
    const char* slug;
    bool checksPassed;
    const char* englishDetail;
    const char* chineseDetail;
    const char* colour;
  };
  const Screen screens[] = {
      {Initializing, "initializing", false, "", "", "#5C6B60"},
      {Welcome, "welcome", false, "", "", "#1E2A22"},
      {ReadySignedOut, "ready-signed-out", true, "", "", "#1E2A22"},
      {ReadySignedIn, "ready-signed-in", true, "18.2 GB of 50 GB left this month", "本月剩餘 18.2 GB（共 50 GB）",
       "#1E2A22"},
      {CheckingSession, "checking-session", true, "", "", "#5C6B60"},
      {Connecting, "connecting", true, "Connecting to Tokyo 2…", "正在連線至東京 2…", "#5C6B60"},
      {Connected, "connected", true, "Tokyo 2 · QUIC", "東京 2 · QUIC", "#2E5E3A"},
      {StatusUnknown, "status-unknown", true, "", "", "#5C6B60"},
      {Disconnecting, "disconnecting", true, "Restoring your network settings…", "正在還原您的網路設定…",
       "#5C6B60"},
      {Error, "error", false,
       "Background component is not running (state 1). Start the Tamrel services or reinstall.",
       "後台組件未運行（狀態 1）。請啟動 Tamrel 服務或重新安裝。", "#B3261E"},
  };
  for (const Screen& screen : screens) {
    for (const int language : {0, 1}) {
      const QString file =
          QString("%1-%2-%3.png").arg(screen.state, 2, 10, QChar('0')).arg(screen.slug, language == 0 ? "en" : "zh");
      QTest::newRow(qPrintable(file)) << language << english << screen.state << screen.checksPassed
                                      << QString(language == 0 ? screen.englishDetail : screen.chineseDetail)
                                      << QString(screen.colour) << file;
    }
  }
  QTest::newRow("07-status-unknown-zh-hans.png") << 1 << mainland << int(StatusUnknown) << true << QString()
                                                 << QString("#5C6B60") << QString("07-status-unknown-zh-hans.png");
}

void MainWindowScreensTest::screens() {
  QFETCH(int, language);
  QFETCH(QLocale, locale);
  QFETCH(int, state);
  QFETCH(bool, checksPassed);
  QFETCH(QString, detail);
  QFETCH(QString, colour);
  QFETCH(QString, file);

  MainWindow window(host_->stateDir(), "https://api.example.test", "ignored.exe", presenter_);
  MainWindowTestAccess access(window);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTRY_COMPARE(access.uiState(), int(ReadySignedOut));

  QLocale::setDefault(locale);
  setLanguage(language);
  if (state == ReadySignedIn) {
    access.session().token = "token";
    access.session().nickname = language == 0 ? "Mei" : "小美";
    access.sessionVerified() = true;
  }
  // The road the program takes there, so that what a state leaves as it
  // was (the traffic line, the button) shows what a user would see.
  if (state == Connected || state == StatusUnknown || state == Disconnecting) window.setUiState(Connecting, "");
  if (state == StatusUnknown || state == Disconnecting) window.setUiState(Connected, detail);
  access.checksPassed() = checksPassed;
  window.setUiState(state, detail);
  QCoreApplication::processEvents();

  const QImage image = window.grab().toImage();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QVERIFY(!image.isNull());
  const QString path = screensDir() + "/" + file;
  QVERIFY2(image.save(path), qPrintable(path));
  QCOMPARE(QImage(path).size(), image.size());

  const qreal ratio = image.devicePixelRatio();
  const QRect word_area(access.statusWord()->mapTo(&window, QPoint(0, 0)) * ratio,
                        access.statusWord()->size() * ratio);
  QVERIFY2(pixelsNear(image, word_area, QColor(colour)) > 20, qPrintable(file));

  // Pills have round ends: just inside a corner the window shows through.
  const QColor window_background("#F4F7F4");
  for (const QPushButton* pill : {access.themeButton(), access.accountButton(), access.languageButton(),
                                  access.settingsButton()}) {
    const QPoint corner = (pill->mapTo(&window, QPoint(0, 0)) + QPoint(2, 2)) * ratio;
    QVERIFY2(image.pixelColor(corner) == window_background,
             qPrintable(file + ": square corner on \"" + pill->text() + "\""));
  }

  for (const QWidget* widget : std::initializer_list<const QWidget*>{
           access.statusWord(), access.subtitle(), access.traffic(), access.mainButton(), access.accountBadge(),
           access.accountButton()}) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    const QString text = label ? label->text() : qobject_cast<const QPushButton*>(widget)->text();
    const std::optional<QStringList> families = drawingFamilies(text, widget->font());
    QVERIFY2(families.has_value(), qPrintable(file + ": a character of \"" + text + "\" has no glyph"));
    // Every text of a Chinese screen is Chinese: nothing left over from the
    // language the window had before.
    if (language == 1) QVERIFY2(hasHan(text), qPrintable(file + ": \"" + text + "\" is not Chinese"));
    if (hasHan(text)) {
      QVERIFY2(families->join(",").contains("CJK"),
               qPrintable(file + ": \"" + text + "\" drawn with " + families->join(",")));
    }
  }
}

}  // namespace tamr

QTEST_MAIN(tamr::MainWindowScreensTest)
#include "main_window_screens_test.moc"
