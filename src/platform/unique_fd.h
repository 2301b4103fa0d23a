#pragma once
// The one owner of a file descriptor in the core: closes it when it goes, hands it on when
// moved. Close() reports the close error, which on some file systems is the first sign that
// written data did not reach the disk.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quelvane {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.m_fd, -1));
    return *this;
  }

  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }
  // Closes what it holds (a close error there is of no interest) and takes fd.
  void Reset(int fd = -1) {
    if (m_fd >= 0) (void)::close(m_fd);
    m_fd = fd;
  }
  int Release() { return std::exchange(m_fd, -1); }
  // Closes now; 0 or the errno of the close.
  int Close() {
    const int fd = std::exchange(m_fd, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int m_fd = -1;
};

}  // namespace quelvane
