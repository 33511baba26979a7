// Layers moved or deleted, then the show saved and opened again: every key
// frame stays under the layer of its media, in the window and in the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>

#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layermedia.h"
#include "kestrane/layerpanel.h"
#include "kestrane/layerspecialeffect.h"
#include "kestrane/layertable.h"
#include "kestrane/mainwidget.h"
#include "kestrane/prompt.h"
#include "kestrane/stagehooks.h"
#include "kestrane/timeaxiswidget.h"
#include "support/QtSpin.h"
#include "support/QtWidgetTestApp.h"

namespace {

class YesToAll : public kestrane::PromptProvider {
public:
    kestrane::PromptAnswer ask(const kestrane::PromptRequest&) override {
        kestrane::PromptAnswer a;
        a.button = QMessageBox::Yes;
        return a;
    }
};

// What is wrong with the rows: a key bar under a layer its media is not
// on, a bar on a row its record does not name, or a media without its key
// bars. Empty when the rows agree with the records.
QStringList faults(const LayerTable* table) {
    GConfig& g = GConfig::instance();
    QStringList out;
    QMap<int, int> keyBars;
    int owner = -1;
    for (int row = 0; row < table->fillerRow(); ++row) {
        if (!table->isEffectRow(row)) {
            owner = table->isLayerRow(row) ? row : -1;
            if (const LayerPanel* strip = table->strip(row))
                for (int id : strip->mediaIds())
                    if (g.mediaRecord(id).layer != row)
                        out << QStringLiteral("media %1 on row %2 names row %3").arg(id).arg(row).arg(g.mediaRecord(id).layer);
            continue;
        }
        if (const EffectLayerPanel* effects = table->madeEffectStrip(row))
            for (const LayerSpecialEffect* bar : effects->effects()) {
                ++keyBars[bar->mediaId()];
                if (!g.media().contains(bar->mediaId()))
                    out << QStringLiteral("row %1 holds keys of deleted media %2").arg(row).arg(bar->mediaId());
                else if (g.mediaRecord(bar->mediaId()).layer != owner)
                    out << QStringLiteral("row %1 under layer %2 holds keys of media %3 on layer %4")
                               .arg(row)
                               .arg(owner)
                               .arg(bar->mediaId())
                               .arg(g.mediaRecord(bar->mediaId()).layer);
            }
    }
    for (int id : g.mediaIds())
        if (keyBars.value(id) != 4) out << QStringLiteral("media %1 has %2 key bars").arg(id).arg(keyBars.value(id));
    return out;
}

class LayerOrderQt : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
        testApp();
        kestrane::setPromptProvider(&yes);
        MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
        window = std::make_unique<MainWidget>();
        window->resize(1280, 800);
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        GConfig& g = GConfig::instance();
        g.setSaved(true);
        window.reset();
        g.clearProject();
        g.setProjectPath(QString());
        kestrane::setPromptProvider(nullptr);
        MainWidget::setStartPanelRunner(nullptr);
    }

    // Three layers, a picture on each with a key on each of its four rows.
    void buildShow() {
        GConfig& g = GConfig::instance();
        TimeAxisWidget* axis = window->timeAxisWidget();
        for (int i = 0; i < 3; ++i) axis->addLayer(false);
        QCoreApplication::processEvents();
        const QList<int> layers = axis->table()->layerRows();
        ASSERT_EQ(layers.size(), 3);
        const QString picture = files.filePath(QStringLiteral("p.png"));
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(picture));
        for (int row : layers) {
            const int id = g.nextMediaId();
            MediaSource m;
            m.kind = 1;
            m.path = picture;
            m.width = 320;
            m.height = 180;
            m.nativeWidth = 32;
            m.nativeHeight = 18;
            m.duration = 4000;
            m.layer = row;
            m.id = id;
            m.sourceKey = id;
            g.setMediaRecord(m, id);
            g.stageHooks().addMediaItem(id);
            axis->addItemToLayer(id, row, 0);
        }
        QCoreApplication::processEvents();
        g.setCurrentTime(1000);
        static const int kinds[] = {1, 3, 2, 4};
        for (int row : layers)
            for (int k = 0; k < 4; ++k) g.addAnchorAtCurrentTime(kinds[k], row + 1 + k, {});
        QCoreApplication::processEvents();
        ASSERT_TRUE(faults(axis->table()).isEmpty()) << faults(axis->table()).join('\n').toStdString();
    }

    // Saved and opened in the same window again.
    void reopen() {
        GConfig& g = GConfig::instance();
        const QString path = files.filePath(QStringLiteral("show.vadra"));
        ASSERT_TRUE(g.saveProjectFile(path));
        bool opened = false;
        window->openProjectPath(path, &opened);
        ASSERT_TRUE(opened);
        QCoreApplication::processEvents();
    }

    QTemporaryDir config, files;
    YesToAll yes;
    std::unique_ptr<MainWidget> window;
};

}  // namespace

