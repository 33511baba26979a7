/*
 * Opens media files only when they are regular files, and feeds the demuxer from one descriptor
 * through a custom reader. Read and Seek are that reader's callbacks, with the FileInput as
 * opaque. They share pos_: Read advances it and Seek sets it, so the descriptor's own offset is
 * never used. Open must precede both callbacks.
 */
#include "FileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace av {

namespace {

constexpr int kBufferSize = 64 * 1024;

bool IsRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int OpenRegularFile(const std::string& path) {
    if (path.empty()) return AVERROR(EINVAL);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return AVERROR(errno);
    if (!IsRegular(fd)) {
        ::close(fd);
        return AVERROR(EINVAL);
    }
    return fd;
}

int DuplicateRegularFile(int fd) {
    if (fd < 0 || !IsRegular(fd)) return AVERROR(EINVAL);
    // F_DUPFD_CLOEXEC makes the copy close-on-exec in the same call.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? AVERROR(errno) : copy;
}

FileInput::~FileInput() { Release(); }

int FileInput::Open(AVFormatContext** fmt, int fd, const std::string& name, const AVInputFormat* input,
                    AVDictionary** options) {
    // Release first, so a second Open drops the earlier reader and descriptor before taking fd.
    Release();
    fd_ = fd;
    pos_ = 0;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer) io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &FileInput::Read, nullptr, &FileInput::Seek);
    if (!io_) {
        av_free(buffer);
        // Frees *fmt here too, matching what avformat_open_input does when it fails.
        avformat_free_context(*fmt);
        *fmt = nullptr;
        return AVERROR(ENOMEM);
    }
    (*fmt)->pb = io_;
    (*fmt)->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure, io_ and fd_ stay held until Release or the destructor.
    return avformat_open_input(fmt, name.c_str(), input, options);
}

void FileInput::Release() {
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pos_ = 0;
}

int FileInput::Read(void* opaque, unsigned char* buf, int size) {
    auto* self = static_cast<FileInput*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(self->fd_, buf, static_cast<size_t>(size), self->pos_);
        // An interrupted pread is retried, and zero bytes means end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        self->pos_ += n;
        return static_cast<int>(n);
    }
}

int64_t FileInput::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FileInput*>(opaque);
    struct stat st {};
    // AVSEEK_FORCE is masked off so that forced seeks take the same cases.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return ::fstat(self->fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        case SEEK_SET: break;
        case SEEK_CUR: offset += self->pos_; break;
        case SEEK_END:
            if (::fstat(self->fd_, &st) != 0) return AVERROR(errno);
            offset += st.st_size;
            break;
        default: return AVERROR(EINVAL);
    }
    // Positions past the end are kept; Read then reports end of file. From pos_ 4, SEEK_CUR with
    // -10 gives -6, which is refused, and pos_ stays 4.
    if (offset < 0) return AVERROR(EINVAL);
    self->pos_ = offset;
    return offset;
}

}  // namespace av
