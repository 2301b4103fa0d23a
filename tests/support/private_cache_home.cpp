// Linked into every test program: before main, XDG_CACHE_HOME and XDG_CONFIG_HOME point at
// fresh folders of this process, so no test reads or writes the user's digest cache or kept
// choices, and no two test processes share them. The programs a test starts inherit them.
// Removed when the process that made them ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateCacheHome {
 public:
  PrivateCacheHome() {
    std::string pattern = "/tmp/quelvane-test-cache-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    m_path = pattern;
    ::setenv("XDG_CACHE_HOME", m_path.c_str(), 1);
    const std::string config = m_path + "/config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  ~PrivateCacheHome() {
    // A forked child that ends normally must not take the folder from its parent.
    if (m_path.empty() || ::getpid() != m_owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }

 private:
  std::string m_path;
  pid_t m_owner = ::getpid();
};

const PrivateCacheHome g_private_cache_home;

}  // namespace