TEST_F(LayerOrderQt, KeyFramesFollowTheirLayerWhenLayersMoveOrGoAndTheFileKeepsThem) {
    struct Case {
        const char* what;
        int move;    // changeLayerSequence code, or -1
        bool remove; // delete the checked layer
        int landsOn; // the chosen layer's row afterwards
    } cases[] = {
        {"last layer to the top", 0, false, 0},
        {"first layer down", 2, false, 5},
        {"middle layer deleted", -1, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GConfig& g = GConfig::instance();
        g.setSaved(true);
        g.clearProject();
        buildShow();
        TimeAxisWidget* axis = window->timeAxisWidget();
        const QList<int> layers = axis->table()->layerRows();
        const int chosen = c.move == 0 ? layers.last() : c.move == 2 ? layers.first() : layers.at(1);
        const int media = axis->table()->strip(chosen)->mediaIds().value(0);
        axis->markCurrentLayer(chosen);
        if (c.remove) {
            axis->removeLayer();
            ASSERT_TRUE(spinUntil([&] { return axis->table()->layerRows().size() == 2; }, 10000));
            EXPECT_EQ(g.media().size(), 2);
        } else {
            axis->changeLayerSequence(c.move);
        }
        QCoreApplication::processEvents();
        if (c.remove)
            EXPECT_FALSE(g.media().contains(media));
        else
            EXPECT_EQ(g.mediaRecord(media).layer, c.landsOn);
        EXPECT_TRUE(faults(axis->table()).isEmpty()) << faults(axis->table()).join('\n').toStdString();
        reopen();
        if (!c.remove) {
            EXPECT_EQ(g.mediaRecord(media).layer, c.landsOn);
        }
        EXPECT_TRUE(faults(axis->table()).isEmpty()) << faults(axis->table()).join('\n').toStdString();
        EXPECT_EQ(g.media().size(), c.remove ? 2 : 3);
    }
}

TEST_F(LayerOrderQt, AnOpenedShowHasItsLastLayerCurrentAndTheLockButtonAsSaved) {
    GConfig& g = GConfig::instance();
    g.setSaved(true);
    g.clearProject();
    TimeAxisWidget* axis = window->timeAxisWidget();
    for (int i = 0; i < 3; ++i) axis->addLayer(false);
    QCoreApplication::processEvents();
    const QList<int> layers = axis->table()->layerRows();
    ASSERT_EQ(layers.size(), 3);
    // The last layer locked, the first current, the lock button off.
    axis->table()->header(layers.last())->setLocked(true);
    axis->markCurrentLayer(layers.first());
    axis->setLockChecked(false);
    const QByteArray bytes = g.projectFileBytes();
    g.setSaved(true);
    g.clearProject();
    ASSERT_TRUE(g.loadProjectData(bytes));

    // As the open returns: the last layer is the one current layer, and
    // the lock button is as the file saved it.
    EXPECT_EQ(axis->checkedLayers(), QList<int>{layers.last()});
    EXPECT_EQ(axis->currentLayer(), layers.last());
    EXPECT_FALSE(axis->isLockChecked());
    EXPECT_TRUE(axis->isLayerLocked(layers.last()));
    EXPECT_FALSE(axis->isLayerLocked(layers.first()));

    // Once the event loop comes round the new rows' last layer asks to be
    // current, and the lock button follows its lock.
    EXPECT_TRUE(spinUntil([&] { return axis->isLockChecked(); }, 10000));
    EXPECT_EQ(axis->checkedLayers(), QList<int>{layers.last()});
}
