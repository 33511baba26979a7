// Step correction on the wall: the main window against two whole display
// servers, each in a namespace of its own. A step level and an edge value
// edited in the colour dialog change the first server's picture and blend
// band as read from its screen, leave the second server alone, and outlive a
// matrix layout and a reconnect.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "consolefixture.h"
#include "kestrane/clicklabel.h"
#include "kestrane/colorcorrection.h"
#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/sidepanelhooks.h"
#include "kestrane/stagehooks.h"
#include "kestrane/timeaxiswidget.h"
#include "kestrane/wheellineedit.h"
#include "support/QtSpin.h"
#include "support/RemoteServer.h"
#include "support/XScreen.h"

namespace fs = std::filesystem;

namespace {

using consoletest::kDeadlineMs;
using consoletest::savePng;
using consoletest::settle;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kOverlap = 8;  // blend cells between the two outputs
// The picture's grey is step 8's nominal level, so the dialog's step test
// screen and the picture show the same level.
constexpr int kGrey = 127;
constexpr int kStep = 8;
constexpr int kRedLevel = 60;   // step 8's red level after the edit
constexpr double kRedEdge = 0.4;  // red's edge value after the edit

// Red, green and blue at the picture's middle and a third into the blend
// band from the seam, on each server.
struct Sample {
    int middle[2][3];
    int band[2][3];
};

class ColourLevelsE2E : public consoletest::ConsoleOnTwoServers {
protected:
    void TearDown() override {
        dialog.reset();
        ConsoleOnTwoServers::TearDown();
    }

    // Two 1920 x 1080 devices side by side, one per server, and one grey
    // picture over both.
    int addDevicesAndPicture() {
        GConfig& g = GConfig::instance();
        for (int i = 1; i <= 2; ++i) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(i);
            d.serverIp = ip(i);
            d.width = kWidth;
            d.height = kHeight;
            d.outputIndex = 1;
            d.stageX = (i - 1) * kWidth;
            d.stageY = 0;
            g.devices().insert(i, d);
            g.sidePanelHooks().insertDeviceItem(i, 0, false);
            g.stageHooks().addDeviceItem(i);
        }
        const fs::path folder = m_dir / "media";
        fs::create_directories(folder);
        QImage image(2 * kWidth, kHeight, QImage::Format_RGB32);
        image.fill(QColor(kGrey, kGrey, kGrey));
        const QString path = QString::fromStdString((folder / "grey.png").string());
        EXPECT_TRUE(image.save(path));
        const int id = g.nextMediaId();
        MediaSource m;
        m.kind = 1;
        m.path = path;
        m.width = image.width();
        m.height = image.height();
        m.nativeWidth = image.width();
        m.nativeHeight = image.height();
        m.start = 0;
        m.duration = 600000;
        m.layer = 0;
        m.id = id;
        m.sourceKey = id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, id);
        g.stageHooks().addMediaItem(id);
        if (window->timeAxisWidget()->layerRowCount() == 0) window->timeAxisWidget()->addLayer(false);
        window->timeAxisWidget()->addItemToLayer(id, 0, 0);
        return id;
    }

    // One row of two devices with kOverlap cells, accepted as the operator
    // does in the matrix dialog; then the picture is laid over the wall
    // where the matrix put the devices.
    void matrixOk(int picture) {
        ASSERT_NO_FATAL_FAILURE(layOutMatrix(kOverlap));
        ASSERT_EQ(GConfig::instance().device(1)->blendRight, kOverlap);
        coverWall(picture);
    }

    // Reads both screens until `want` holds (or the deadline passes); the
    // last screens are kept as pictures.
    bool sample(const std::string& name, const std::function<bool(const Sample&)>& want, Sample& s) {
        const int y = kHeight / 2;
        const int bandX = kWidth - kWidth * kOverlap / 40 / 3;
        e2e::Screenshot shots[2];
        const bool ok = testsupport::WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                if (!e2e::GrabScreen(shots[0], a.Display()) || !e2e::GrabScreen(shots[1], b.Display()))
                    return false;
                for (int k = 0; k < 2; ++k) {
                    // The second server's band is on its left, mirrored.
                    const int x = k == 0 ? bandX : kWidth - 1 - bandX;
                    for (int c = 0; c < 3; ++c) {
                        const auto at = [&](int px) {
                            return c == 0 ? shots[k].R(px, y) : c == 1 ? shots[k].G(px, y) : shots[k].B(px, y);
                        };
                        s.middle[k][c] = at(kWidth / 2);
                        s.band[k][c] = at(x);
                    }
                }
                return want(s);
            },
            std::chrono::seconds(30));
        savePng(shots[0], name + "_server1");
        savePng(shots[1], name + "_server2");
        return ok;
    }

    static std::string Describe(const Sample& s) {
        std::string out;
        for (int k = 0; k < 2; ++k) {
            out += "server " + std::to_string(k + 1) + ": middle";
            for (int c = 0; c < 3; ++c) out += " " + std::to_string(s.middle[k][c]);
            out += ", band";
            for (int c = 0; c < 3; ++c) out += " " + std::to_string(s.band[k][c]);
            out += "; ";
        }
        return out;
    }

    std::unique_ptr<ColorCorrection> dialog;
};

