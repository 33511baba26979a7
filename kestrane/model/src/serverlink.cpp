/*
 * Runs posted jobs one at a time on a worker thread, started by the first post, and gives each job
 * the session that m_sessionOf returns for the link's ip. One mutex guards the queue and the
 * running flag, and one condition variable wakes the worker and any waiters in waitIdle and stop.
 * A job posted with a supersedes key replaces a queued job with the same key and keeps that job's
 * older posting time. stop clears the queue and joins the thread, or detaches it if the running
 * job outlasts the wait.
 */
#include "kestrane/serverlink.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <utility>

ServerLink::ServerLink(const QString& ip, SessionOf sessionOf) : m_ip(ip), m_sessionOf(std::move(sessionOf)) {}

ServerLink::~ServerLink() { stop(-1); }

void ServerLink::post(Job job, const QString& supersedes) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    Clock::time_point posted = Clock::now();
    if (!supersedes.isEmpty()) {
        // The search runs from the newest entry and stops at the first job without a key, so only
        // trailing keyed jobs can be replaced, and at most one of them.
        for (auto it = m_jobs.rbegin(); it != m_jobs.rend() && !it->supersedes.isEmpty(); ++it) {
            if (it->supersedes != supersedes) continue;
            // The wall has been behind since the older one was asked for.
            posted = it->posted;
            // std::next(it).base() is the forward iterator to the element that it points at.
            m_jobs.erase(std::next(it).base());
            ++m_merged;
            break;
        }
    }
    m_jobs.push_back({std::move(job), supersedes, posted});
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

qint64 ServerLink::lagMs() const {
    std::lock_guard lock(m_mutex);
    if (m_jobs.empty() && !m_running) return 0;
    // A merged job is appended with its older time, so the queue is not ordered by posting time
    // and every entry must be checked.
    Clock::time_point oldest = m_running ? m_runningPosted : m_jobs.front().posted;
    for (const Entry& e : m_jobs) oldest = std::min(oldest, e.posted);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - oldest).count();
}

size_t ServerLink::merged() const {
    std::lock_guard lock(m_mutex);
    return m_merged;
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
    // A negative ms sets done without waiting, and join then waits as long as the running job
    // takes.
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
        Job job = std::move(m_jobs.front().job);
        m_runningPosted = m_jobs.front().posted;
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();
        // The job runs unlocked, so posting and the queries do not wait for it.
        job(m_sessionOf(m_ip));
        // The job's captures go before the link counts as idle.
        job = nullptr;
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}
