/*
 * Writes the console's records (devices, effect keys, media, output controls, timeline output
 * commands and play controls) to byte blobs and reads them back, each toBlob and its fromBlob
 * sharing one field order, so a field added to one must be added at the same place in the other.
 * Each fromBlob reads field by field and returns the reader's ok state, so a blob that runs short
 * reports false. A media keeps its effect keys by id in effects and derives two per-kind indexes
 * from them, effectsByKind and actions, which refreshEffectIndex rebuilds after a load or an edit.
 * The file also holds a new device's default grid and curves and the helpers that pick the next
 * free id.
 */
#include "kestrane/common.h"

#include <limits>

#include <QDebug>

#include <algorithm>

#include "blobio.h"
#include "kestrane/gconfig.h"
#include "kestrane/logging.h"
#include "lintra/algorithm.h"

namespace kestrane {

// Nine points in the -1..1 square: the four corners, the four edge midpoints, then the centre.
const DOUBLE_POINT kDefaultControlPoints[9] = {
    {-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}, {0, 0},
};

// The grid cell of each point above, in the same order, at indexes 0, 20 and 40 of each axis;
// resetGrid copies those cells into controlPoints.
const int kControlPointIndex[9][2] = {
    {0, 0}, {40, 0}, {40, 40}, {0, 40}, {20, 0}, {40, 20}, {20, 40}, {0, 20}, {20, 20},
};

// Lets a MediaSource be carried in a QVariant and in queued signal connections under that name.
void registerRecordTypes() { qRegisterMetaType<MediaSource>("MediaSource"); }

}  // namespace kestrane

using kestrane::BlobReader;
using kestrane::BlobWriter;

// ---------------------------------------------------------------------------
// DeviceRecord

DeviceRecord::DeviceRecord() {
    resetGrid();
    for (auto& curve : colorCurve) {
        // An even ramp with fixed ends: k 1 gives 15, k 8 gives 127, k 16 gives 255; curvesShaped
        // tests against the same formula.
        for (int k = 0; k < 17; ++k) curve[k] = quint8(k == 0 ? 0x00 : (k == 16 ? 0xFF : 16 * k - 1));
        // The 18th byte is written and read with the curve but never compared by curvesShaped.
        curve[17] = 0;
    }
    for (auto& triple : edgeParam) {
        triple[0] = 1.2f;
        triple[1] = 0.5f;
        triple[2] = 1.0f;
    }
}

void DeviceRecord::resetGrid() {
    // The fill itself, not the editor's entry point: a new record must not
    // depend on the mirror flags the geometry editor left behind.
    LINTRA_ALGORITHM::CalcVertexValue_9(kestrane::kDefaultControlPoints, grid);
    // Keeps controlPoints equal to the grid cells they mark, so a fresh record's points and grid
    // agree.
    for (int k = 0; k < 9; ++k)
        controlPoints[k] = grid[kestrane::kControlPointIndex[k][0]][kestrane::kControlPointIndex[k][1]];
}

QByteArray DeviceRecord::toBlob() const {
    BlobWriter w;
    QDataStream& s = w.s();
    s << qint32(presetIndex) << name << serverIp << qint32(width) << qint32(height) << stageX << stageY;
    s << qint32(outputIndex) << qint32(offsetMode) << qint32(offsetX) << qint32(offsetY) << qint32(blendLeft)
      << qint32(blendTop) << qint32(blendRight) << qint32(blendBottom);
    s << rotation;
    // The grid goes out as one flat run of lintra::kGridPoints points from grid[0][0], which needs
    // the rows to lie contiguously.
    w.points(&grid[0][0], lintra::kGridPoints);
    s << colorRatio[0] << colorRatio[1] << colorRatio[2];
    for (const auto& curve : colorCurve) w.bytes(curve, 18);
    for (const auto& triple : edgeParam) w.floats(triple, 3);
    s << qint64(groupStamp);
    // The order [1], [0], matrixCell, [2], [3] is part of the format; fromBlob reads the same
    // order.
    s << qint32(matrixValues[1]) << qint32(matrixValues[0]) << qint32(matrixCell) << qint32(matrixValues[2])
      << qint32(matrixValues[3]) << qint32(folderId);
    s << angle << qint32(adjustMode) << qint32(adjustValue);
    w.points(controlPoints, 9);
    // Last, so that a record written before the switch was kept still reads.
    s << qint32(stepCorrection ? 1 : 0);
    return w.take();
}

