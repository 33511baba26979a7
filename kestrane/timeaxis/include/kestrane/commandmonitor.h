// Hand-over of the command strings that arrive on the console's command
// port. The library calls onNetworkCommand on its client threads, several at
// once; it only queues the raw chunk. The time axis's poll on the GUI thread
// takes the chunks, decodes and matches them against the play controls, so
// that no record is ever read off the GUI thread. A chunk that arrives wakes
// that poll at once, ahead of the GUI thread's other queued work: a cue must
// not wait for a timer, nor behind the preview frames of a large show.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <cstddef>
#include <functional>

namespace kestrane::monitor {

// The console's command port.
constexpr int kCommandPort = 30101;
// Chunks kept until the next poll; a flood drops the oldest ones.
constexpr std::size_t kQueueCap = 256;

// The library's callback: queues a copy of the chunk.
void onNetworkCommand(const char* data, int length, void* user);
// Every queued chunk, oldest first; the queue is left empty.
QList<QByteArray> takeChunks();
std::size_t queuedChunks();

// A child of `parent` that runs `onChunks` on the GUI thread as soon as a
// chunk is queued (one wake for a burst of them). One is heard at a time:
// the latest made; it stops hearing when it goes.
QObject* makeWaker(QObject* parent, std::function<void()> onChunks);

}  // namespace kestrane::monitor
