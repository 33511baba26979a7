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

void BackgroundSave::Save(const std::string& path, std::string data, std::string what) {
    {
        std::lock_guard lock(m_lock);
        m_pending[path] = Pending{std::move(data), std::move(what)};
        ++m_queued;
        if (!m_thread.joinable()) m_thread = std::thread(&BackgroundSave::Run, this);
    }
    m_work.notify_all();
}

void BackgroundSave::Flush() {
    std::unique_lock lock(m_lock);
    const uint64_t queued = m_queued;
    m_done.wait(lock, [&] { return m_written >= queued; });
}

void BackgroundSave::Run() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_work.wait(lock, [&] { return m_quit || !m_pending.empty(); });
        if (m_pending.empty()) return;
        // Everything handed over up to now is in what is taken: its writes
        // end every save up to `upTo`.
        std::map<std::string, Pending> batch;
        batch.swap(m_pending);
        const uint64_t upTo = m_queued;
        lock.unlock();
        for (const auto& [path, pending] : batch) {
            if (m_writer(path, pending.data)) continue;
            LOGTEXT::LogError("save %s %s failed: %s", pending.what.c_str(), path.c_str(), std::strerror(errno));
        }
        lock.lock();
        m_written = upTo;
        m_done.notify_all();
    }
}

}  // namespace core