bool DeviceRecord::curvesShaped() const {
    // Only the 17 ramp points are compared; byte 17 is ignored.
    for (const auto& curve : colorCurve)
        for (int k = 0; k < 17; ++k)
            if (curve[k] != quint8(k == 0 ? 0x00 : (k == 16 ? 0xFF : 16 * k - 1))) return true;
    return false;
}

bool DeviceRecord::fromBlob(const QByteArray& blob) {
    BlobReader r(blob);
    r.read(presetIndex);
    r.read(name);
    r.read(serverIp);
    r.read(width);
    r.read(height);
    r.read(stageX);
    r.read(stageY);
    // The pointer list reads the integer fields in exactly the order toBlob wrote them.
    for (int* f : {&outputIndex, &offsetMode, &offsetX, &offsetY, &blendLeft, &blendTop, &blendRight, &blendBottom})
        r.read(*f);
    r.read(rotation);
    r.points(&grid[0][0], lintra::kGridPoints);
    for (float& f : colorRatio) r.read(f);
    for (auto& curve : colorCurve) r.bytes(curve, 18);
    for (auto& triple : edgeParam) r.floats(triple, 3);
    r.read(groupStamp);
    for (int* f : {&matrixValues[1], &matrixValues[0], &matrixCell, &matrixValues[2], &matrixValues[3], &folderId})
        r.read(*f);
    r.read(angle);
    r.read(adjustMode);
    r.read(adjustValue);
    r.points(controlPoints, 9);
    // Bytes left after the control points hold the step flag; if that read fails, stepCorrection
    // keeps its previous value.
    if (r.ok() && !r.atEnd()) {
        qint32 step = 0;
        if (r.read(step)) stepCorrection = step != 0;
    } else if (r.ok()) {
        // A record from before the switch was kept: its servers applied any
        // shaped curve, and so they go on doing.
        stepCorrection = curvesShaped();
    }
    return r.ok();
}

// ---------------------------------------------------------------------------
// EffectKey

QByteArray EffectKey::toBlob() const {
    BlobWriter w;
    w.s() << qint32(id) << qint32(kind) << qint32(time) << value1 << value2 << value3 << value4 << disabled;
    return w.take();
}

bool EffectKey::fromBlob(const QByteArray& blob) {
    BlobReader r(blob);
    r.read(id);
    r.read(kind);
    r.read(time);
    r.read(value1);
    r.read(value2);
    r.read(value3);
    r.read(value4);
    r.read(disabled);
    return r.ok();
}

// ---------------------------------------------------------------------------
// MediaSource

QByteArray MediaSource::toBlob() const {
    BlobWriter w;
    QDataStream& s = w.s();
    s << qint32(kind) << path << folderPath << fileName;
    s << thumbnail;
    s << qint32(duration) << qint32(start) << x << y;
    s << qint32(layer) << scale << qint32(id);
    s << hidden << qint32(nativeWidth) << qint32(nativeHeight);
    s << qint64(fileSize) << qint32(naturalLength) << focusRequest;
    s << qint64(sourceKey) << qint64(folderKey);
    s << width << height;
    // Keys from the greatest down, as a Qt map is written.
    s << quint32(effects.size());
    // Walks backward from the end, so the largest key is written first.
    for (auto it = effects.constEnd(); it != effects.constBegin();) {
        --it;
        // Each key is a nested blob, written as a QByteArray that is read back whole.
        s << qint32(it.key()) << it.value().toBlob();
    }
    s << collapsed;
    return w.take();
}

