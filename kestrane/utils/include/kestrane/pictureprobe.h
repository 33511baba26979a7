// Reading a still picture that the operator imports or a project names,
// without trusting it: only regular files are read, through one descriptor
// (MediaFile: a FIFO or a device would block the reader for ever), and the
// size the header claims is checked before anything is decoded (a few
// hundred bytes can claim 65,500 × 65,500 pixels). The decoding is the
// shared picture reader's (platform/picture.h): format from the bytes, size
// from the header, bounded by what a wall shows, with a deadline. Safe on
// any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

namespace kestrane {

// Whether path names a regular file (after links); a FIFO, a device, a
// socket or a folder is none.
bool isRegularFile(const QString& path);

struct PictureProbe {
    bool ok = false;
    QSize size;        // as the header claims
    QImage thumbnail;  // fitted on a canvas as makeThumbnail does; null when not asked for
    QString refusal;   // when not ok: why, for the operator, with the bound it passes
};

// Reads the picture's header, then (with a thumbnail box) decodes it no
// larger than the box needs where the format can (JPEG scales while it
// decodes). Not ok: no regular file, no picture, a size the header does
// not tell, larger than the picture reader takes, or a picture that does
// not decode in time.
PictureProbe probePicture(const QString& path, QSize thumbnailBox = QSize(), bool border = false);
// The header alone: whether the file is a picture the reader takes and the
// size it claims, from the first bytes of the file (a few kilobytes; more
// only for a JPEG whose frame header lies behind large metadata). Reads no
// pixels: what the stage needs to place a picture before it decodes it.
PictureProbe probePictureHeader(const QString& path);
// The same on bytes already read (what the fuzzer drives).
PictureProbe probePicture(QIODevice* device, QSize thumbnailBox = QSize(), bool border = false);
// The same on a file open for reading (a MediaFile's descriptor), read from
// its start; the descriptor stays open.
PictureProbe probePicture(int descriptor, QSize thumbnailBox = QSize(), bool border = false);
// The same for an import, which runs off the GUI thread and may wait for a
// large picture as long as a display server would decode it: the
// thumbnail's decode gets far longer than a draw's deadline.
PictureProbe probePictureForImport(int descriptor, QSize thumbnailBox, bool border);

// A whole picture decoded at its own size, or null as above.
QImage readPicture(const QString& path);
// The picture decoded at its own shape, just large enough to cover size
// (which the stage may stretch it over) and never larger than its own
// size: what the stage keeps of a picture it draws at that size. A JPEG is
// scaled while it decodes. Null as above.
QImage readPictureScaled(const QString& path, QSize size);
// The whole picture of a file open for reading (a MediaFile's descriptor,
// read from its start) decoded on the calling thread, however long it takes
// (no deadline: for a worker of the caller's own), with the same checks;
// null as above.
QImage decodePictureHere(int descriptor);

// The picture fitted on a width × height canvas (see makeThumbnail).
QImage fitPictureOnCanvas(const QImage& image, int width, int height, bool border, Qt::TransformationMode mode);

}  // namespace kestrane
