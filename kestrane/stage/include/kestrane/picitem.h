// A still picture on the stage. It keeps the picture only at the size the
// stage draws it (a picture of a few bytes can claim thousands of pixels
// each way), decoded again from the file when the drawn size grows or
// shrinks a good deal.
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
    // A read that came back empty (the shared decoder busy past its
    // deadline, or a file being written) is tried again a few times, each
    // after a longer pause, before the item gives up.
    static constexpr int kReadTries = 6;
    int m_failedReads = 0;
    bool m_retryDue = false;
    QObject m_retryTimers;  // the retries' context: they end with the item
};
