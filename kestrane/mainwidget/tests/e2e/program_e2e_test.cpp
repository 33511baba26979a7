// The console as whole programs, driven through the X server as an operator
// drives it: one console process opens a show, the operator changes it in
// its windows (moves a bar, hides a layer, adds one), saves with Ctrl+S and quits through the file menu; a new
// console process opens the file and holds the same show. In the reopened
// console the geometry editor is opened from the reopened device tile, a
// corner is dragged, and the display server's screen shows the change.
//
// The consoles are a test build of the program that reports, when asked
// through a file, what its windows hold and where their controls are
// (tests/program/consolereporter.cpp); the test reads the screen itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSettings>

#include <cstdlib>
#include <map>
#include <string>

#include "../../../model/tests/timeaxisrows.h"
#include "kestrane/common.h"
#include "kestrane/settings.h"
#include "support/RemoteServer.h"
#include "support/XScreen.h"
#include "support/XTestInput.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void appOnce() {
    static int argc = 1;
    static char name[] = "kestrane_program_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane"));
}

// A console process and its reports.
class Console {
public:
    Console(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {
        fs::create_directories(dir_ / "reports");
    }
    ~Console() { stop(); }

    bool start(const std::string& project) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("KESTRANE_TEST_REPORT_DIR", (dir_ / "reports").c_str(), 1);
            const std::string out = (dir_ / (name_ + ".log")).string();
            if (FILE* f = std::freopen(out.c_str(), "w", stderr)) (void)f;
            execl(SV_BINARY_DIR "/bin/kestrane_reporting", "kestrane", project.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0;
    }
    // Asks for a report and waits for it; empty when none came.
    QStringList report(const std::string& what) {
        const fs::path answer = dir_ / "reports" / (name_ + "-" + what + ".txt");
        fs::remove(answer);
        { std::ofstream(dir_ / "reports" / ("ask-" + name_ + "-" + what)); }
        if (!testsupport::WaitUntil([&] { return fs::exists(answer); }, 30s)) return {};
        QFile f(QString::fromStdString(answer.string()));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Reports until `ok` holds for one, within the deadline; the last one.
    QStringList reportUntil(const std::function<bool(const QStringList&)>& ok, std::chrono::seconds deadline = 60s) {
        QStringList last;
        int n = 0;
        testsupport::WaitUntil([&] { return ok(last = report("poll" + std::to_string(n++ % 2))); }, deadline);
        return last;
    }
    bool ended(std::chrono::seconds deadline) {
        int status = 0;
        const bool gone = testsupport::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
        if (gone) pid_ = -1;
        return gone;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!ended(20s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    std::string log() const { return testsupport::ReadFile(dir_ / (name_ + ".log")); }
    bool signal(int sig) const { return pid_ > 0 && kill(pid_, sig) == 0; }
    // Waits for the end; whether it exited with status 0.
    bool exitedCleanly(std::chrono::seconds deadline) {
        const pid_t pid = pid_;
        int status = 0;
        bool gone = false;
        testsupport::WaitUntil([&] { return gone = waitpid(pid, &status, WNOHANG) == pid; }, deadline);
        if (gone) pid_ = -1;
        return gone && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    fs::path dir_;
    std::string name_;
    pid_t pid_ = -1;
};

// The point a report gives for a target ("at NAME x y"), or (-1, -1).
QPoint where(const QStringList& report, const QString& name) {
    const QString head = QStringLiteral("at %1 ").arg(name);
    for (const QString& line : report)
        if (line.startsWith(head)) {
            const QStringList xy = line.mid(head.size()).split(QLatin1Char(' '));
            if (xy.size() == 2) return {xy[0].toInt(), xy[1].toInt()};
        }
    return {-1, -1};
}
bool has(const QStringList& report, const QString& text) {
    for (const QString& line : report)
        if (line.contains(text)) return true;
    return false;
}
// The project's contents: every line but the targets and the state.
QStringList contents(const QStringList& report) {
    QStringList out;
    for (const QString& line : report)
        if (!line.startsWith(QStringLiteral("at ")) && !line.startsWith(QStringLiteral("state ")) &&
            !line.startsWith(QStringLiteral("modal ")) && !line.startsWith(QStringLiteral("geometry ")))
            out << line;
    return out;
}
// A report for a failure message: the records' bytes left out.
std::string brief(const QStringList& report) {
    QStringList out;
    for (const QString& line : report)
        out << (line.size() > 160 ? line.left(160) + QStringLiteral("…") : line);
    return out.join(QLatin1Char('\n')).toStdString();
}

// The window stands with the show in it, nothing over it.
bool ready(const QStringList& report) {
    const QPoint bar = where(report, QStringLiteral("bar 2"));
    return has(report, QStringLiteral("state shown 1 waiting 0")) && bar.x() >= 0 && bar.y() >= 0;
}

QImage grab(const std::string& display = std::string()) {
    e2e::Screenshot shot;
    if (!e2e::GrabScreen(shot, display)) return {};
    return QImage(shot.rgb.data(), shot.width, shot.height, shot.width * 3, QImage::Format_RGB888).copy();
}
void saveArtefact(const QImage& image, const char* name) {
    fs::create_directories(fs::path(SV_BINARY_DIR) / "artefacts");
    image.save(QStringLiteral(SV_BINARY_DIR "/artefacts/%1.png").arg(QLatin1String(name)));
}

EffectKey key(int id, int kind, int time, double v1, double v2 = 0) {
    EffectKey k;
    k.id = id;
    k.kind = kind;
    k.time = time;
    k.value1 = v1;
    k.value2 = v2;
    return k;
}

class ProgramE2E : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("HOME", dir.str().c_str(), 1);
        appOnce();
        ASSERT_TRUE(x.ok()) << "no XTest on the test's X server";
        ASSERT_TRUE(a.Begin(1, dir / "a")) << a.ErrorText();
        ASSERT_TRUE(b.Begin(2, dir / "b")) << b.ErrorText();
        ASSERT_TRUE(a.WaitReady()) << a.ErrorText();
        ASSERT_TRUE(b.WaitReady()) << b.ErrorText();
        // No start panel over the main window.
        std::unique_ptr<QSettings> settings = kestrane::openSettings();
        settings->setValue(QStringLiteral("base/showList"), 1);
        settings->sync();
    }

    // A show of two devices (one per server), a picture on the first layer
    // and a clip on the second with position, scale, rotation and opacity
    // keys, a play, a pause and a jump control, an output target and its
    // command, a colour ratio and a warp; written from the file layout.
    std::string writeShow() {
        const fs::path media = dir / "media";
        fs::create_directories(media);
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(QColor(220, 30, 30));
        const QString picture = QString::fromStdString((media / "red.png").string());
        EXPECT_TRUE(image.save(picture));
        const std::string clip = (media / "clip.mp4").string();
        int status = 0;
        testsupport::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 4 -pix_fmt yuv420p '" +
                                  clip + "' 2>&1",
                              &status);
        EXPECT_EQ(status, 0);

        QList<MediaSource> items;
        for (int i = 0; i < 2; ++i) {
            MediaSource m;
            m.kind = i == 0 ? 1 : 0;
            m.path = i == 0 ? picture : QString::fromStdString(clip);
            m.fileName = i == 0 ? QStringLiteral("red.png") : QStringLiteral("clip.mp4");
            m.start = i == 0 ? 0 : 1000;
            m.duration = i == 0 ? 8000 : 4000;
            m.x = i * 1920;
            m.y = 0;
            m.width = 960;
            m.height = 540;
            m.nativeWidth = 320;
            m.nativeHeight = 180;
            m.layer = i * 5;
            m.id = i + 1;
            m.sourceKey = i + 1;
            m.effects.insert(1, key(1, kestrane::EffectPosition, 2000, 100 + i * 1920, 50));
            m.effects.insert(2, key(2, kestrane::EffectScale, 2500, 1.5, 1.5));
            m.effects.insert(3, key(3, kestrane::EffectRotation, 3000, 90, 0));
            m.effects.insert(4, key(4, kestrane::EffectOpacity, 3500, 0.5));
            items << m;
        }
        Bytes out;
        out.u32(2);
        for (int i = 1; i >= 0; --i) out.i32(items[i].id).bytes(items[i].toBlob());
        const std::string ips[] = {a.Address(), b.Address()};
        out.u32(2);
        for (int i = 1; i >= 0; --i) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(i + 1);
            d.serverIp = QString::fromStdString(ips[i]);
            d.width = 1920;
            d.height = 1080;
            d.outputIndex = 1;
            d.stageX = i * 1920;
            d.stageY = 0;
            // A colour ratio on the first, a warped corner on the second.
            if (i == 0) d.colorRatio[1] = 0.5f;
            if (i == 1) {
                d.grid[0][0].x += 0.05;
                d.grid[0][0].y += 0.04;
            }
            out.i32(i + 1).bytes(d.toBlob());
        }
        out.i32(10);
        out.u32(2);
        for (MediaSource entry : items) {
            entry.layer = -1;
            entry.effects.clear();
            out.bytes(entry.toBlob());
        }
        out.i32(120000).i32(0).i32(60000);
        out.u32(2).str(QStringLiteral("#3a6ea5")).str(QStringLiteral("#3a6ea5"));
        out.u32(0).u32(0).u32(0);
        out.u32(10);
        for (int layer = 0; layer < 2; ++layer) {
            timeAxisLayerRows(out, QStringLiteral("图层%1").arg(layer + 1), 1);
        }
        const int kinds[] = {1, 0, 2};
        const char* names[] = {"开场", "暂停一", "跳回"};
        out.u32(3);
        for (int i = 0; i < 3; ++i) {
            PlayControlRecord p;
            p.id = i + 1;
            p.layerRow = i == 2 ? 5 : 0;
            p.name = QString::fromUtf8(names[i]);
            p.time = 4500 + 500 * i;
            p.type = kinds[i];
            out.bytes(p.toBlob());
        }
        OutControlRecord target;
        target.id = 1;
        target.name = QStringLiteral("投影机");
        target.type = 1;
        target.ip = QStringLiteral("127.0.0.1");
        target.port = 4000;
        out.u32(1).bytes(target.toBlob());
        LayerIORecord io;
        io.id = 1;
        io.outControlId = 1;
        io.layerRow = 5;
        io.name = QStringLiteral("开机");
        io.data = QStringLiteral("PWR ON");
        io.time = 6000;
        io.length = 400;
        out.u32(1).bytes(io.toBlob());
        out.f64(0.125).i32(0).i32(0);
        out.i32(3).i32(0).boolean(false).i32(0);
        out.u32(2).i32(700).i32(300);                  // stage over time axis
        out.u32(2).i32(1500).i32(420);                 // stage beside the side panel
        out.u32(0).i8(1);
        out.u32(0xCC0D8983u);
        const fs::path path = dir / "show.vadra";
        QFile f(QString::fromStdString(path.string()));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(out.data());
        return path.string();
    }

    void click(const QPoint& p, unsigned button = 1) {
        x.moveTo(p.x(), p.y());
        x.click(p.x(), p.y(), button);
    }
    // A press, a move in steps and a release, as a hand drags.
    void drag(const QPoint& from, const QPoint& by) {
        x.moveTo(from.x(), from.y());
        x.buttonDown();
        for (int step = 1; step <= 6; ++step) {
            const QPoint p = from + by * step / 6;
            x.moveTo(p.x(), p.y());
            usleep(30000);  // pacing of a hand, not a wait for a result
        }
        x.buttonUp();
    }

    testsupport::TempDir dir;
    testsupport::XTestInput x;
    e2e::RemoteServer a;
    e2e::RemoteServer b;
};

}  // namespace

