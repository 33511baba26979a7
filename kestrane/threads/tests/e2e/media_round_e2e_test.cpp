// Media rounds against a whole display server in its own namespace: a
// project saved and loaded from its file, its media uploaded byte for byte,
// and an upload cut by a server crash that resumes on the next round.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestrane/deviceconnectthread.h"
#include "kestrane/gconfig.h"
#include "kestrane/mediathread.h"
#include "lintra/KestraneStageServer.h"
#include "lintra/netcodes.h"
#include "support/QtSpin.h"
#include "support/RemoteServer.h"
#include "support/ReplyProxy.h"

namespace {

namespace fs = std::filesystem;

QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "kestrane_threads_e2e_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
    return a;
}

constexpr qint64 kChunk = 8 * 1024 * 1024;

template <class T>
bool runToEnd(T* thread) {
    std::atomic<bool> finished{false};
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, [&finished] { finished = true; });
    thread->start(QThread::InheritPriority);
    const bool ended = spinUntil([&] { return finished.load(); }, 300000);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return ended;
}

int connectTo(const QString& ip, bool connect = true) {
    int result = 99;
    auto* t = new DeviceConnectThread({1}, ip, connect);
    QObject::connect(t, &DeviceConnectThread::connectFinished, app(),
                     [&result](QList<int>, QString, int r, bool) { result = r; });
    EXPECT_TRUE(runToEnd(t));
    return result;
}

struct Report {
    int status = 0;
    qint64 value = 0;
    int last = 0;
};

// One round; the reports in order as the GUI thread sees them.
QList<Report> runRound(const QString& ip, int mode, const std::function<void(qint64)>& onProgress = {}) {
    QList<Report> reports;
    auto* t = new MediaThread(ip, mode);
    QObject::connect(t, &MediaThread::mediaSyncStatus, app(),
                     [&reports](QString, QList<int>, QList<int>, int status, qint64 value, int last) {
                         reports.append({status, value, last});
                     });
    if (onProgress) {
        // On the thread itself, so that the server can be stopped while the
        // upload waits for its next chunk.
        QObject::connect(
            t, &MediaThread::mediaSyncStatus, t,
            [onProgress](QString, QList<int>, QList<int>, int status, qint64 value, int) {
                if (status == 1) onProgress(value);
            },
            Qt::DirectConnection);
    }
    EXPECT_TRUE(runToEnd(t));
    return reports;
}

std::string fileBytes(const fs::path& p) { return testsupport::ReadFile(p); }

class MediaRoundE2E : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        GConfig::instance().clearProject();
        ASSERT_TRUE(server.Start(1, dir / "wall")) << server.ErrorText();
        ip = QString::fromStdString(server.Address());
        fs::create_directories(dir / "src");
    }
    void TearDown() override { GConfig::instance().clearProject(); }

    void addDevice() {
        GConfig& c = GConfig::instance();
        DeviceRecord d;
        d.name = QStringLiteral("主屏");
        d.serverIp = ip;
        d.width = 1920;
        d.height = 1080;
        d.outputIndex = 1;
        c.devices().insert(1, d);
        c.updateWorldConfigs(1);
    }
    void addMedia(int id, int kind, const fs::path& path, qint64 key) {
        MediaSource m;
        m.kind = kind;
        m.path = QString::fromStdString(path.string());
        m.fileName = QString::fromStdString(path.filename().string());
        m.duration = 2000;
        m.width = 640;
        m.height = 360;
        m.layer = id;
        m.id = id;
        m.sourceKey = key;
        GConfig::instance().media().insert(id, m);
    }
    fs::path makeClip(const std::string& name, const std::string& args) {
        const fs::path p = dir / "src" / name;
        int status = 0;
        const std::string out = testsupport::RunShell("ffmpeg -v error -y " + args + " '" + p.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return p;
    }
    fs::path mediaFolder() const { return dir / "wall" / "media"; }

    testsupport::TempDir dir;
    e2e::RemoteServer server;
    QString ip;
};

