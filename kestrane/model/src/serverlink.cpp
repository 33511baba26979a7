#include "kestrane/serverlink.h"

#include <QDebug>

#include <chrono>
#include <memory>
#include <utility>

ServerLink::ServerLink(const QString& ip, SessionOf sessionOf) : m_ip(ip), m_sessionOf(std::move(sessionOf)) {}

ServerLink::~ServerLink() { stop(-1); }

void ServerLink::post(Job job) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_jobs.push_back(std::move(job));
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    m_changed.notify_all();
}

bool ServerLink::idle() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.empty() && !m_running;
}

size_t ServerLink::pending() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.size() + (m_running ? 1 : 0);
}

bool ServerLink::waitIdle(int ms) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_jobs.empty() && !m_running; });
}

void ServerLink::dropQueued() {
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
    m_changed.notify_all();
}

bool ServerLink::stop(int ms) {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_jobs.clear();
    m_changed.notify_all();
    if (!m_thread.joinable()) return true;
    const bool done = ms < 0 || m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
    lock.unlock();
    if (!done) {
        // Its exchange ends within the session's receive budget; the thread
        // then finds the link stopping and ends. It must not be waited for
        // here, nor destroyed running.
        qWarning().noquote() << "the link to" << m_ip << "did not end in time; left to end by itself";
        m_thread.detach();
        return false;
    }
    m_thread.join();
    return true;
}

void ServerLink::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping) return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();
        job(m_sessionOf(m_ip));
        // The job's captures go before the link counts as idle.
        job = nullptr;
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}
