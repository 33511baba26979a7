// A still picture on the stage. It keeps the picture only at the size the
// stage draws it (a picture of a few bytes can claim thousands of pixels
// each way); a new copy is asked for when the drawn size grows or shrinks
// a good deal. Pictures are read and scaled off the GUI thread (the
// stage's picture cache): until the copy is there the item draws the one
// it has, or a plain placeholder, and is drawn again when it comes.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include "kestrane/graphicsitem.h"

class PicItem : public GraphicsItem {
public:
    explicit PicItem(int mediaId, QGraphicsItem* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // What the item keeps of its picture (null before it is first drawn).
    const QImage& keptPicture() const { return m_image; }

private:
    // The picture for a drawing size of `drawn` device pixels.
    void keepPictureFor(QSize drawn);

    QString m_path;
    QSize m_ownSize;  // as the file's header claims
    QImage m_image;
    QObject m_context;  // the cache's notices reach the item while it lives
};
