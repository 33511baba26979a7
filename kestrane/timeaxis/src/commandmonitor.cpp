#include "kestrane/commandmonitor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>

#include <deque>

namespace kestrane::monitor {
namespace {

struct ChunkQueue {
    QMutex mutex;
    std::deque<QByteArray> chunks;
    QObject* waker = nullptr;  // under the mutex
};

QEvent::Type wakeType() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// Process-wide and never destroyed: a library thread may still be in the
// callback while the program ends.
ChunkQueue& queue() {
    static auto* q = new ChunkQueue;
    return *q;
}

class Waker : public QObject {
public:
    Waker(QObject* parent, std::function<void()> onChunks) : QObject(parent), m_onChunks(std::move(onChunks)) {}
    ~Waker() override;

protected:
    bool event(QEvent* e) override {
        if (e->type() != wakeType())
            return QObject::event(e);
        m_onChunks();
        return true;
    }

private:
    std::function<void()> m_onChunks;
};

}  // namespace

void onNetworkCommand(const char* data, int length, void*) {
    if (!data || length <= 0)
        return;
    QByteArray chunk(data, length);
    ChunkQueue& q = queue();
    QMutexLocker lock(&q.mutex);
    while (q.chunks.size() >= kQueueCap)
        q.chunks.pop_front();
    // A queue that held chunks already has a wake on its way: the taker
    // empties it whole.
    const bool first = q.chunks.empty();
    q.chunks.push_back(std::move(chunk));
    // High priority: taken before the frames and repaints queued meanwhile.
    if (first && q.waker)
        QCoreApplication::postEvent(q.waker, new QEvent(wakeType()), Qt::HighEventPriority);
}

namespace {
Waker::~Waker() {
    ChunkQueue& q = queue();
    QMutexLocker lock(&q.mutex);
    if (q.waker == this)
        q.waker = nullptr;
}
}  // namespace

QObject* makeWaker(QObject* parent, std::function<void()> onChunks) {
    auto* waker = new Waker(parent, std::move(onChunks));
    ChunkQueue& q = queue();
    QMutexLocker lock(&q.mutex);
    q.waker = waker;
    // Chunks queued before it came would otherwise wait for the next one.
    if (!q.chunks.empty())
        QCoreApplication::postEvent(waker, new QEvent(wakeType()), Qt::HighEventPriority);
    return waker;
}

QList<QByteArray> takeChunks() {
    std::deque<QByteArray> taken;
    {
        ChunkQueue& q = queue();
        QMutexLocker lock(&q.mutex);
        taken.swap(q.chunks);
    }
    QList<QByteArray> out;
    out.reserve(int(taken.size()));
    for (QByteArray& c : taken)
        out << std::move(c);
    return out;
}

std::size_t queuedChunks() {
    ChunkQueue& q = queue();
    QMutexLocker lock(&q.mutex);
    return q.chunks.size();
}

}  // namespace kestrane::monitor
