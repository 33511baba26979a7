// The picture reader of platform/picture.h for programs that draw with Qt:
// the same checks (format by content, header size, bounds, deadline), the
// picture handed back as a QImage. Callers link Qt5::Gui themselves.
#pragma once

#include <QImage>
#include <QSize>

#include <chrono>
#include <string>

#include "platform/picture.h"

namespace platform {

// Decodes bytes on the calling thread. With a valid box the picture comes
// no larger than the box, aspect kept (a JPEG decodes scaled, so a large
// photo never takes its full size in memory). Null when refused.
QImage DecodePictureImage(const uint8_t* data, size_t size, QSize box = QSize());
// The same on the decoder thread, null as well when the deadline passes.
QImage DecodePictureImageWithin(const uint8_t* data, size_t size, QSize box = QSize(),
                                std::chrono::milliseconds deadline = kPictureDeadline);
// Reads the file (ReadPictureBytes) and decodes it within the deadline.
QImage ReadPictureImage(const std::string& path, QSize box = QSize(), bool followLinks = true,
                        std::chrono::milliseconds deadline = kPictureDeadline);

}  // namespace platform
