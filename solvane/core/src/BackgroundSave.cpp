#include "core/BackgroundSave.h"

#include <utility>

namespace core {

BackgroundSave::BackgroundSave(Writer writer) : m_writer(std::move(writer)) {}

BackgroundSave::~BackgroundSave() {
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_work.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

uint64_t BackgroundSave::Save(const std::string& path, std::string data) {
    uint64_t version = 0;
    {
        std::lock_guard lock(m_lock);
        m_pending[path] = std::move(data);
        version = ++m_queued;
        if (!m_thread.joinable()) m_thread = std::thread(&BackgroundSave::Run, this);
    }
    m_work.notify_all();
    return version;
}

void BackgroundSave::WaitSaved(uint64_t version) {
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [&] { return m_written >= version; });
}

void BackgroundSave::Flush() {
    uint64_t version = 0;
    {
        std::lock_guard lock(m_lock);
        version = m_queued;
    }
    WaitSaved(version);
}

void BackgroundSave::Run() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_work.wait(lock, [&] { return m_quit || !m_pending.empty(); });
        if (m_pending.empty()) return;
        // Everything queued up to now is in what is taken: its writes end
        // every version up to `upTo`.
        std::map<std::string, std::string> batch;
        batch.swap(m_pending);
        const uint64_t upTo = m_queued;
        lock.unlock();
        for (const auto& [path, data] : batch) m_writer(path, data);
        lock.lock();
        m_written = upTo;
        m_done.notify_all();
    }
}

}  // namespace core