bool MediaSource::fromBlob(const QByteArray& blob) {
    BlobReader r(blob);
    bool malformedKeys = false;
    r.read(kind);
    r.read(path);
    r.read(folderPath);
    r.read(fileName);
    r.image(thumbnail);
    r.read(duration);
    r.read(start);
    r.read(x);
    r.read(y);
    r.read(layer);
    r.read(scale);
    r.read(id);
    r.read(hidden);
    r.read(nativeWidth);
    r.read(nativeHeight);
    r.read(fileSize);
    r.read(naturalLength);
    r.read(focusRequest);
    r.read(sourceKey);
    r.read(folderKey);
    r.read(width);
    r.read(height);
    quint32 n = 0;
    // A pair takes at least a key and a byte-array length.
    if (r.count(n, 8)) {
        QMap<int, EffectKey> keys;
        bool whole = true;
        bool keysOk = true;
        for (quint32 k = 0; k < n && whole; ++k) {
            qint32 key = 0;
            QByteArray bytes;
            // One short pair stops the loop, and effects keeps its old contents rather than a
            // partial list.
            whole = r.read(key) && r.read(bytes);
            if (!whole) break;
            // The id after the largest is the next key's: an id at the
            // limit would leave none.
            if (key == std::numeric_limits<qint32>::max()) {
                keysOk = false;
                continue;
            }
            EffectKey e;
            // A key whose own blob is bad is still stored under its map key but makes the whole
            // read report false.
            keysOk = e.fromBlob(bytes) && keysOk;
            keys.insert(key, e);
        }
        if (whole) effects = keys;
        malformedKeys = !keysOk;
    }
    r.read(collapsed);
    // Rebuilds both indexes from the keys just read, since neither index is stored in the blob.
    for (int kind = kestrane::EffectPosition; kind <= kestrane::EffectOpacity; ++kind) refreshEffectIndex(kind);
    for (auto it = effectsByKind.begin(); it != effectsByKind.end();) {
        // Kinds outside 1..4 are not rebuilt above; drop what they left.
        if (it.key() < kestrane::EffectPosition || it.key() > kestrane::EffectOpacity) {
            actions.remove(it.key());
            it = effectsByKind.erase(it);
        } else {
            ++it;
        }
    }
    // A blob that is read completely still fails when any effect key was skipped or malformed.
    return r.ok() && !malformedKeys;
}

// Takes the list by value, so sorting it leaves the caller's list alone.
int kestrane::nextFreeId(QList<int> ids) {
    if (ids.isEmpty()) return 1;
    std::sort(ids.begin(), ids.end());
    // The usual case is one above the largest: {3, 7} gives 8, and {-5} gives 1 since negatives
    // count as 0.
    if (ids.last() < std::numeric_limits<int>::max()) return std::max(ids.last(), 0) + 1;
    int id = 1;
    for (int taken : std::as_const(ids)) {
        // Skips duplicates and ids below the candidate, so {1, 1, 2, INT_MAX} gives 3.
        if (taken < id) continue;
        if (taken > id) return id;
        // Every id from 1 to INT_MAX is taken: 0 means none is left.
        if (id == std::numeric_limits<int>::max()) return 0;
        ++id;
    }
    return id;
}

int MediaSource::nextEffectKeyId() const {
    if (effects.isEmpty()) return 1;
    if (effects.lastKey() < std::numeric_limits<int>::max()) return effects.lastKey() + 1;
    // At the limit: the smallest free id, never a wrapped one.
    int id = 1;
    // Keys below 1 are ignored; keys {1, 2, 4, INT_MAX} give 3.
    for (auto it = effects.lowerBound(1); it != effects.constEnd() && it.key() == id; ++it) ++id;
    return id;
}

