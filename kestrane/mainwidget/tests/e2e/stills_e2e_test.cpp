// Large stills on the stage while the operator zooms: the console keeps
// answering. Three 7680 x 4320 pictures cover the stage; the stage is
// zoomed notch by notch with Ctrl and the wheel through the X server, and
// meanwhile function keys run cues. Each key must reach the console within
// a generous bound, however many notches came before it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsView>
#include <QImage>
#include <QKeyEvent>
#include <QMutex>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "consolefixture.h"
#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/picitem.h"
#include "kestrane/scene.h"
#include "kestrane/stagehooks.h"
#include "kestrane/stagewidget.h"
#include "kestrane/timeaxiswidget.h"
#include "support/QtSpin.h"

namespace {
// Named before the X headers, whose macros take these names.
constexpr QEvent::Type kKeyRelease = QEvent::KeyRelease;
}  // namespace

#include "support/XTestInput.h"

namespace {

using consoletest::app;
using consoletest::kDeadlineMs;
using SteadyClock = std::chrono::steady_clock;

// Noise over gradients, as costly to decode as a photo of that size.
bool writeStill(const QString& path, int seed) {
    QImage image(7680, 4320, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 n = random.generate();
            line[x] = qRgb((x / 30 + int(n & 63)) & 255, (y / 17 + int((n >> 6) & 63)) & 255, int((n >> 12) & 255));
        }
    }
    // Fast compression: the picture stays as costly to decode, and the test
    // spends less time writing it.
    return image.save(path, "PNG", 90);
}

// When each function key reached the console (the application's filters
// see it before the main window's filter runs its cue).
class KeyClock : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == kKeyRelease && watched->isWidgetType()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key >= Qt::Key_F1 && key <= Qt::Key_F4 && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
                QMutexLocker lock(&m_lock);
                m_seen.push_back(SteadyClock::now());
            }
        }
        return false;
    }
    std::vector<SteadyClock::time_point> seen() {
        QMutexLocker lock(&m_lock);
        return m_seen;
    }

private:
    QMutex m_lock;
    std::vector<SteadyClock::time_point> m_seen;
};

class LargeStills : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.str().c_str(), 1);
        app(true);
        ASSERT_TRUE(x.ok()) << "no XTest on the test's X server";
        MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
        window = std::make_unique<MainWidget>();
        qApp->installEventFilter(window.get());
        GConfig::instance().mainWidget = window.get();
        window->setGeometry(0, 0, 1600, 1000);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window.get(); }, kDeadlineMs));
        ASSERT_TRUE(spinUntil([&] { return x.hasFocus(window->winId()); }, kDeadlineMs));
    }
    void TearDown() override {
        GConfig& g = GConfig::instance();
        if (window && !window->timeAxisWidget()->isPaused()) window->timeAxisWidget()->pause();
        g.setSaved(true);
        if (window) qApp->removeEventFilter(window.get());
        g.mainWidget = nullptr;
        window.reset();
        g.clearProject();
        g.setProjectPath(QString());
        MainWidget::setStartPanelRunner(nullptr);
    }

    int addStill(const QString& path, QRectF place, int row) {
        GConfig& g = GConfig::instance();
        MediaSource m;
        m.id = g.nextMediaId();
        m.kind = 1;
        m.path = path;
        m.fileName = QFileInfo(path).fileName();
        m.x = place.x();
        m.y = place.y();
        m.width = place.width();
        m.height = place.height();
        m.nativeWidth = 7680;
        m.nativeHeight = 4320;
        m.layer = row;
        m.start = 0;
        m.duration = 600000;
        m.naturalLength = 600000;
        m.sourceKey = m.id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        window->timeAxisWidget()->addItemToLayer(m.id, row, row);
        return m.id;
    }

    testsupport::TempDir m_dir;
    testsupport::XTestInput x;
    std::unique_ptr<MainWidget> window;
    consoletest::RecordingPrompts prompts{QMessageBox::Yes};
};

}  // namespace

