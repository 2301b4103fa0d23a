#pragma once
// A home of its own for a test of the trash and its undo record.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace quelvane::testing {

// Points HOME, XDG_DATA_HOME and XDG_STATE_HOME at fresh folders for one test, and puts them
// back afterwards. trash-cli, started from the test, reads the same variables.
class TrashHome {
 public:
  TrashHome() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "LC_ALL"}) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(name,
                           value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    m_root = std::filesystem::canonical(m_dir.path()).string();
    std::filesystem::create_directories(m_root + "/home");
    ::setenv("HOME", (m_root + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);  // trash-cli reads and prints names as UTF-8
  }
  ~TrashHome() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  TrashHome(const TrashHome&) = delete;
  TrashHome& operator=(const TrashHome&) = delete;

  // The real path of the test's folder, and paths below it.
  const std::string& Root() const { return m_root; }
  std::string operator/(const std::string& name) const { return m_root + "/" + name; }
  std::string Trash() const { return m_root + "/data/Trash"; }

 private:
  TempDir m_dir;
  std::string m_root;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace quelvane::testing