TEST_F(MediaRoundE2E, ALoadedProjectUploadsEveryFileAndAnUpdateRoundUploadsNothing) {
    const fs::path picture = dir / "src" / "画面.png";
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string()), "PNG"));
    const fs::path clip = makeClip("clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p");
    const fs::path big =
        makeClip("big.avi", "-f lavfi -i testsrc=size=640x480:rate=25 -t 2 -c:v rawvideo -pix_fmt rgb24");
    ASSERT_GE(fs::file_size(big), 40u * 1024 * 1024);

    addDevice();
    addMedia(1, 1, picture, 11);
    addMedia(2, 0, clip, 12);
    addMedia(3, 0, big, 13);
    GConfig& c = GConfig::instance();
    const QString project = QString::fromStdString((dir / "show.kpro").string());
    ASSERT_TRUE(c.saveProjectFile(project));
    c.clearProject();
    ASSERT_TRUE(c.media().isEmpty());
    QFile f(project);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(c.loadProjectData(f.readAll(), project));
    ASSERT_EQ(c.media().size(), 3);

    // The window's connect command builds the worlds from the loaded records.
    c.updateWorldConfigs(1);
    ASSERT_EQ(connectTo(ip), 0) << server.ErrorText();
    const QList<Report> full = runRound(ip, 1);
    ASSERT_FALSE(full.isEmpty());
    EXPECT_EQ(full.last().status, 2) << server.LogTail();
    for (int id : {1, 2, 3}) {
        ASSERT_NE(c.mediaSource(id), nullptr);
        EXPECT_NE(c.mediaSource(id)->serverHandles.value(ip, 0), 0u) << id;
    }
    for (const fs::path& p : {picture, clip, big})
        EXPECT_TRUE(fileBytes(mediaFolder() / p.filename()) == fileBytes(p)) << p;

    // An update without upload only updates: no progress at all.
    const auto before = fs::last_write_time(mediaFolder() / big.filename());
    const QList<Report> update = runRound(ip, 3);
    ASSERT_FALSE(update.isEmpty());
    EXPECT_EQ(update.last().status, 2);
    for (const Report& r : update) EXPECT_NE(r.status, 1);
    EXPECT_EQ(fs::last_write_time(mediaFolder() / big.filename()), before);
}

TEST_F(MediaRoundE2E, AnUploadCutByAServerCrashResumesOnTheNextRound) {
    const fs::path big =
        makeClip("big.avi", "-f lavfi -i testsrc=size=640x480:rate=25 -t 2 -c:v rawvideo -pix_fmt rgb24");
    ASSERT_GE(fs::file_size(big), 40u * 1024 * 1024);
    addDevice();
    addMedia(1, 0, big, 21);
    // As the main window does: a connect that failed (a server too busy to
    // answer in time shuts the stream) is tried again.
    auto connectAgain = [&] {
        int result = -1;
        for (int attempt = 0; attempt < 5 && result != 0; ++attempt) {
            if (attempt > 0) connectTo(ip, false);
            result = connectTo(ip);
        }
        return result;
    };
    ASSERT_EQ(connectAgain(), 0) << server.ErrorText();

    // Once the first chunk is on the server, the server freezes, then dies.
    // (A report of a failed first step carries no chunk: that round is run
    // again, as the main window runs a failed round again.)
    std::atomic<bool> cut{false};
    for (int round = 0; round < 3 && !cut.load(); ++round) {
        if (round > 0) {
            ASSERT_EQ(connectAgain(), 0) << server.ErrorText();
        }
        runRound(ip, 1, [&](qint64 value) {
            if (value < kChunk || cut.exchange(true)) return;
            server.Signal(SIGSTOP);
            server.Signal(SIGKILL);
        });
    }
    ASSERT_TRUE(cut.load()) << server.LogTail();
    server.Kill();
    ASSERT_TRUE(server.Restart()) << server.ErrorText();

    // The dead session goes; a new one connects to the new process.
    ASSERT_EQ(connectAgain(), 0) << server.ErrorText();
    qint64 first = -1;
    QList<Report> again = runRound(ip, 1);
    for (const Report& r : again)
        if (r.status == 1 && first < 0) first = r.value;
    // A round whose upload went through but whose load the busy server
    // answered after the receive budget (seconds for this clip under a
    // sanitizer on two busy processors) is run again, as the main window
    // runs it again; the file is whole by then and goes no more.
    for (int retry = 0; retry < 3 && !again.isEmpty() && again.last().status != 2; ++retry) {
        ASSERT_EQ(connectAgain(), 0) << server.ErrorText();
        again = runRound(ip, 1);
    }
    ASSERT_FALSE(again.isEmpty());
    EXPECT_EQ(again.last().status, 2) << server.LogTail();
    EXPECT_GT(first, kChunk) << "the second round starts where the first one was cut";
    EXPECT_TRUE(fileBytes(mediaFolder() / big.filename()) == fileBytes(big));
}

