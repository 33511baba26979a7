// Files written whole on a thread of their own, newest content first.
//
// A save syncs the file and its folder to the disk, which on a busy disk
// takes tens to hundreds of milliseconds. Done by each command under the
// command lock, a peer's burst of loads and closes made every other
// command wait for each of their syncs in turn. Here a caller hands over
// its bytes and goes on; the thread writes what is newest for each file
// (a burst costs one write), and a caller that needs its content on disk
// waits for its own version after letting its locks go.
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
    // Writes `data` to `path` whole, true when it is on disk.
    using Writer = std::function<bool(const std::string& path, const std::string& data)>;

    explicit BackgroundSave(Writer writer);
    // Writes what is still pending, then ends its thread.
    ~BackgroundSave();
    BackgroundSave(const BackgroundSave&) = delete;
    BackgroundSave& operator=(const BackgroundSave&) = delete;

    // Queues `data` as the newest content of `path`, replacing content
    // queued before and not yet written; its version. Callers that must
    // keep an order between their saves take the version under the lock
    // that orders them.
    uint64_t Save(const std::string& path, std::string data);
    // Returns once every save up to `version` has been written, or its
    // write has failed.
    void WaitSaved(uint64_t version);
    // Every save queued so far.
    void Flush();

private:
    void Run();

    Writer m_writer;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::map<std::string, std::string> m_pending;
    uint64_t m_queued = 0;   // the newest version handed over
    uint64_t m_written = 0;  // every version up to this one is written
    bool m_quit = false;
    std::thread m_thread;    // started with the first save
};

}  // namespace core