// Every notch of the zoom asks for the pictures at a new size. Read and
// decoded where the stage is drawn, each took the GUI seconds, and the
// keys waited behind them; the pictures now come from a worker, and the
// stage draws what it has meanwhile.
TEST_F(LargeStills, ZoomStepsOverThreeEightKStillsKeepTheFunctionKeysAnswering) {
    constexpr qint64 kBoundMs = 1500;  // a key is handled at once when the GUI is free
    GConfig& g = GConfig::instance();
    g.setTimelineLength(600000, 0);
    for (int i = 0; i < 3; ++i) {
        // One a layer, each shown for the whole show.
        window->timeAxisWidget()->addLayer(false);
        const QString path = QString::fromStdString((m_dir / ("still" + std::to_string(i) + ".png")).string());
        ASSERT_TRUE(writeStill(path, i + 1));
        // Side by side over the stage, each a third of its own size there:
        // all three in the view at 12.5 %, twice a 1920 x 1080 screen at 100 %.
        addStill(path, QRectF(i * 2560, 0, 2560, 1440), i);
    }
    // Cues on F1 to F4: each plays from its own time a moment after its key.
    for (int k = 0; k < 4; ++k) {
        PlayControlRecord cue;
        cue.id = g.nextPlayControlId();
        cue.name = QStringLiteral("F%1").arg(k + 1);
        cue.keyCode = Qt::Key_F1 + k;
        cue.type = 1;
        cue.time = 100000 + 1000 * k;
        g.addPlayControl(cue);
    }
    g.setStageZoom(0.125, 0, 0);
    QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
    ASSERT_NE(view, nullptr);
    const QPoint centre = view->viewport()->mapToGlobal(view->viewport()->rect().center());
    // The stage has been drawn once (its pictures asked for) before the
    // operator starts.
    spinUntil([] { return false; }, 300);

    KeyClock clock;
    qApp->installEventFilter(&clock);
    // The operator's hands on their own X connection: a notch every 60 ms
    // (43 in to 100 %, then out again), and a function key every 300 ms.
    std::vector<SteadyClock::time_point> sent;  // the hands' own until joined
    std::atomic<size_t> sentCount{0};
    std::atomic<bool> done{false};
    std::thread hands([&] {
        testsupport::XTestInput input;
        input.moveTo(centre.x(), centre.y());
        const auto begin = SteadyClock::now();
        int notch = 0;
        int key = 0;
        while (notch < 86) {
            const auto now = SteadyClock::now();
            if (now - begin >= std::chrono::milliseconds(300) * (key + 1)) {
                const KeySym sym = XK_F1 + KeySym(key % 4);
                input.tap(sym);
                sent.push_back(SteadyClock::now());
                ++sentCount;
                ++key;
            }
            input.hold({XK_Control_L});
            input.click(centre.x(), centre.y(), notch < 43 ? 4 : 5);
            input.release({XK_Control_L});
            ++notch;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        done = true;
    });
    const bool allSeen = spinUntil([&] { return done && clock.seen().size() >= sentCount; }, kDeadlineMs);
    hands.join();
    qApp->removeEventFilter(&clock);
    ASSERT_TRUE(allSeen) << clock.seen().size() << " of " << sent.size() << " keys reached the console";
    const std::vector<SteadyClock::time_point> seen = clock.seen();
    ASSERT_GE(sent.size(), 10u);
    qint64 longest = 0;
    for (size_t i = 0; i < sent.size(); ++i)
        longest = std::max<qint64>(
            longest, std::chrono::duration_cast<std::chrono::milliseconds>(seen[i] - sent[i]).count());
    std::printf("%zu keys among 86 notches; the longest took %lld ms to reach the console\n", sent.size(),
                static_cast<long long>(longest));
    EXPECT_LT(longest, kBoundMs);
    // The zoom went in and back out, and the last key's cue ran.
    EXPECT_NEAR(g.stageZoom(), 0.125, 0.02);
    EXPECT_TRUE(spinUntil([&] { return window->timeAxisWidget()->playPosition() >= 100000; }, kDeadlineMs));

    // The pictures come at the size they are drawn, and show.
    std::vector<PicItem*> pictures;
    for (QGraphicsItem* i : g.scene->items())
        if (auto* p = dynamic_cast<PicItem*>(i)) pictures.push_back(p);
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_TRUE(spinUntil(
        [&] {
            view->viewport()->update();
            for (PicItem* p : pictures)
                if (p->keptPicture().isNull() || p->keptPicture().width() > 2 * 2560 * g.stageZoom() + 2) return false;
            return true;
        },
        kDeadlineMs))
        << "zoom " << g.stageZoom();
    for (PicItem* p : pictures) EXPECT_FALSE(p->loadFailed());
}
