// What the log takes at most: a field from outside, a line and a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace LOGTEXT {

// A text from outside (a command's body, a name from the wire) as one field
// of a log line: at most `limit` bytes of it, cut at a UTF-8 character
// boundary, followed by a mark that says it was cut and how long it was.
constexpr size_t kLogFieldBytes = 512;
std::string Field(std::string_view text, size_t limit = kLogFieldBytes);

// One line: a longer message is cut and marked as a field is.
constexpr size_t kMaxLogLineBytes = 64 * 1024;
// One file (a day's file by default): a file about to pass it drops its
// oldest lines first, down to half of it, and starts with a line that says
// how much of the day went.
constexpr int64_t kMaxLogFileBytes = int64_t{64} << 20;

}  // namespace LOGTEXT
