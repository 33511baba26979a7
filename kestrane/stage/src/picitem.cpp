#include "kestrane/picitem.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "kestrane/gconfig.h"
#include "kestrane/picturecache.h"
#include "kestrane/pictureprobe.h"

PicItem::PicItem(int mediaId, QGraphicsItem* parent) : GraphicsItem(mediaId, parent) {
    m_path = GConfig::instance().mediaRecord(mediaId).path;
    kestrane::PictureCache& cache = kestrane::PictureCache::instance();
    QObject::connect(&cache, &kestrane::PictureCache::ready, &m_context, [this](const QString& path) {
        if (path == m_path) update();
    });
    // A file written again, or one that could not be read and now can, is
    // read again: the stage shows the file as it is.
    QObject::connect(&cache, &kestrane::PictureCache::changed, &m_context, [this](const QString& path) {
        if (path != m_path) return;
        readHeader();
        update();
    });
    cache.watch(m_path);
    readHeader();
}

PicItem::~PicItem() {
    if (kestrane::PictureCache* cache = kestrane::PictureCache::existing()) cache->unwatch(m_path);
}

void PicItem::readHeader() {
    // Only the header is read here; the picture is decoded when it is drawn,
    // at the size it is drawn, off the GUI thread.
    const kestrane::PictureProbe probe = kestrane::probePictureHeader(m_path);
    m_image = QImage();
    if (!probe.ok) {
        m_loadFailed = true;
        return;
    }
    m_loadFailed = false;
    m_ownSize = probe.size;
    if (!handle(0)) createHandles();
}

void PicItem::keepPictureFor(QSize drawn) {
    // Never more than the picture has, never less than a pixel.
    const QSize wanted(std::clamp(drawn.width(), 1, m_ownSize.width()),
                       std::clamp(drawn.height(), 1, m_ownSize.height()));
    if (!m_image.isNull()) {
        // Kept while it is at least as large as drawn and not more than
        // twice: zooming does not ask for a new copy at every step.
        const bool enough = m_image.width() >= wanted.width() && m_image.height() >= wanted.height();
        const bool notTooMuch = m_image.width() <= 2 * wanted.width() && m_image.height() <= 2 * wanted.height();
        if (enough && notTooMuch) return;
    }
    const kestrane::PictureCache::Answer answer = kestrane::PictureCache::instance().picture(m_path, wanted);
    switch (answer.state) {
    case kestrane::PictureCache::State::Ready:
        m_image = answer.picture;
        break;
    case kestrane::PictureCache::State::Pending:
        // Drawn meanwhile from what there is; the cache's notice redraws.
        if (m_image.isNull()) m_image = answer.picture;
        break;
    case kestrane::PictureCache::State::Failed:
        // No picture in the file as it is: nothing more is drawn of it
        // until it changes (the cache's notice reads it again).
        m_image = QImage();
        m_loadFailed = true;
        break;
    }
}

void PicItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (paintKeptFrame(painter)) return;
    const QRectF b = boundingRect();
    if (!m_loadFailed && b.width() >= 1 && b.height() >= 1) {
        const QRectF onDevice = painter->worldTransform().mapRect(b);
        keepPictureFor(QSize(int(std::ceil(onDevice.width())), int(std::ceil(onDevice.height()))));
        if (!m_image.isNull())
            painter->drawImage(b, m_image);
        else if (!m_loadFailed)
            // Not read yet: a plain dark field where the picture will be.
            painter->fillRect(b, QColor(0x30, 0x30, 0x30));
    }
    paintSelection(painter);
}
