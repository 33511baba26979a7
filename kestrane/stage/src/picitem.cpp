#include "kestrane/picitem.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "kestrane/gconfig.h"
#include "kestrane/pictureprobe.h"

PicItem::PicItem(int mediaId, QGraphicsItem* parent) : GraphicsItem(mediaId, parent) {
    m_path = GConfig::instance().mediaRecord(mediaId).path;
    // Only the header is read here; the picture is decoded when it is drawn,
    // at the size it is drawn.
    const kestrane::PictureProbe probe = kestrane::probePicture(m_path);
    if (!probe.ok) {
        m_loadFailed = true;
        return;
    }
    m_ownSize = probe.size;
    createHandles();
}

void PicItem::keepPictureFor(QSize drawn) {
    // Never more than the picture has, never less than a pixel.
    const QSize wanted(std::clamp(drawn.width(), 1, m_ownSize.width()),
                       std::clamp(drawn.height(), 1, m_ownSize.height()));
    if (!m_image.isNull()) {
        // Kept while it is at least as large as drawn and not more than
        // twice: zooming does not decode the file at every step.
        const bool enough = m_image.width() >= wanted.width() && m_image.height() >= wanted.height();
        const bool notTooMuch = m_image.width() <= 2 * wanted.width() && m_image.height() <= 2 * wanted.height();
        if (enough && notTooMuch) return;
    }
    if (m_retryDue) return;
    const QImage picture = kestrane::readPictureScaled(m_path, wanted);
    if (picture.isNull()) {
        m_image = QImage();
        if (++m_failedReads >= kReadTries) {
            // The file changed under the show: nothing more is drawn of it.
            m_loadFailed = true;
            return;
        }
        // Asked again after 0.5, 1, 2, 4 and 8 s: a picture the decoder
        // could not give in time then shows without the show reopened.
        m_retryDue = true;
        QTimer::singleShot(500 << (m_failedReads - 1), &m_retryTimers, [this] {
            m_retryDue = false;
            update();
        });
        return;
    }
    m_failedReads = 0;
    m_image = picture;
}

void PicItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (paintKeptFrame(painter)) return;
    const QRectF b = boundingRect();
    if (!m_loadFailed && b.width() >= 1 && b.height() >= 1) {
        const QRectF onDevice = painter->worldTransform().mapRect(b);
        keepPictureFor(QSize(int(std::ceil(onDevice.width())), int(std::ceil(onDevice.height()))));
        if (!m_image.isNull()) painter->drawImage(b, m_image);
    }
    paintSelection(painter);
}