// A media the server will not take (a file that is no video, named like
// one) leaves the round going: the media after it are added, the refused
// one is reported with the server's reason, and the round ends as failed so
// that it is tried again (and refused again) by the next round.
TEST_F(MediaRoundE2E, ARefusedMediaLeavesTheRestOfTheRoundSent) {
    const fs::path clip = makeClip("clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p");
    const fs::path broken = dir / "src" / "broken.mp4";
    testsupport::WriteFile(broken, std::string(4096, 'x'));
    addDevice();
    addMedia(1, 0, clip, 31);
    addMedia(2, 0, broken, 32);
    addMedia(3, 0, clip, 31);
    addMedia(4, 0, clip, 31);
    ASSERT_EQ(connectTo(ip), 0) << server.ErrorText();

    GConfig& c = GConfig::instance();
    for (int mode : {1, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        QList<QPair<int, QString>> refused;
        QList<Report> reports;
        auto* t = new MediaThread(ip, mode);
        QObject::connect(t, &MediaThread::mediaSyncStatus, app(),
                         [&reports](QString, QList<int>, QList<int>, int status, qint64 value, int last) {
                             reports.append({status, value, last});
                         });
        QObject::connect(t, &MediaThread::mediaRefused, app(), [&refused](QString, int id, QString reason) {
            refused.append({id, reason});
        });
        ASSERT_TRUE(runToEnd(t));
        // Failed, so that it is tried again, but only after the rest.
        ASSERT_FALSE(reports.isEmpty());
        EXPECT_EQ(reports.last().status, -1) << server.LogTail();
        for (int id : {1, 3, 4}) EXPECT_NE(c.mediaSource(id)->serverHandles.value(ip, 0), 0u) << id;
        EXPECT_EQ(c.mediaSource(2)->serverHandles.value(ip, 0), 0u);
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(refused.first().first, 2);
        EXPECT_FALSE(refused.first().second.isEmpty());
        EXPECT_NE(refused.first().second, QStringLiteral("refused")) << "the server gave no reason";
    }
}

// A server that answers one request twice leaves a stray copy of the answer
// in the stream, naming the same command as the next request of its kind:
// the next add read it as its own and took the first add's handle, and the
// next upload check took the first file's "held whole" and left its own file
// off the server. Through a relay that doubles the first answer of the kind,
// the next request of that kind fails instead and the session is ended as a
// drop ends it; nothing of the stray answer reaches the caller.
TEST_F(MediaRoundE2E, AnAnswerGivenTwiceIsNeverTakenByTheNextRequestOfItsKind) {
    const fs::path a = dir / "src" / "a.png", b = dir / "src" / "b.png", c = dir / "src" / "c.png";
    for (const fs::path& p : {a, b, c}) {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor(p == a ? 200 : 20, p == b ? 200 : 20, p == c ? 200 : 20));
        ASSERT_TRUE(image.save(QString::fromStdString(p.string()), "PNG"));
    }
    // a and b on the server for the adds; c not, for the upload check.
    {
        CKestraneStageServer direct;
        ASSERT_EQ(direct.ConnectServer(server.Address().c_str(), 30100, 5), 1);
        ASSERT_EQ(direct.UploadFile(a.c_str(), nullptr, nullptr), 0);
        ASSERT_EQ(direct.UploadFile(b.c_str(), nullptr, nullptr), 0);
    }
    const auto place = [](const char* name, int left) {
        MEDIA_LEVEL_INFO info;
        info.type = 2;
        std::strcpy(info.name, name);
        info.startTime = 0;
        info.stopTime = 60;
        info.rect = {left, 0, left + 64, 36};
        return info;
    };
    lintratest::ReplyProxy relay("127.0.0.2", 30100, server.Address(), 30100);
    ASSERT_TRUE(relay.Listening());
    struct Case {
        const char* name;
        uint32_t doubled;
    } cases[] = {{"an add answered twice", NETCMD::AddMedia}, {"an upload check answered twice", NETCMD::UploadQuery}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::atomic<bool> once{false};
        relay.SetRule([&k, &once](const tagNETHEAD& request, const tagNETHEAD&, int) {
            lintratest::ReplyProxy::Action action;
            if (request.command == k.doubled && !once.exchange(true))
                action.kind = lintratest::ReplyProxy::Action::Kind::Twice;
            return action;
        });
        CKestraneStageServer s;
        ASSERT_EQ(s.ConnectServer("127.0.0.2", 30100, 5), 1);
        if (k.doubled == NETCMD::AddMedia) {
            const MEDIA_LEVEL_INFO first = place("a.png", 0), second = place("b.png", 100);
            const MEDIA_HANDLE h1 = s.AddMedia(1, &first);
            ASSERT_NE(h1, 0u) << server.LogTail();
            const MEDIA_HANDLE h2 = s.AddMedia(2, &second);
            EXPECT_NE(h2, h1) << "the second add took the first add's handle";
            EXPECT_EQ(h2, 0u);
        } else {
            ASSERT_EQ(s.UploadFile(a.c_str(), nullptr, nullptr), 0);
            const int r = s.UploadFile(c.c_str(), nullptr, nullptr);
            EXPECT_FALSE(r == 0 && fileBytes(mediaFolder() / "c.png") != fileBytes(c))
                << "the upload of c.png reported done without the file on the server";
            EXPECT_NE(r, 0);
        }
        EXPECT_TRUE(s.IsBroken()) << "the session went on on a stream out of step";
        tagNETHEAD later;
        lintra::InitHead(later, NETCMD::PauseMedia);
        EXPECT_EQ(s.SendSimpleCommand(later), 0) << "something went out on the broken stream";
        EXPECT_TRUE(once);
    }
}

