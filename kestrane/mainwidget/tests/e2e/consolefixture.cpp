/*
 * Shared setup for the console's whole-program tests, built around the singleton GConfig. SetUp
 * points HOME and XDG_CONFIG_HOME into the test's temporary folder, makes the one QApplication,
 * starts display servers `a` and `b`, waits until both are ready and shows a MainWidget. Tests
 * then call connectBoth, layOutMatrix and coverWall, which drive the window as an operator would
 * and poll with spinUntil on roundDone and handlesEverywhere; roundState and logTail only build
 * failure messages. TearDown disconnects and clears the shared project so the next test starts
 * empty. RecordingPrompts answers every box while it is installed.
 */
#include "consolefixture.h"

#include <QFile>
#include <QGraphicsSceneDragDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QRectF>
#include <QSpinBox>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "kestrane/gconfig.h"
#include "kestrane/matrixdeviceitem.h"
#include "kestrane/matrixlayout.h"
#include "kestrane/pictures.h"
#include "kestrane/wheellineedit.h"
#include "support/QtSpin.h"
// Last: the X headers define names (Bool, Status, None) the Qt headers use.
#include "support/XScreen.h"

namespace fs = std::filesystem;

namespace consoletest {

// The lambda runs only on the first call, so `styled` counts only then; later calls get the same
// object whatever they pass.
QApplication* app(bool styled) {
    // argc and argv are static because QApplication keeps references to them for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "kestrane_mainwidget_e2e_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [styled] {
        // A QApplication made elsewhere is reused as it is, without the pictures or the style
        // sheet.
        if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return running;
        auto* created = new QApplication(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("kestrane"));
        kestrane::initPictures();
        if (styled) {
            QFile sheet(QStringLiteral(SV_SOURCE_DIR "/kestrane/app/qss.css"));
            // If the sheet cannot be opened, the application simply stays unstyled.
            if (sheet.open(QIODevice::ReadOnly)) created->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        }
        return created;
    }();
    return a;
}

RecordingPrompts::RecordingPrompts(QMessageBox::StandardButton question) : m_question(question) {
    // Replaces any provider set earlier; the destructor sets nullptr rather than restoring that
    // earlier provider.
    kestrane::setPromptProvider(this);
}

RecordingPrompts::~RecordingPrompts() { kestrane::setPromptProvider(nullptr); }

kestrane::PromptAnswer RecordingPrompts::ask(const kestrane::PromptRequest& request) {
    texts << request.text;
    if (request.waits) waiting << request.text;
    kestrane::PromptAnswer a;
    // Questions get the button given to the constructor (No by default) and every other kind gets
    // Ok; only file dialogs receive chosenFiles.
    a.button = request.kind == kestrane::PromptRequest::Question ? m_question : QMessageBox::Ok;
    if (request.kind == kestrane::PromptRequest::OpenFiles) a.paths = chosenFiles;
    return a;
}

void RecordingPrompts::withdrawn(const QString& text) { withdrawnTexts << text; }

