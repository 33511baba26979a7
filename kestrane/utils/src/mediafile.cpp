/*
 * Opens a path read-only and keeps the descriptor only when fstat shows a regular file, refusing a
 * final symlink under NoLinks; the destructor closes it, and size() asks fstat afresh, giving 0
 * when closed.
 */
#include "kestrane/mediafile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane {

MediaFile::MediaFile(const QString& path, Links links) {
    if (path.isEmpty()) return;
    const QByteArray local = QFile::encodeName(path);
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; the check below then refuses it.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == NoLinks) flags |= O_NOFOLLOW;
    const int fd = ::open(local.constData(), flags);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

MediaFile::~MediaFile() {
    if (m_fd >= 0) ::close(m_fd);
}

qint64 MediaFile::size() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return qint64(st.st_size);
}

}  // namespace kestrane
