// A media file read through one open descriptor. The demuxer reads it with
// pread at its own offset, so once the descriptor is open, nothing done to
// the file's name (swapped for a FIFO, a link or another file) reaches the
// reader; and a name that is no regular file is refused before anything
// blocks on it.
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVInputFormat;
struct AVDictionary;
struct AVIOContext;

namespace av {

// Opens path for reading without waiting for a writer (a FIFO's open and
// read wait for ever) and keeps it only when it is a regular file: the
// descriptor (close-on-exec), or a negative AVERROR code.
int OpenRegularFile(const std::string& path);
// A close-on-exec copy of fd when it is a regular file, or a negative
// AVERROR code.
int DuplicateRegularFile(int fd);

class FileInput {
public:
    FileInput() = default;
    ~FileInput();
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    // Takes fd (a regular file) and opens the demuxer on it; name is what
    // the demuxer shows in messages and guesses formats by. The result of
    // avformat_open_input; *fmt is freed on failure as that frees it.
    int Open(AVFormatContext** fmt, int fd, const std::string& name, const AVInputFormat* input,
             AVDictionary** options);
    // The descriptor read (-1 before Open); it stays open until Release.
    int Descriptor() const { return fd_; }
    // Frees the reader and closes the descriptor. Call after the demuxer
    // it was given to is closed.
    void Release();

private:
    static int Read(void* opaque, unsigned char* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    int fd_ = -1;
    int64_t pos_ = 0;
    AVIOContext* io_ = nullptr;
};

}  // namespace av
