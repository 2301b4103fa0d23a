#include "cli/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <streambuf>
#include <vector>

#include "cli/cli_signals.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace quelvane {
namespace {

// A stream buffer that hands full buffers to a sink and remembers the first failure, after
// which the stream goes bad and nothing more is written. A stop request counts as a failure.
class SinkBuffer : public std::streambuf {
 public:
  using Sink = std::function<Failure(const char* data, size_t size)>;
  SinkBuffer(Sink sink, std::stop_token stop) : m_sink(std::move(sink)), m_stop(std::move(stop)) {
    m_buffer.resize(1 << 16);
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  }
  const Failure& Result() const { return m_failure; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }
  // A write as large as the buffer goes to the sink as it is, after what the buffer holds,
  // instead of being copied through the buffer a piece at a time.
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (size < static_cast<std::streamsize>(m_buffer.size())) {
      return std::streambuf::xsputn(data, size);
    }
    if (!Drain()) return 0;
    m_failure = m_sink(data, static_cast<size_t>(size));
    return m_failure.ok() ? size : 0;
  }

 private:
  bool Drain() {
    if (!m_failure.ok()) return false;
    if (m_stop.stop_requested()) {
      m_failure = Failure::Of(FailureReason::Cancelled);
      return false;
    }
    const size_t size = static_cast<size_t>(pptr() - pbase());
    if (size > 0) m_failure = m_sink(pbase(), size);
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return m_failure.ok();
  }

  Sink m_sink;
  std::stop_token m_stop;
  std::vector<char> m_buffer;
  Failure m_failure;
};

Failure WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure::System(errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Failure::Ok();
}

Failure Run(const SinkBuffer::Sink& sink, const std::function<void(std::ostream&)>& write,
            const std::stop_token& stop) {
  SinkBuffer buffer(sink, stop);
  std::ostream out(&buffer);
  write(out);
  out.flush();
  if (!buffer.Result().ok()) return buffer.Result();
  return out ? Failure::Ok() : Failure::System(EIO);
}

}  // namespace

Failure WriteListFile(const std::string& output, const std::function<void(std::ostream&)>& write,
                      std::stop_token stop) {
  if (output.empty()) {
    // Nothing of a pipe or terminal is left half-written under a name, and a reader that stops
    // reading would block a write forever: a signal ends the tool here, as it always did.
    SignalsEndProcess direct;
    return Run([](const char* data, size_t size) { return WriteAll(STDOUT_FILENO, data, size); },
               write, stop);
  }
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device, FIFO or terminal has no folder to put a temporary file in: written as it is,
    // and (as for standard output) a signal may end the tool while it waits on it.
    SignalsEndProcess direct;
    UniqueFd fd(::open(output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsOpen()) return Failure::System(errno, output);
    Failure f = Run([&fd](const char* data, size_t size) { return WriteAll(fd.Get(), data, size); },
                    write, stop);
    if (f.ok()) {
      if (int e = fd.Close()) f = Failure::System(e);
    }
    return f.About(output);
  }
  AtomicFile file;
  if (Failure f = file.Open(output); !f.ok()) return f;
  Failure f =
      Run([&file](const char* data, size_t size) { return file.Write(data, size); }, write, stop);
  if (!f.ok()) {
    file.Abandon();
    return f.About(output);
  }
  return file.Commit().About(output);
}

}  // namespace quelvane
