// A still picture on the stage. It keeps the picture only at the size the
// stage draws it (a picture of a few bytes can claim thousands of pixels
// each way); a new copy is asked for when the drawn size grows or shrinks
// a good deal. The GUI thread reads only the file's header; pictures are
// read and scaled off the GUI thread (the stage's picture cache): until the
// copy is there the item draws the one it has, or a plain placeholder, and
// is drawn again when it comes. A file written again is read again.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include "kestrane/graphicsitem.h"

class PicItem : public GraphicsItem {
public:
    explicit PicItem(int mediaId, QGraphicsItem* parent = nullptr);
    ~PicItem() override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The picture's own size, as its file's header claims.
    QSize pictureSize() const { return m_ownSize; }
    // What the item keeps of its picture (null before it is first drawn).
    const QImage& keptPicture() const { return m_image; }

private:
    // The size the file's header claims (no pixels are read); a file that
    // is no picture (now) marks the item as failed.
    void readHeader();
    // The picture for a drawing size of `drawn` device pixels.
    void keepPictureFor(QSize drawn);

    QString m_path;
    QSize m_ownSize;  // as the file's header claims
    QImage m_image;
    QObject m_context;  // the cache's notices reach the item while it lives
};