TEST_F(ProgramE2E, AShowSavedAndEndedOpensWholeInANewConsoleAndItsTileStillCalibratesTheWall) {
    const std::string show = writeShow();

    // The first console opens the show.
    Console first(dir.path(), "first");
    ASSERT_TRUE(first.start(show));
    QStringList r = first.reportUntil(ready);
    ASSERT_TRUE(ready(r)) << brief(r) << first.log();
    const QStringList opened = contents(r);
    saveArtefact(grab(), "program_opened");

    // The operator drags the clip's bar later on its layer and hides the
    // first layer with its eye.
    drag(where(r, QStringLiteral("bar 2")), QPoint(40, 0));
    r = first.reportUntil([](const QStringList& r) { return !has(r, QStringLiteral("  bar 2 start 1000 ")); }, 20s);
    ASSERT_FALSE(has(r, QStringLiteral("  bar 2 start 1000 "))) << "the bar did not move\n" << brief(r);
    click(where(r, QStringLiteral("eye 0")));
    r = first.reportUntil([](const QStringList& r) { return has(r, QStringLiteral("row 0 role 100 图层1 eye 1")); }, 20s);
    ASSERT_TRUE(has(r, QStringLiteral("row 0 role 100 图层1 eye 1"))) << brief(r);

    // A new layer from the time axis's button.
    click(where(r, QStringLiteral("add-layer")));
    r = first.reportUntil([](const QStringList& r) { return has(r, QStringLiteral("role 100 图层3 ")); }, 20s);
    ASSERT_TRUE(has(r, QStringLiteral("role 100 图层3 "))) << brief(r);

    // Ctrl+S saves over the file it came from.
    ASSERT_TRUE(has(r, QStringLiteral("saved 0"))) << brief(r);
    const QPoint rest = where(r, QStringLiteral("tile 2"));
    x.moveTo(rest.x(), rest.y() + 200);
    x.hold({XK_Control_L});
    x.tap(XK_s);
    x.release({XK_Control_L});
    r = first.reportUntil([](const QStringList& r) { return has(r, QStringLiteral("saved 1")); }, 20s);
    ASSERT_TRUE(has(r, QStringLiteral("saved 1"))) << brief(r);
    const QStringList saved = contents(r);
    EXPECT_NE(saved, opened);
    const QImage savedShot = grab();
    saveArtefact(savedShot, "program_saved");

    // File → Exit ends it.
    click(where(r, QStringLiteral("menubar 文件(&F)")));
    r = first.reportUntil([](const QStringList& r) { return has(r, QStringLiteral("at menu 退出(&X) ")); }, 20s);
    click(where(r, QStringLiteral("menu 退出(&X)")));
    ASSERT_TRUE(first.ended(30s)) << "the first console did not end";

    // A new console opens the file: the same show, drawn the same.
    Console second(dir.path(), "second");
    ASSERT_TRUE(second.start(show));
    r = second.reportUntil(ready);
    ASSERT_TRUE(ready(r)) << brief(r) << second.log();
    const QStringList reopened = contents(r);
    EXPECT_EQ(reopened.join('\n').toStdString(), saved.join('\n').toStdString());
    EXPECT_EQ(reopened.filter(QStringLiteral("tile ")).size(), 2);
    EXPECT_EQ(reopened.filter(QStringLiteral("stage media ")).size(), 2);
    EXPECT_EQ(reopened.filter(QStringLiteral("  bar ")).size(), 2);
    EXPECT_EQ(reopened.filter(QStringLiteral("  key bar ")).size(), 8);
    EXPECT_EQ(reopened.filter(QStringLiteral("  play control ")).size(), 3);
    EXPECT_EQ(reopened.filter(QStringLiteral("  output command ")).size(), 1);
    EXPECT_TRUE(has(r, QStringLiteral("saved 1"))) << brief(r);
    const QImage reopenedShot = grab();
    saveArtefact(reopenedShot, "program_reopened");
    for (const QString& tile : {QStringLiteral("tile 1"), QStringLiteral("tile 2"), QStringLiteral("tile-corner 2")}) {
        const QPoint p = where(r, tile) - QPoint(8, 8);
        ASSERT_GE(p.x(), 0) << tile.toStdString();
        EXPECT_EQ(reopenedShot.pixelColor(p), savedShot.pixelColor(p)) << tile.toStdString();
    }

    // Connected, in device editing, the reopened tile's menu opens the
    // geometry editor.
    click(where(r, QStringLiteral("connect")));
    r = second.reportUntil(
        [](const QStringList& r) { return has(r, QStringLiteral("connected 1 busy 0")); }, 120s);
    ASSERT_TRUE(has(r, QStringLiteral("connected 1 busy 0"))) << brief(r) << second.log();
    click(where(r, QStringLiteral("select-device")));
    // Towards the tile's lower right, clear of the picture on its upper left.
    const QPoint onTile = (where(r, QStringLiteral("tile 1")) * 3 + where(r, QStringLiteral("tile-corner 1"))) / 4;
    x.moveTo(onTile.x(), onTile.y());
    x.click(onTile.x(), onTile.y(), 3);
    r = second.reportUntil([](const QStringList& r) { return has(r, QStringLiteral("at menu 几何校正 ")); }, 20s);
    ASSERT_TRUE(has(r, QStringLiteral("at menu 几何校正 "))) << brief(r);
    click(where(r, QStringLiteral("menu 几何校正")));
    r = second.reportUntil([](const QStringList& r) { return has(r, QStringLiteral("geometry ready 1")); }, 60s);
    ASSERT_TRUE(has(r, QStringLiteral("geometry ready 1"))) << brief(r) << second.log();

    // The wall shows the correction grid over its whole screen; once the
    // bottom-left corner is dragged up and right, that corner of the screen
    // is dark while the opposite one still shows the grid.
    auto grid = [](const QColor& c) { return c.blue() > 120 || (c.red() > 200 && c.green() > 200); };
    auto dark = [](const QColor& c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; };
    QImage screen;
    auto corners = [&](auto bottomLeft, auto topRight) {
        screen = grab(a.Display());
        if (screen.isNull()) return false;
        const int w = screen.width(), h = screen.height();
        return bottomLeft(screen.pixelColor(w / 60, h - h / 60)) && topRight(screen.pixelColor(w - w / 60, h / 60));
    };
    EXPECT_TRUE(testsupport::WaitUntil([&] { return corners(grid, grid); }, 30s))
        << "the server shows no correction grid";
    saveArtefact(screen, "program_geometry_server_before");
    const QPoint corner = where(r, QStringLiteral("vertex 0 0"));
    ASSERT_GE(corner.x(), 0);
    drag(corner, QPoint(40, -40));
    r = second.reportUntil([&](const QStringList& now) { return where(now, QStringLiteral("vertex 0 0")) != corner; }, 20s);
    EXPECT_NE(where(r, QStringLiteral("vertex 0 0")), corner) << "the corner did not follow the drag";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return corners(dark, grid); }, 30s))
        << "the server's screen does not show the moved corner";
    saveArtefact(screen, "program_geometry_server_after");
    click(where(r, QStringLiteral("geometry-close")));
}

