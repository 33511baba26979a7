// The server's own files (the media list, the playlist, the channel files)
// and the files peers send it to keep (the project file, background
// pictures, the task plans) written whole on a thread of their own, newest
// content first.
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
#include <set>
#include <string>
#include <thread>

namespace core {

class BackgroundSave {
public:
    // Writes `data` to `path` whole; false, with errno set, when it did not.
    using Writer = std::function<bool(const std::string& path, const std::string& data)>;
    // A save of the caller's own making (several files that go together);
    // false, with errno set, when it did not end whole.
    using Job = std::function<bool()>;
    // Told on the writing thread, once a save has ended, whether it was
    // written. It must not wait for anything a caller of Flush may hold
    // (the command lock, the core's lock): hand such work to a thread.
    using Then = std::function<void(bool written)>;

    // Written through a temp file renamed into place (a crash leaves the
    // previous file, never a torn one), unless tests give a writer.
    explicit BackgroundSave(Writer writer = {});
    ~BackgroundSave();
    BackgroundSave(const BackgroundSave&) = delete;
    BackgroundSave& operator=(const BackgroundSave&) = delete;

    // Queues `data` as the newest content of `path`, in place of content
    // queued for it and not yet written (whose `then` is then not told).
    // `what` names the file in the log line of a write that fails ("media
    // list").
    void Save(const std::string& path, std::string data, std::string what, Then then = {});
    // As Save, for a job that writes what `key` names (a folder of files).
    void Run(const std::string& key, Job job, std::string what, Then then = {});
    // Returns once every save queued before the call is written, or its
    // write has failed, and its `then` has been told.
    void Flush();
    // Whether a save of `key` is queued or being written: what is there on
    // the disk is not yet what was last handed over.
    bool Pending(const std::string& key);

private:
    struct Work {
        Job job;
        std::string what;
        Then then;
    };
    void Queue(const std::string& key, Work work);
    void Loop();

    Writer m_writer;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::map<std::string, Work> m_pending;
    std::set<std::string> m_writing;  // keys of the batch being written
    uint64_t m_queued = 0;   // saves handed over
    uint64_t m_written = 0;  // saves written (or failed), the first ones first
    bool m_quit = false;
    std::thread m_thread;    // started with the first save
};

}  // namespace core
