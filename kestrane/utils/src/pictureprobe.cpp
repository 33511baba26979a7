#include "kestrane/pictureprobe.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrane/mediafile.h"
#include "platform/picture.h"
#include "platform/picture_image.h"

namespace kestrane {

bool isRegularFile(const QString& path) {
    if (path.isEmpty()) return false;
    // isFile() follows links and is true for regular files only.
    return QFileInfo(path).isFile();
}

namespace {

// The box a width × height picture fills inside the canvas, aspect kept.
QSize fitted(qint64 iw, qint64 ih, int width, int height) {
    int sw = width;
    int sh = height;
    if (qint64(height) * iw >= qint64(width) * ih)
        sh = int(qint64(width) * ih / iw);
    else
        sw = int(qint64(height) * iw / ih);
    // A very long picture keeps at least a line.
    return QSize(std::max(1, sw), std::max(1, sh));
}

// Every byte the device has, when there are no more than a picture file
// may hold.
// Read a piece at a time: a read of the bound at once takes a buffer of the
// bound (265 MB) for every picture, however small.
bool readBounded(QIODevice* device, std::vector<uint8_t>* out) {
    out->clear();
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const qint64 n = device->read(chunk.data(), qint64(chunk.size()));
        if (n < 0) return false;
        if (n == 0) return true;
        out->insert(out->end(), chunk.begin(), chunk.begin() + n);
        if (out->size() > platform::kMaxPictureFileBytes) return false;
    }
}

bool readBounded(int descriptor, std::vector<uint8_t>* out) {
    out->clear();
    std::vector<uint8_t> chunk(64 * 1024);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(descriptor, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->insert(out->end(), chunk.begin(), chunk.begin() + n);
        if (out->size() > platform::kMaxPictureFileBytes) return false;
        at += n;
    }
}

// The first `want` bytes of the file (fewer when it is shorter).
bool readPrefix(int descriptor, size_t want, std::vector<uint8_t>* out) {
    out->resize(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(descriptor, out->data() + got, want - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    out->resize(got);
    return true;
}

// 66355200 as 66,355,200, whatever the user's locale.
QString grouped(qint64 n) {
    QString digits = QString::number(n);
    for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return digits;
}

// The header's size when the shared picture reader would decode it; else,
// with `why`, the bound the picture passes.
bool headerSize(const std::vector<uint8_t>& bytes, QSize* size, QString* why = nullptr) {
    platform::PictureHeader header;
    if (!platform::ReadPictureHeader(bytes.data(), bytes.size(), header)) {
        if (why) *why = QStringLiteral("不是显示服务器可显示的图片（BMP、JPEG、PNG、GIF），或图片头未给出尺寸");
        return false;
    }
    if (!platform::PictureDecodeAllowed(header)) {
        if (why) {
            const QString dims = QStringLiteral("%1 × %2").arg(header.width).arg(header.height);
            const auto side = platform::kMaxPictureSide;
            if (header.width <= 0 || header.height <= 0)
                *why = QStringLiteral("图片头给出的尺寸 %1 无效").arg(dims);
            else if (header.width > side || header.height > side)
                *why = QStringLiteral("%1 大于显示服务器可显示的 %2 × %2").arg(dims).arg(side);
            else if (header.width * header.height > platform::kMaxPicturePixels)
                *why = QStringLiteral("%1 超过显示服务器可显示的 %2 像素")
                           .arg(dims, grouped(platform::kMaxPicturePixels));
            else
                *why = QStringLiteral("%1 解码所需内存超过显示服务器的 %2 MiB")
                           .arg(dims)
                           .arg((platform::kMaxPictureDecodeBytes + (1 << 20) - 1) >> 20);
        }
        return false;
    }
    *size = QSize(int(header.width), int(header.height));
    return true;
}

QString fileTooLarge() {
    return QStringLiteral("文件大于显示服务器可读取的 %1 MiB").arg(qulonglong(platform::kMaxPictureFileBytes >> 20));
}

PictureProbe probeBytes(const std::vector<uint8_t>& bytes, QSize thumbnailBox, bool border,
                        std::chrono::milliseconds deadline = platform::kPictureDeadline) {
    PictureProbe out;
    if (!headerSize(bytes, &out.size, &out.refusal)) return out;
    if (thumbnailBox.isEmpty()) {
        out.ok = true;
        return out;
    }
    const QSize box = fitted(out.size.width(), out.size.height(), thumbnailBox.width(), thumbnailBox.height());
    const QImage picture = platform::DecodePictureImageWithin(bytes.data(), bytes.size(), box, deadline);
    if (picture.isNull()) {
        out.refusal = QStringLiteral("图片无法解码");
        return out;
    }
    out.thumbnail = fitPictureOnCanvas(picture, thumbnailBox.width(), thumbnailBox.height(), border,
                                       Qt::SmoothTransformation);
    out.ok = !out.thumbnail.isNull();
    return out;
}

}  // namespace

QImage fitPictureOnCanvas(const QImage& image, int width, int height, bool border, Qt::TransformationMode mode) {
    if (image.isNull() || width <= 0 || height <= 0) return QImage();
    const QSize box = fitted(image.width(), image.height(), width, height);
    const QImage scaled =
        image.size() == box ? image : image.scaled(box.width(), box.height(), Qt::IgnoreAspectRatio, mode);
    const int grow = border ? 2 : 0;
    const int shift = border ? 1 : 0;
    QImage canvas(width + grow, height + grow, QImage::Format_RGB32);
    if (canvas.isNull()) return canvas;
    canvas.fill(QColor(0x14, 0x14, 0x14));
    QPainter painter(&canvas);
    painter.drawImage((width - box.width()) / 2 + shift, (height - box.height()) / 2 + shift, scaled);
    return canvas;
}

PictureProbe probePicture(QIODevice* device, QSize thumbnailBox, bool border) {
    std::vector<uint8_t> bytes;
    if (!device || !readBounded(device, &bytes)) return PictureProbe();
    return probeBytes(bytes, thumbnailBox, border);
}

PictureProbe probePicture(int descriptor, QSize thumbnailBox, bool border) {
    std::vector<uint8_t> bytes;
    if (descriptor < 0 || !readBounded(descriptor, &bytes)) return PictureProbe();
    return probeBytes(bytes, thumbnailBox, border);
}

PictureProbe probePictureForImport(int descriptor, QSize thumbnailBox, bool border) {
    // A display server decodes a picture however long it takes (it shows it
    // once decoded); an import that gave up after a draw's deadline refused
    // large pictures that load. The wait keeps a bound all the same.
    constexpr std::chrono::seconds kImportDecodeDeadline{120};
    std::vector<uint8_t> bytes;
    if (descriptor < 0 || !readBounded(descriptor, &bytes)) {
        PictureProbe out;
        out.refusal = bytes.size() > platform::kMaxPictureFileBytes ? fileTooLarge() : QStringLiteral("无法读取");
        return out;
    }
    return probeBytes(bytes, thumbnailBox, border, kImportDecodeDeadline);
}

PictureProbe probePicture(const QString& path, QSize thumbnailBox, bool border) {
    const MediaFile media(path);
    return media.isOpen() ? probePicture(media.descriptor(), thumbnailBox, border) : PictureProbe();
}

QImage readPicture(const QString& path) {
    if (path.isEmpty()) return QImage();
    return platform::ReadPictureImage(QFile::encodeName(path).toStdString());
}

QImage decodePictureHere(int descriptor) {
    std::vector<uint8_t> bytes;
    QSize own;
    if (descriptor < 0 || !platform::ReadPictureBytes(descriptor, bytes) || !headerSize(bytes, &own))
        return QImage();
    return platform::DecodePictureImage(bytes.data(), bytes.size());
}

PictureProbe probePictureHeader(const QString& path) {
    PictureProbe out;
    const MediaFile media(path);
    if (!media.isOpen()) return out;
    if (quint64(media.size()) > platform::kMaxPictureFileBytes) {
        out.refusal = fileTooLarge();
        return out;
    }
    // Enough for the header of a BMP, a PNG and a GIF's first frames, and
    // of most JPEGs; a JPEG whose frame or first scan lies further on is
    // read further, never past what the reader would read at all.
    constexpr size_t kFirst = 64 * 1024;
    std::vector<uint8_t> bytes;
    for (size_t want = kFirst;; want *= 4) {
        want = std::min(want, platform::kMaxPictureFileBytes + 1);
        if (!readPrefix(media.descriptor(), want, &bytes)) return out;
        platform::PictureHeader header;
        if (platform::ReadPictureHeader(bytes.data(), bytes.size(), header)) break;
        const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
        // The whole file was read, or the bound: no header there.
        if (!jpeg || bytes.size() < want || bytes.size() > platform::kMaxPictureFileBytes) break;
    }
    out.ok = headerSize(bytes, &out.size, &out.refusal);
    return out;
}

QImage readPictureScaled(const QString& path, QSize size) {
    if (size.isEmpty() || path.isEmpty()) return QImage();
    std::vector<uint8_t> bytes;
    QSize own;
    if (!platform::ReadPictureBytes(QFile::encodeName(path).toStdString(), bytes) || !headerSize(bytes, &own))
        return QImage();
    // The reader keeps the aspect inside its box: the box is the picture's
    // own shape grown to cover `size`, never above its own size, so that
    // the stage can stretch it over the size it draws.
    const double cover = std::min(1.0, std::max(double(size.width()) / own.width(),
                                                double(size.height()) / own.height()));
    const QSize box(std::clamp(int(std::ceil(own.width() * cover)), 1, own.width()),
                    std::clamp(int(std::ceil(own.height() * cover)), 1, own.height()));
    return platform::DecodePictureImageWithin(bytes.data(), bytes.size(), box);
}

}  // namespace kestrane
