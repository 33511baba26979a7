// The server's own files (the media list, the playlist, the channel files)
// written whole on a thread of their own, newest content first.
//
// Writing a file whole syncs it and its folder to the disk: tens to hundreds
// of milliseconds on a busy disk. Done by each command under the command
// lock, a peer's loop of saves made every other command wait for each sync
// in turn. Here a caller hands over the bytes and goes on; the thread writes
// what is newest for each file (a burst costs one write) and logs a write
// that fails. Callers that keep an order between their saves of one file
// hand them over under the lock that orders them. A reader of one of these
// files flushes first, so that it reads what was last handed over; the
// server's end flushes too, and the destructor writes what is still queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace core {

class BackgroundSave {
public:
    // Writes `data` to `path` whole; false, with errno set, when it did not.
    using Writer = std::function<bool(const std::string& path, const std::string& data)>;

    // Written through a temp file renamed into place (a crash leaves the
    // previous file, never a torn one), unless tests give a writer.
    explicit BackgroundSave(Writer writer = {});
    ~BackgroundSave();
    BackgroundSave(const BackgroundSave&) = delete;
    BackgroundSave& operator=(const BackgroundSave&) = delete;

    // Queues `data` as the newest content of `path`, in place of content
    // queued for it and not yet written. `what` names the file in the log
    // line of a write that fails ("media list").
    void Save(const std::string& path, std::string data, std::string what);
    // Returns once every save queued before the call is written, or its
    // write has failed.
    void Flush();

private:
    struct Pending {
        std::string data;
        std::string what;
    };
    void Run();

    Writer m_writer;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::map<std::string, Pending> m_pending;
    uint64_t m_queued = 0;   // saves handed over
    uint64_t m_written = 0;  // saves written (or failed), the first ones first
    bool m_quit = false;
    std::thread m_thread;    // started with the first save
};

}  // namespace core
