// What the operator sees of a project, line by line: the device tiles and
// media items on the stage, every row of the time axis with its bars, key-frame bars and
// blocks, and the records behind them. Shared by the tests that compare a
// show before it is saved and after it is opened again.
#pragma once

#include <QGraphicsItem>
#include <QStringList>

#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layerio.h"
#include "kestrane/layermedia.h"
#include "kestrane/layerpanel.h"
#include "kestrane/layerplaycontrol.h"
#include "kestrane/layerspecialeffect.h"
#include "kestrane/layertable.h"
#include "kestrane/mainwidget.h"
#include "kestrane/scene.h"
#include "kestrane/specialeffectinfopanel.h"
#include "kestrane/stageitems.h"
#include "kestrane/timeaxiswidget.h"

// Returns the console's state as text lines in a fixed order: device tiles, then stage media, then
// device records, then each time-axis row with its bars and blocks, then the media, play, output
// and command records, and last the timeline span. Two dumps of the same show can then be compared
// as lists, line by line.
inline QStringList dumpConsole(MainWidget& window) {
    GConfig& g = GConfig::instance();
    QStringList out;
    QStringList tiles;
    for (QGraphicsItem* item : g.scene->items()) {
        if (stage::itemType(item) != stage::kDeviceType) continue;
        const QRectF r = item->sceneBoundingRect();
        tiles << QStringLiteral("tile %1 at %2,%3 size %4x%5 visible %6")
                     .arg(stage::itemId(item))
                     .arg(r.x())
                     .arg(r.y())
                     .arg(r.width())
                     .arg(r.height())
                     .arg(item->isVisible());
    }
    // Sorting makes the tile lines independent of the order in which the scene hands back its
    // items. Each line starts with "tile" and the item id, so the sort goes by that text.
    tiles.sort();
    out << tiles;
    QStringList pictures;
    for (QGraphicsItem* item : g.scene->items()) {
        if (stage::itemType(item) != stage::kMediaType) continue;
        const QRectF r = item->sceneBoundingRect();
        pictures << QStringLiteral("stage media %1 at %2,%3 size %4x%5")
                        .arg(stage::itemId(item))
                        .arg(r.x())
                        .arg(r.y())
                        .arg(r.width())
                        .arg(r.height());
    }
    // These lines are sorted for the same reason as the tiles, so the stacking order of the media
    // items does not change the dump.
    pictures.sort();
    out << pictures;
    // Each device is written as its map key and the hex of its whole blob, so a change in any
    // stored field shows up as a different line.
    for (auto it = g.devices().constBegin(); it != g.devices().constEnd(); ++it)
        out << QStringLiteral("device %1 %2").arg(it.key()).arg(QString::fromLatin1(it->toBlob().toHex()));
    const LayerTable* table = window.timeAxisWidget()->table();
    // Only rows before fillerRow() are dumped. For example, if fillerRow() is 3, rows 0, 1 and 2
    // appear.
    for (int row = 0; row < table->fillerRow(); ++row) {
        // When a row has no header, its line holds only the row number and its role.
        QString line = QStringLiteral("row %1 role %2").arg(row).arg(table->rowRole(row));
        if (const LayerInfoPanel* h = table->header(row))
            line += QStringLiteral(" %1 eye %2 lock %3 kind %4 colour %5")
                        .arg(h->title())
                        .arg(h->eyeIsHidden())
                        .arg(h->isLocked())
                        .arg(h->kind())
                        .arg(h->color());
        // A head not yet made reads as a new one: eye open, unlocked.
        if (table->isEffectRow(row)) {
            const SpecialEffectInfoPanel* e = table->madeEffectHeader(row);
            line += QStringLiteral(" effect eye %1 lock %2").arg(e && e->eyeIsHidden()).arg(e && e->isLocked());
        }
        out << line;
        // Effect rows get no strip here; their bars come from the effect strip further down. A
        // null strip adds no bar lines.
        if (const LayerPanel* strip = table->isEffectRow(row) ? nullptr : table->strip(row)) {
            for (const LayerMedia* bar : strip->mediaItems()) {
                // The start and length are read from the media record, while x and width come from
                // the bar. A mismatch between the stored timing and the drawn bar therefore shows
                // in one line.
                const MediaSource rec = g.mediaRecord(bar->mediaId());
                out << QStringLiteral("  bar %1 start %2 length %3 at x %4 width %5 shown %6")
                           .arg(bar->mediaId())
                           .arg(rec.start)
                           .arg(rec.duration)
                           .arg(bar->x())
                           .arg(bar->width())
                           .arg(bar->isVisible());
            }
            for (const LayerPlayControl* block : strip->playControlItems())
                out << QStringLiteral("  play control %1 at x %2").arg(block->controlId()).arg(block->x());
            for (const LayerIO* block : strip->layerIOItems())
                out << QStringLiteral("  output command %1 at x %2 width %3").arg(block->id()).arg(block->x()).arg(
                           block->width());
        }
        // An effect row whose strip has not been made adds no key-bar lines.
        if (const EffectLayerPanel* effects = table->madeEffectStrip(row))
            for (const LayerSpecialEffect* bar : effects->effects()) {
                QStringList keys;
                // Each key is written as id@time and the keys are joined by spaces, for example
                // "3@1500 4@2000", in the order anchors() returns them.
                for (const EffectAnchor* a : bar->anchors()) keys << QStringLiteral("%1@%2").arg(a->keyId()).arg(a->time());
                out << QStringLiteral("  key bar of %1 kind %2 at x %3 width %4 keys %5")
                           .arg(bar->mediaId())
                           .arg(bar->kind())
                           .arg(bar->x())
                           .arg(bar->width())
                           .arg(keys.join(QLatin1Char(' ')));
            }
    }
    // Records are dumped as hex blobs after the rows, so the data behind the items is compared as
    // well as what is drawn.
    for (auto it = g.media().constBegin(); it != g.media().constEnd(); ++it)
        out << QStringLiteral("media %1 %2").arg(it.key()).arg(QString::fromLatin1(it->toBlob().toHex()));
    for (const PlayControlRecord* r : g.playControls())
        out << QStringLiteral("play record %1").arg(QString::fromLatin1(r->toBlob().toHex()));
    for (const OutControlRecord* r : g.outControls())
        out << QStringLiteral("output record %1").arg(QString::fromLatin1(r->toBlob().toHex()));
    for (const LayerIORecord* r : g.layerIOs())
        out << QStringLiteral("command record %1").arg(QString::fromLatin1(r->toBlob().toHex()));
    // The span of the timeline closes the dump.
    out << QStringLiteral("timeline %1 to %2").arg(g.timelineStart()).arg(g.timelineLength());
    return out;
}