void settle() {
    // Five passes, so events posted by handlers in one pass also run; longer chains of posted
    // events may still be waiting afterwards.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// n counts characters, not lines, so the tail can start in the middle of a line; every kept line,
// the last one included, ends with a newline.
std::string logTail(const std::string& log, size_t n) {
    // Without the debug lines: the grids they dump would fill the tail.
    std::string kept;
    size_t from = 0;
    while (from < log.size()) {
        size_t end = log.find('\n', from);
        if (end == std::string::npos) end = log.size();
        const std::string_view line(log.data() + from, end - from);
        if (line.find("[DEBUG]") == std::string_view::npos) kept.append(line).push_back('\n');
        from = end + 1;
    }
    return kept.substr(kept.size() > n ? kept.size() - n : 0);
}

void savePng(const e2e::Screenshot& shot, const std::string& name) {
    // A failed or empty grab writes no file.
    if (shot.width <= 0) return;
    const std::string folder = std::string(SV_BINARY_DIR) + "/artefacts";
    fs::create_directories(folder);
    // The pixels are tightly packed RGB, three bytes each, so a row is width * 3 bytes.
    QImage(shot.rgb.data(), shot.width, shot.height, shot.width * 3, QImage::Format_RGB888)
        .save(QString::fromStdString(folder + "/" + name + ".png"));
}

void ConsoleOnTwoServers::SetUp() {
    // This must come before the window exists so that the configuration the program writes goes
    // into this test's own folder.
    setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    setenv("HOME", m_dir.str().c_str(), 1);
    app(m_styled);
    // The runner answers false, so no start panel is shown; TearDown removes it again.
    MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
    // If an ASSERT fails here, gtest still runs TearDown with `window` unset, which is why
    // TearDown checks it.
    ASSERT_TRUE(a.Begin(1, m_dir / "a")) << a.ErrorText();
    ASSERT_TRUE(b.Begin(2, m_dir / "b")) << b.ErrorText();
    ASSERT_TRUE(a.WaitReady()) << a.ErrorText();
    ASSERT_TRUE(b.WaitReady()) << b.ErrorText();
    window = std::make_unique<MainWidget>();
    window->resize(1280, 800);
    window->show();
    QCoreApplication::processEvents();
}

void ConsoleOnTwoServers::TearDown() {
    GConfig& g = GConfig::instance();
    if (window && g.isConnected()) {
        window->disconnectDevices();
        // The wait's result is ignored, so teardown carries on even if the disconnect hangs.
        spinUntil([&] { return !g.isConnected() && window->connectButton()->isEnabled(); }, kDeadlineMs);
    }
    g.setSaved(true);
    window.reset();
    g.clearProject();
    g.setProjectPath(QString());
    MainWidget::setStartPanelRunner(nullptr);
}

QString ConsoleOnTwoServers::ip(int device) const {
    // Any number other than 1 maps to `b`.
    return QString::fromStdString(device == 1 ? a.Address() : b.Address());
}

bool ConsoleOnTwoServers::online(int device) {
    const DeviceRecord* d = GConfig::instance().device(device);
    // An unknown device counts as offline.
    return d && d->online;
}

bool ConsoleOnTwoServers::roundDone() {
    return !window->isBusy() && window->mediaUpdateRequest(1) == 0 && window->mediaRetryServers().isEmpty();
}

bool ConsoleOnTwoServers::handlesEverywhere() {
    for (const MediaSource& m : GConfig::instance().media())
        if (m.serverHandles.value(ip(1), 0) == 0 || m.serverHandles.value(ip(2), 0) == 0) return false;
    return true;
}

std::string ConsoleOnTwoServers::roundState() {
    std::string out = "busy " + std::to_string(window->isBusy()) + ", pending request " +
                      std::to_string(window->mediaUpdateRequest(1)) + ", media threads out " +
                      std::to_string(window->pendingMediaThreads()) + ", to be tried again: " +
                      window->mediaRetryServers().join(QLatin1Char(' ')).toStdString() + "\n";
    for (int device : {1, 2}) {
        const QString server = ip(device);
        out += "server " + server.toStdString() + ": media without a handle:";
        for (const MediaSource& m : GConfig::instance().media())
            if (m.serverHandles.value(server, 0) == 0) out += " " + std::to_string(m.id);
        if (const DeviceRecord* d = GConfig::instance().device(device))
            out += "; device " + std::to_string(device) + " online " + std::to_string(d->online) + " sync " +
                   std::to_string(d->syncProgress) + (d->syncFailed ? " failed" : "");
        out += "\n";
    }
    out += "prompts: " + prompts.texts.join(QLatin1Char('|')).toStdString() + "\n";
    out += "--- server a log tail ---\n" + logTail(a.Log(), 4000) + "\n--- server b log tail ---\n" + logTail(b.Log(), 4000);
    return out;
}

void ConsoleOnTwoServers::connectBoth() {
    GConfig& g = GConfig::instance();
    // A previous round can keep the button disabled, and clicking it then would do nothing.
    ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, kDeadlineMs));
    window->connectButton()->click();
    ASSERT_TRUE(spinUntil([&] { return g.isConnected() && online(1) && online(2); }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    // Being online is not enough: the media round that connecting starts must also end with
    // handles on both servers.
    ASSERT_TRUE(spinUntil([&] { return roundDone() && handlesEverywhere(); }, kDeadlineMs)) << roundState();
}

void ConsoleOnTwoServers::disconnectBoth() {
    GConfig& g = GConfig::instance();
    window->disconnectDevices();
    ASSERT_TRUE(spinUntil([&] { return !g.isConnected() && window->connectButton()->isEnabled(); },
                          kDeadlineMs));
}

// Rows and columns are set first so that cells() holds two cells before the drops.
void ConsoleOnTwoServers::layOutMatrix(int overlap) {
    MatrixLayout matrix({1, 2});
    matrix.show();
    settle();
    matrix.form().rowNum->setValue(1);
    matrix.form().colNum->setValue(2);
    settle();
    ASSERT_EQ(matrix.cells().size(), 2);
    for (int i = 0; i < 2; ++i) {
        QMimeData mime;
        // dropEvent is called directly with a `deviceId` property: cell 0 gets device 1 and cell 1
        // gets device 2.
        mime.setProperty("deviceId", i + 1);
        QGraphicsSceneDragDropEvent ev(QEvent::GraphicsSceneDrop);
        ev.setMimeData(&mime);
        matrix.cells()[i]->dropEvent(&ev);
    }
    matrix.form().hNum->setText(QString::number(overlap));
    settle();
    matrix.accept();
}

void ConsoleOnTwoServers::coverWall(int picture) {
    GConfig& g = GConfig::instance();
    QRectF wall;
    for (int id : {1, 2}) {
        const DeviceRecord& d = *g.device(id);
        // The union of the device rectangles; for example, 1920 x 1080 devices at x 0 and x 1920
        // give the wall (0, 0, 3840, 1080).
        wall |= QRectF(d.stageX, d.stageY, d.width, d.height);
    }
    // Assumes `picture` is an existing media id.
    MediaSource& m = *g.mediaSource(picture);
    m.x = wall.x();
    m.y = wall.y();
    m.width = wall.width();
    m.height = wall.height();
    // Starts a media round for the changed geometry, then waits until that round ends.
    window->mediaUpdateRequest(2, 3);
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs)) << roundState();
}

}  // namespace consoletest
