// A media file opened for reading without trusting its name: the open does
// not wait (a FIFO's open and read wait for a writer for ever), and the
// descriptor is kept only when it is a regular file. Whatever is read of
// the file afterwards goes through this one descriptor, so a name swapped
// for a FIFO, a device or a link after the check reaches no reader.
#pragma once

#include <QString>

namespace kestrane {

class MediaFile {
public:
    enum Links { FollowLinks, NoLinks };
    // NoLinks: a link in the name's last component is refused too.
    explicit MediaFile(const QString& path, Links links = FollowLinks);
    ~MediaFile();
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The descriptor (-1 when not open); it closes with this object.
    int descriptor() const { return m_fd; }
    // Bytes, as the descriptor's file has them now.
    qint64 size() const;

private:
    int m_fd = -1;
};

}  // namespace kestrane
