#pragma once
// Where the tool writes the list: standard output, or the file of -o. A regular file or a new
// name is written like an export (a temporary file beside it, flushed, then renamed over it), so
// a failed or interrupted write leaves the old file as it was; a device, FIFO or terminal
// (-o /dev/null, -o /dev/stdout) is written directly.
#include <functional>
#include <ostream>
#include <stop_token>
#include <string>

#include "platform/failure.h"

namespace quelvane {

// Runs `write` on a stream to the destination (output empty: standard output) and reports how
// that went: the system's error of the first failed write, Cancelled after a stop request.
Failure WriteListFile(const std::string& output, const std::function<void(std::ostream&)>& write,
                      std::stop_token stop = {});

}  // namespace quelvane
