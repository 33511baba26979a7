/*
 * Runs file writes and other jobs on one worker thread, which is started on first use. A job
 * queued for a key replaces any job for that key that the worker has not yet taken. Queue stores
 * the work in m_pending and counts it in m_queued under m_lock. Loop takes the whole map at once,
 * lists its keys in m_writing while it runs them unlocked, then sets m_written to the count it
 * took and wakes Flush. The destructor sets m_quit and joins the thread once the worker has
 * drained what is pending.
 */
#include "core/BackgroundSave.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fileio.h"
#include "util/Util.h"

namespace core {

BackgroundSave::BackgroundSave(Writer writer) : m_writer(std::move(writer)) {
    if (!m_writer)
        m_writer = [](const std::string& path, const std::string& data) {
            return platform::SaveFileAtomically(path, data);
        };
}

BackgroundSave::~BackgroundSave() {
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_work.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void BackgroundSave::Save(const std::string& path, std::string data, std::string what, Then then) {
    Queue(path, Work{[this, path, data = std::move(data)] { return m_writer(path, data); }, std::move(what),
                     std::move(then)});
}

void BackgroundSave::Run(const std::string& key, Job job, std::string what, Then then) {
    Queue(key, Work{std::move(job), std::move(what), std::move(then)});
}

void BackgroundSave::Queue(const std::string& key, Work work) {
    {
        std::lock_guard lock(m_lock);
        // A replaced job and its callback are dropped, but both still count in m_queued, so Flush
        // treats them as done once the batch is written.
        m_pending[key] = std::move(work);
        ++m_queued;
        if (!m_thread.joinable()) m_thread = std::thread(&BackgroundSave::Loop, this);
    }
    m_work.notify_all();
}

void BackgroundSave::Flush() {
    std::unique_lock lock(m_lock);
    // Only work queued before the call is waited for: with m_queued at 5, Flush returns once a
    // batch taken at a count of 5 or more has finished.
    const uint64_t queued = m_queued;
    m_done.wait(lock, [&] { return m_written >= queued; });
}

bool BackgroundSave::Pending(const std::string& key) {
    std::lock_guard lock(m_lock);
    return m_pending.count(key) != 0 || m_writing.count(key) != 0;
}

void BackgroundSave::Loop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_work.wait(lock, [&] { return m_quit || !m_pending.empty(); });
        if (m_pending.empty()) return;
        // Everything handed over up to now is in what is taken: its writes
        // end every save up to `upTo`.
        std::map<std::string, Work> batch;
        batch.swap(m_pending);
        const uint64_t upTo = m_queued;
        for (const auto& entry : batch) m_writing.insert(entry.first);
        lock.unlock();
        for (auto& [key, work] : batch) {
            const bool written = work.job();
            if (!written)
                LOGTEXT::LogError("save %s %s failed: %s", work.what.c_str(), key.c_str(), std::strerror(errno));
            {
                // Told once the file is what was handed over: a reader it
                // wakes finds nothing pending for it.
                std::lock_guard done(m_lock);
                m_writing.erase(key);
            }
            // Callbacks run on the worker thread without the lock held, so they may queue more
            // work.
            if (work.then) work.then(written);
        }
        lock.lock();
        m_written = upTo;
        m_done.notify_all();
    }
}

}  // namespace core