// A termination signal (a session ending, a service stopped) ends the
// console through its quit procedure: with "save when closing" on, the
// show's edits are saved, as closing the window saves them.
TEST_F(ProgramE2E, SigtermWithSaveWhenClosingOnSavesTheShow) {
    {
        std::unique_ptr<QSettings> settings = kestrane::openSettings();
        settings->setValue(QStringLiteral("GeneralSettings/saveWhenClose"), true);
        settings->sync();
    }
    const std::string show = writeShow();
    const std::string before = testsupport::ReadFile(show);

    Console first(dir.path(), "first");
    ASSERT_TRUE(first.start(show));
    QStringList r = first.reportUntil(ready);
    ASSERT_TRUE(ready(r)) << brief(r) << first.log();
    drag(where(r, QStringLiteral("bar 2")), QPoint(40, 0));
    r = first.reportUntil([](const QStringList& r) { return !has(r, QStringLiteral("  bar 2 start 1000 ")); }, 20s);
    ASSERT_FALSE(has(r, QStringLiteral("  bar 2 start 1000 "))) << "the bar did not move\n" << brief(r);
    // A click after the drag: once it shows, the drag's release (before it
    // in X's order) has been handled and the moved bar is the show's.
    click(where(r, QStringLiteral("eye 0")));
    r = first.reportUntil([](const QStringList& r) { return has(r, QStringLiteral("row 0 role 100 图层1 eye 1")); }, 20s);
    ASSERT_TRUE(has(r, QStringLiteral("row 0 role 100 图层1 eye 1"))) << brief(r);
    ASSERT_TRUE(has(r, QStringLiteral("saved 0"))) << brief(r);
    const QStringList edited = contents(r);

    ASSERT_TRUE(first.signal(SIGTERM));
    ASSERT_TRUE(first.exitedCleanly(60s)) << first.log();
    EXPECT_NE(testsupport::ReadFile(show), before) << "the show was not saved";

    Console second(dir.path(), "second");
    ASSERT_TRUE(second.start(show));
    r = second.reportUntil(ready);
    ASSERT_TRUE(ready(r)) << brief(r) << second.log();
    EXPECT_EQ(contents(r).join('\n').toStdString(), edited.join('\n').toStdString());
    EXPECT_TRUE(has(r, QStringLiteral("saved 1"))) << brief(r);
}