// The media a server lists (501), by handle, asked on a session of the test.
std::set<MEDIA_HANDLE> listedOn(const std::string& address) {
    CKestraneStageServer direct;
    std::vector<MEDIA_HANDLE> handles;
    if (direct.ConnectServer(address.c_str(), 30100, 5) != 1 || direct.GetMediaHandles(handles) != 0)
        return {MEDIA_HANDLE(-1)};
    return std::set<MEDIA_HANDLE>(handles.begin(), handles.end());
}

// A server whose answer to an add names a handle that is no new copy: that
// of another media it holds, or one it does not list. The console kept
// whatever the answer named: the second media was bound to the first's
// handle for the rest of the session (its hide and edits went to the first),
// and the copy the add made stayed on the server, bound to nothing (three
// media for a show of two). Through a relay that rewrites the answer to the
// second media's add, once or every time: each media is bound to a handle
// of its own that the server lists, the server holds nothing else, and a
// server that answers so twice for the same media has it named as refused,
// off the server, and the round failed so that it is tried again.
TEST_F(MediaRoundE2E, AnAddAnsweredWithAHandleOfNoNewCopyBindsNothingAndLeavesNoCopy) {
    const fs::path picture[3] = {dir / "src" / "a.png", dir / "src" / "b.png", dir / "src" / "c.png"};
    for (int k = 0; k < 3; ++k) {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor(40 + 80 * k, 200 - 60 * k, 90));
        ASSERT_TRUE(image.save(QString::fromStdString(picture[k].string()), "PNG"));
    }
    constexpr const char* kRelay = "127.0.0.2";
    // Read by the relay's rule: they outlive the relay.
    std::atomic<MEDIA_HANDLE> first{0};
    std::atomic<int> lies{0};
    lintratest::ReplyProxy relay(kRelay, 30100, server.Address(), 30100);
    ASSERT_TRUE(relay.Listening());
    constexpr MEDIA_HANDLE kUnlisted = 0x7ffffff0;
    struct Case {
        const char* name;
        bool othersHandle;  // else one the server does not list
        bool always;        // every answer to b.png's add, else the first
    } cases[] = {
        {"another media's handle, once", true, false},
        {"a handle the server does not list, once", false, false},
        {"another media's handle, every time", true, true},
        {"a handle the server does not list, every time", false, true},
    };
    GConfig& c = GConfig::instance();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.clearProject();
        ip = QString::fromLatin1(kRelay);
        addDevice();
        for (int id : {1, 2, 3}) {
            addMedia(id, 1, picture[id - 1], 50 + id);
            c.media()[id].x = 100 * id;
        }
        first = 0;
        lies = 0;
        relay.SetRule([&first, &lies, k](const tagNETHEAD& request, const tagNETHEAD& reply, int) {
            lintratest::ReplyProxy::Action action;
            if (request.command != NETCMD::AddMedia) return action;
            const std::string name(request.textParam, strnlen(request.textParam, sizeof request.textParam));
            if (name == "a.png") first = MEDIA_HANDLE(reply.intParam[0]);
            if (name != "b.png" || (!k.always && lies.load() > 0)) return action;
            ++lies;
            const MEDIA_HANDLE untrue = k.othersHandle ? first.load() : MEDIA_HANDLE{0x7ffffff0};
            action.rewrite = [untrue](const std::vector<uint8_t>& whole) {
                std::vector<uint8_t> out = whole;
                std::memcpy(out.data() + offsetof(tagNETHEAD, intParam), &untrue, sizeof untrue);
                return out;
            };
            return action;
        });
        ASSERT_EQ(connectTo(ip), 0) << server.ErrorText();
        QList<QPair<int, QString>> refused;
        QList<Report> reports;
        auto* t = new MediaThread(ip, 1);
        QObject::connect(t, &MediaThread::mediaSyncStatus, app(),
                         [&reports](QString, QList<int>, QList<int>, int status, qint64 value, int last) {
                             reports.append({status, value, last});
                         });
        QObject::connect(t, &MediaThread::mediaRefused, app(),
                         [&refused](QString, int id, QString reason) { refused.append({id, reason}); });
        ASSERT_TRUE(runToEnd(t));
        ASSERT_NE(first.load(), 0u) << server.LogTail();
        EXPECT_EQ(lies.load(), k.always ? 2 : 1) << "the untrue answer was not met by one add again";

        std::set<MEDIA_HANDLE> bound;
        for (int id : {1, 2, 3}) {
            const MEDIA_HANDLE h = c.mediaSource(id)->serverHandles.value(ip, 0);
            if (k.always && id == 2) {
                EXPECT_EQ(h, 0u) << "media 2 is bound to a handle its add did not make";
                continue;
            }
            EXPECT_NE(h, 0u) << id;
            EXPECT_NE(h, kUnlisted) << id;
            EXPECT_TRUE(bound.insert(h).second) << "media " << id << " shares handle " << h;
        }
        EXPECT_EQ(listedOn(server.Address()), bound) << "the server holds a copy no media is bound to";
        ASSERT_FALSE(reports.isEmpty());
        if (k.always) {
            EXPECT_EQ(reports.last().status, -1);
            ASSERT_EQ(refused.size(), 1);
            EXPECT_EQ(refused.first().first, 2);
            EXPECT_TRUE(refused.first().second.contains(QStringLiteral("不实"))) << refused.first().second.toStdString();
        } else {
            EXPECT_EQ(reports.last().status, 2) << server.LogTail();
            EXPECT_TRUE(refused.isEmpty());
        }
        relay.SetRule(nullptr);
        connectTo(ip, false);
    }
}

}  // namespace

