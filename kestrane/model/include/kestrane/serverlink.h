// The one thread that carries the GUI thread's exchanges with one display
// server. The GUI thread posts what is to go out and goes on at once; the
// link sends it in the order posted, each exchange waiting for its server
// as long as the client session lets it. A server that answers late, half
// or not at all holds its own link and nothing else: what is posted for it
// meanwhile waits here (and in its session's held requests), in order, and
// goes out once it answers.
#pragma once

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CKestraneStageServer;

class ServerLink {
public:
    // A job gets the server's session as it is when the job runs: null when
    // there is none any more (dropped meanwhile), and the job then sends
    // nothing.
    using Job = std::function<void(CKestraneStageServer* session)>;
    // Looks the server's session up; called on the link's thread.
    using SessionOf = std::function<CKestraneStageServer*(const QString& ip)>;

    ServerLink(const QString& ip, SessionOf sessionOf);
    // Drops what is queued and waits for the running job.
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    const QString& ip() const { return m_ip; }
    // Runs after every job posted before it; the thread starts with the first.
    void post(Job job);
    // Nothing queued and nothing running.
    bool idle() const;
    // Jobs queued or running.
    size_t pending() const;
    // Until idle, at most `ms`; whether it is.
    bool waitIdle(int ms) const;
    // Forgets what is queued; the running job ends as its session lets it.
    void dropQueued();
    // Ends the thread once the running job is done, waiting at most `ms`;
    // false (the thread let go of, to end by itself) when it is not done by
    // then. Nothing more runs afterwards.
    bool stop(int ms);

private:
    void run();

    const QString m_ip;
    const SessionOf m_sessionOf;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_running = false;  // a job is running
    bool m_stopping = false;
    std::thread m_thread;
};