TEST_F(ColourLevelsE2E, AStepLevelAndAnEdgeValueChangeTheWallAndOutliveMatrixAndReconnect) {
    GConfig& g = GConfig::instance();
    const int picture = addDevicesAndPicture();
    connectBoth();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(matrixOk(picture));

    // Before any edit: the grey in the middle, a lower grey in the band.
    Sample before{};
    ASSERT_TRUE(sample(
        "levels_before",
        [](const Sample& s) {
            for (int k = 0; k < 2; ++k)
                for (int c = 0; c < 3; ++c)
                    if (s.middle[k][c] != kGrey || s.band[k][c] != s.band[k][0]) return false;
            return s.band[0][0] > 20 && s.band[0][0] < kGrey - 10;
        },
        before))
        << Describe(before);

    // The operator turns step correction on, marks step 8 and lowers its red
    // level, then lowers red's edge value.
    dialog = std::make_unique<ColorCorrection>(1);
    dialog->show();
    // The dialog tells the servers its test screens only once it is drawn:
    // edits made before that would be overridden by them.
    ASSERT_TRUE(spinUntil([&] { return dialog->serversNotified(); }, kDeadlineMs));
    settle();
    if (!dialog->form().stepSwitch->isChecked()) dialog->form().stepSwitch->click();
    {
        QWidget* bar = dialog->form().stepBar;
        const QPoint at(8 + 14 * kStep + 5, 6);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &release);
        settle();
    }
    dialog->form().levelEdit[0]->setText(QString::number(kRedLevel));
    settle();
    ASSERT_EQ(g.device(1)->colorCurve[0][kStep], kRedLevel);
    dialog->form().edgeEdit[0]->setText(QStringLiteral("40"));
    settle();
    ASSERT_FLOAT_EQ(g.device(1)->edgeParam[0][2], static_cast<float>(kRedEdge));

    // Red through the new level, in the band also through the red ramp's
    // new gamma; green, blue and the second server as before.
    const double ramp = before.band[0][1] / double(kGrey);
    const int redBand = int(std::lround(kRedLevel * std::pow(ramp, kRedEdge)));
    const auto edited = [&](const Sample& s) {
        return std::abs(s.middle[0][0] - kRedLevel) <= 1 && s.middle[0][1] == kGrey && s.middle[0][2] == kGrey &&
               std::abs(s.band[0][0] - redBand) <= 3 && std::abs(s.band[0][1] - before.band[0][1]) <= 1 &&
               std::abs(s.band[0][2] - before.band[0][2]) <= 1 && s.middle[1][0] == kGrey &&
               std::abs(s.band[1][0] - before.band[1][0]) <= 1;
    };
    Sample got{};
    EXPECT_TRUE(sample("levels_edited", edited, got)) << Describe(got) << "want red band " << redBand;

    // A matrix layout sends both worlds again.
    dialog.reset();
    ASSERT_NO_FATAL_FAILURE(matrixOk(picture));
    EXPECT_TRUE(sample("levels_after_matrix", edited, got)) << Describe(got) << "want red band " << redBand;

    // So does connecting again.
    ASSERT_NO_FATAL_FAILURE(disconnectBoth());
    ASSERT_NO_FATAL_FAILURE(connectBoth());
    EXPECT_TRUE(sample("levels_after_reconnect", edited, got))
        << Describe(got) << "want red band " << redBand << "\n"
        << a.LogTail(80);
}

}  // namespace