// A clip an update moves onto the wall while the clips placed to play with
// it already take what open clips may (here room for one and a half) is
// kept off the wall by the server: the round names it with the server's
// reason, as it names a refused add, and ends as failed.
TEST_F(MediaRoundE2E, AClipAnUpdateCannotShowIsNamedAsARefusedAddIs) {
    // What the server counts one open clip of 320 x 240 at.
    constexpr int64_t kClipBytes = int64_t{320} * 240 * 32 + (int64_t{8} << 20);
    ASSERT_TRUE(server.Start(1, dir / "bound", {}, {"SV_OPEN_VIDEO_MEMORY=" + std::to_string(kClipBytes * 3 / 2)}))
        << server.ErrorText();
    const fs::path clip = makeClip("clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p");
    addDevice();
    addMedia(1, 0, clip, 41);
    addMedia(2, 0, clip, 41);
    addMedia(3, 0, clip, 41);
    GConfig& c = GConfig::instance();
    // The second beside the wall, the third far beside it: both taken.
    c.media()[2].x = 5000;
    c.media()[3].x = 9000;
    ASSERT_EQ(connectTo(ip), 0) << server.ErrorText();
    QList<Report> reports = runRound(ip, 1);
    ASSERT_FALSE(reports.isEmpty());
    ASSERT_EQ(reports.last().status, 2) << server.LogTail();

    // Moved onto the wall beside the first.
    c.media()[2].x = 0;
    c.media()[3].x = 9100;
    QList<QPair<int, QString>> refused;
    reports.clear();
    auto* t = new MediaThread(ip, 3);
    QObject::connect(t, &MediaThread::mediaSyncStatus, app(),
                     [&reports](QString, QList<int>, QList<int>, int status, qint64 value, int last) {
                         reports.append({status, value, last});
                     });
    QObject::connect(t, &MediaThread::mediaRefused, app(),
                     [&refused](QString, int id, QString reason) { refused.append({id, reason}); });
    ASSERT_TRUE(runToEnd(t));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().status, -1) << server.LogTail();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().first, 2);
    EXPECT_TRUE(refused.first().second.contains(QStringLiteral("open video bound reached")))
        << refused.first().second.toStdString();
}
