#pragma once
// Small helpers the tests share: a temporary folder, whole-file reads and writes, seeded bytes
// and the system's md5sum as an independent reference.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quelvane::testing {

// A fresh folder under base, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/quelvane-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !m_path.empty(); }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Writes bytes to path, making the folders above it.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when the name exists, links included.
inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Bytes that differ from file to file and from place to place.
inline std::string Content(uint64_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The digest as the system's md5sum prints it.
inline std::string Md5sumOf(const std::string& path) {
  const std::string command = "md5sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[64] = {};
  const size_t n = fread(line, 1, 32, pipe);
  pclose(pipe);
  return std::string(line, n);
}

// Builds root/d/d/.../d longer than min_length bytes, one component at a time (no single call
// takes a path that long), and writes the files into the deepest folder. Returns its path, or
// an empty text when a step failed.
inline std::string DeepFolder(const std::string& root, size_t min_length,
                              const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string component(200, 'd');
  std::string path = root;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  while (fd >= 0 && path.size() < min_length) {
    ::mkdirat(fd, component.c_str(), 0755);
    const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += "/" + component;
  }
  if (fd < 0) return "";
  bool ok = true;
  for (const auto& [name, bytes] : files) {
    const int f = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok = ok && f >= 0 &&
         ::write(f, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (f >= 0) ::close(f);
  }
  ::close(fd);
  return ok ? path : "";
}

// Sets a file's modification time (its access time stays), to the nanosecond.
inline bool SetModified(const std::string& path, int64_t seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Every regular file under root, as paths relative to it; symbolic links are not followed.
inline std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.symlink_status().type() == std::filesystem::file_type::regular) {
      files.insert(std::filesystem::relative(entry.path(), root).string());
    }
  }
  return files;
}

// A command line's words, for a failure's message.
inline std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words)
    text += word + " ";
  return text;
}

}  // namespace quelvane::testing
