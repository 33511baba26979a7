// A layer of the time axis as a project file keeps it: the layer's row and
// its four effect rows, each a map of plain values, keys from the greatest
// down.
#pragma once

#include <QString>

#include "blobbytes.h"

inline void timeAxisRow(Bytes& b, int role, const QString& name, int type, bool effectRowHidden) {
    b.u32(8).i8(0);
    if (role == 102) {
        b.u32(3);
        b.str(QStringLiteral("role")).u32(2).i8(0).i32(role);
        b.str(QStringLiteral("isLock")).u32(1).i8(0).boolean(false);
        b.str(QStringLiteral("eyeIsHidden")).u32(1).i8(0).boolean(effectRowHidden);
        return;
    }
    b.u32(6);
    b.str(QStringLiteral("type")).u32(2).i8(0).i32(type);
    b.str(QStringLiteral("role")).u32(2).i8(0).i32(role);
    b.str(QStringLiteral("name")).u32(10).i8(0).str(name);
    b.str(QStringLiteral("isLock")).u32(1).i8(0).boolean(false);
    b.str(QStringLiteral("eyeIsHidden")).u32(1).i8(0).boolean(false);
    b.str(QStringLiteral("color")).u32(10).i8(0).str(QStringLiteral("#3a6ea5"));
}

inline void timeAxisLayerRows(Bytes& b, const QString& name, int type = 0, bool effectRowsHidden = false) {
    timeAxisRow(b, 100, name, type, false);
    for (int k = 0; k < 4; ++k) timeAxisRow(b, 102, QString(), type, effectRowsHidden);
}
