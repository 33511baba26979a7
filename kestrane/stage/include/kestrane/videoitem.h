// A video on the stage, shown through a media of the local preview.
//
// The preview delivers frames on its own threads into a buffer it may
// rewrite or reallocate at any time, so the GUI never reads that buffer:
// the frame callback (whose user value is the media id, never the item)
// copies the picture into a QImage on the library's thread and posts it to
// the Scene, which hands it to the video item of that id if one still
// exists. The item paints its own copy.
//
// The preview media (a file, a decoder and its threads) is opened when the
// item first needs it: when it is shown, or while the preview plays when
// its time window is near; the scene closes it again once no item has
// needed it for a while. A show of thousands of videos opens only those
// under the play head. Where the preview allows it, the file is opened on
// a worker thread (a decoder's open takes long on a busy PC): the GUI goes
// on meanwhile, and the preview joins the show where its clock stands.
#pragma once

#include <QElapsedTimer>
#include <QImage>

#include "kestrane/graphicsitem.h"
#include "platform/types.h"

struct MediaSource;

class VideoItem : public GraphicsItem {
public:
    explicit VideoItem(int mediaId, QGraphicsItem* parent = nullptr);
    ~VideoItem() override;

    void advance(int phase) override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void* previewHandle() const { return m_handle; }
    // Opens the item's preview media unless it has one; whether it has one
    // afterwards. A file that cannot be opened is not tried again.
    bool openPreview();
    // Whether the stage needs the preview now: the item is shown, or the
    // preview plays towards its window.
    bool needsPreview() const;
    // Closes the preview when it has not been needed for idleMs; whether
    // it was closed. The item keeps no frame of it.
    bool closePreviewIfIdle(qint64 idleMs);
    // A copied frame of the preview media `handle`; a frame of another media
    // (an earlier one under a reused id) is dropped.
    void takeFrame(void* handle, const QImage& frame);
    const QImage& frame() const { return m_frame; }

    // The preview's frame callback.
    static void frameCallback(void* media, void* frame, const BITMAPINFOHEADER* format, double position,
                              double duration, int atZero, int state, void* user);
    // A frame buffer as an upright RGB picture (rows bottom-up, blue first in
    // the buffer); null for a format it does not know.
    static QImage copyFrame(const void* frame, const BITMAPINFOHEADER& format);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    // The open on a worker, and its end back on the GUI thread: the handle
    // (null: not opened), the rate and muting it was opened with.
    void startOpen(const MediaSource& rec);
    static void opened(quint64 ticket, void* handle, double rate, bool muted, int start, int duration);
    void adoptPreview(void* handle);

    void* m_handle = nullptr;
    quint64 m_openTicket = 0;  // non-zero while an open runs on a worker
    // The time window last given to the preview for m_handle (ms), so that
    // an unchanged window is not sent again on every tick.
    void* m_sentHandle = nullptr;
    qint64 m_sentStart = -1, m_sentDuration = -1;
    void sendWindow(int start, int duration);
    // Whether the preview was told the window the record gives now.
    bool previewAsRecord(const MediaSource& rec) const;
    QImage m_frame;
    bool m_frameFresh = false;  // a frame came while the preview played
    bool m_openFailed = false;
    bool m_handlesMade = false;
    QElapsedTimer m_lastNeeded;  // invalid until first needed
};
