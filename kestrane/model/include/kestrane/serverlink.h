// The one thread that carries the GUI thread's exchanges with one display
// server. The GUI thread posts what is to go out and goes on at once; the
// link sends it in the order posted, each exchange waiting for its server
// as long as the client session lets it. A server that answers late, half
// or not at all holds its own link and nothing else: what is posted for it
// meanwhile waits here (and in its session's held requests), in order, and
// goes out once it answers.
//
// A send that only sets what a newer send of the same kind to the same
// object sets again (a whole warp grid of one channel while the operator
// drags) names that kind and object: while it waits its turn, a newer one
// takes its place, so that a slow server is not given every step of a drag
// in turn. It is never moved past a send of another kind: only sends that
// name a kind and object of their own may lie between the two.
#pragma once

#include <QString>

#include <chrono>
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
    // A job that names what it supersedes (a kind and object, e.g. the grid
    // of one channel) takes the place of a queued one of the same name, when
    // only such named jobs lie between them.
    void post(Job job, const QString& supersedes = QString());
    // Nothing queued and nothing running.
    bool idle() const;
    // Jobs queued or running.
    size_t pending() const;
    // Until idle, at most `ms`; whether it is.
    bool waitIdle(int ms) const;
    // How long (ms) the oldest change not yet sent, or in its exchange, has
    // waited: for a job that took a queued one's place, since that one was
    // posted. 0 when idle.
    qint64 lagMs() const;
    // Jobs that took a queued job's place, since the link was made.
    size_t merged() const;
    // Forgets what is queued; the running job ends as its session lets it.
    void dropQueued();
    // Ends the thread once the running job is done, waiting at most `ms`;
    // false (the thread let go of, to end by itself) when it is not done by
    // then. Nothing more runs afterwards.
    bool stop(int ms);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Job job;
        QString supersedes;
        Clock::time_point posted;
    };
    void run();

    const QString m_ip;
    const SessionOf m_sessionOf;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Entry> m_jobs;
    bool m_running = false;  // a job is running
    Clock::time_point m_runningPosted;
    size_t m_merged = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
