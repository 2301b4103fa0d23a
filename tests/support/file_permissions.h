#pragma once
// Tests run as root in CI, and root reads every folder whatever its mode. While an
// `ObeyFilePermissions` lives, the calling thread (and every thread it starts) has lost the two
// capabilities that let it read and enter folders regardless of their mode, so a folder of
// mode 000 is unreadable to it as it is to any user. Its destructor gives them back.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quelvane::testing {

class ObeyFilePermissions {
 public:
  ObeyFilePermissions() {
    m_ok = ::syscall(SYS_capget, &m_header, m_saved) == 0;
    if (!m_ok) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_ok = ::syscall(SYS_capset, &m_header, reduced) == 0;
  }
  ~ObeyFilePermissions() {
    if (m_ok) (void)::syscall(SYS_capset, &m_header, m_saved);
  }
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;
  bool ok() const { return m_ok; }

 private:
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct m_saved[2] = {};
  bool m_ok = false;
};

}  // namespace quelvane::testing