void MediaSource::refreshEffectIndex(int k) {
    QList<EffectKey> list;
    // Disabled keys take no part in either index.
    for (const EffectKey& e : effects)
        if (e.kind == k && !e.disabled) list.append(e);
    if (list.isEmpty()) {
        effectsByKind.remove(k);
        actions.remove(k);
        return;
    }
    // Stable, so keys with equal times keep their id order.
    std::stable_sort(list.begin(), list.end(), [](const EffectKey& a, const EffectKey& b) { return a.time < b.time; });
    if (list.first().time > 0) {
        // The item rests at its first key until then.
        EffectKey lead;
        // Kinds other than position get the lead key's default values.
        lead.kind = k;
        lead.time = 0;
        if (k == kestrane::EffectPosition) {
            lead.value1 = list.first().value1;
            lead.value2 = list.first().value2;
        }
        list.prepend(lead);
    }
    effectsByKind.insert(k, list);
    QVector<ACTION_LEVEL_INFO> points;
    points.reserve(list.size());
    for (const EffectKey& e : list) {
        // Times go from ms to seconds: 2500 ms becomes 2.5.
        ACTION_LEVEL_INFO p{e.time / 1000.0, e.value1, e.value2, e.value3, e.value4};
        if (k == kestrane::EffectRotation) {
            p.value1 = 0;
            p.value2 = 0;
            // value2 counts in units of 360: value1 30 with value2 1 gives 390.
            p.value3 = e.value2 * 360.0 + e.value1;
            p.value4 = 0;
        } else if (k == kestrane::EffectScale) {
            // Scale values are stored as an offset from 1: 0.5 becomes 1.5, and 0 stays at 1.
            p.value1 = e.value1 + 1.0;
            p.value2 = e.value2 + 1.0;
            p.value3 = 0;
            p.value4 = 0;
        }
        points.append(p);
    }
    actions.insert(k, points);
}

void MediaSource::rebuildEffectIndex(int k) {
    // The edit form of refreshEffectIndex: after the indexes, it asks the configuration for an
    // update and marks the project unsaved.
    refreshEffectIndex(k);
    if (actions.contains(k))
        KESTRANE_DEBUG_HERE << "special action" << GConfig::specialActionText(actions);
    GConfig& config = GConfig::instance();
    config.requestRealtimeUpdate(false);
    config.setSaved(false);
}

// ---------------------------------------------------------------------------
// Show-control records

QByteArray OutControlRecord::toBlob() const {
    BlobWriter w;
    // Field order must match fromBlob below.
    w.s() << qint32(id) << name << qint32(type) << qint32(deviceId) << qint32(com) << qint32(baud) << qint32(parity)
          << ip << qint32(port) << isTcp << qint32(kind);
    return w.take();
}

bool OutControlRecord::fromBlob(const QByteArray& blob) {
    BlobReader r(blob);
    r.read(id);
    r.read(name);
    r.read(type);
    r.read(deviceId);
    r.read(com);
    r.read(baud);
    r.read(parity);
    r.read(ip);
    r.read(port);
    r.read(isTcp);
    r.read(kind);
    return r.ok();
}

QByteArray LayerIORecord::toBlob() const {
    BlobWriter w;
    // Field order must match fromBlob below.
    w.s() << qint32(id) << qint32(outControlId) << qint32(layerRow) << name << data << qint32(time) << qint32(length)
          << qint32(kind);
    return w.take();
}

bool LayerIORecord::fromBlob(const QByteArray& blob) {
    BlobReader r(blob);
    r.read(id);
    r.read(outControlId);
    r.read(layerRow);
    r.read(name);
    r.read(data);
    r.read(time);
    r.read(length);
    r.read(kind);
    return r.ok();
}

QByteArray PlayControlRecord::toBlob() const {
    BlobWriter w;
    // Field order must match fromBlob below.
    w.s() << qint32(id) << qint32(layerRow) << name << qint32(time) << qint32(keyCode) << qint32(type) << command
          << qint32(jumpMode) << qint32(jumpTime) << targetName << qint32(stayPaused) << qint32(delay);
    return w.take();
}

bool PlayControlRecord::fromBlob(const QByteArray& blob) {
    BlobReader r(blob);
    r.read(id);
    r.read(layerRow);
    r.read(name);
    r.read(time);
    r.read(keyCode);
    r.read(type);
    r.read(command);
    r.read(jumpMode);
    r.read(jumpTime);
    r.read(targetName);
    r.read(stayPaused);
    r.read(delay);
    return r.ok();
}
