// Makes the benchmark trees of the duplicate pass, the same bytes on every run.
//   dupes_tree_gen small DIR   100,000 files of 0-64 KiB in 2,000 folders; 20 % are copies
//                              of 2,000 originals (10 copies each)
//   dupes_tree_gen big DIR     60 files of 1-24 MiB and one copy of each in another folder
//   dupes_tree_gen photos DIR  1,500 files of 0.5-4 MiB (.jpg) in 30 folders; a third of them
//                              are copies of originals elsewhere in the tree (about 3.3 GiB)
//   dupes_tree_gen million DIR 1,000,000 files of 1 B - 6 KiB in about 3,300 folders of 100-500
//                              files (two levels), their sizes drawn from 320 values (most up to
//                              4 KiB, a tenth a little over it), so nearly every file shares its
//                              size; a fifth are copies of other files, and one in 25 is a copy
//                              with its last bytes changed (about 2.2 GiB)
// A tree that is already complete (the marker DIR.complete beside it exists) is left alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
const char* const kExtensions[] = {"mp4", "jpg", "txt", "doc", "mp3"};

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The content of file number `seed`: its length and its bytes follow from the seed alone.
void Fill(std::vector<char>& bytes, uint64_t length, uint64_t seed) {
  bytes.resize(length);
  uint64_t state = Mix(seed);
  for (uint64_t at = 0; at < length; at += 8) {
    state = Mix(state);
    std::memcpy(bytes.data() + at, &state, std::min<uint64_t>(8, length - at));
  }
}

bool WriteFile(const std::string& path, const std::vector<char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

bool MakeDir(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string Padded(uint64_t n, int width) {
  std::string s = std::to_string(n);
  return std::string(s.size() < static_cast<size_t>(width) ? width - s.size() : 0, '0') + s;
}

bool MakeSmall(const std::string& root) {
  constexpr uint64_t kFiles = 100000, kFolders = 2000, kPerFolder = kFiles / kFolders;
  std::vector<char> bytes;
  uint64_t copies = 0;
  for (uint64_t i = 0; i < kFiles; ++i) {
    const uint64_t folder = i / kPerFolder;
    const std::string dir = root + "/d" + Padded(folder / 50, 2) + "/f" + Padded(folder, 4);
    if (i % kPerFolder == 0 && (!MakeDir(root + "/d" + Padded(folder / 50, 2)) || !MakeDir(dir))) {
      return false;
    }
    // One file in five is a copy, spread over the extensions; originals are the second file of
    // each folder, which is never a copy.
    const bool copy = (i / 5) % 5 == i % 5;
    uint64_t seed = i;
    if (copy) seed = 1 + 50 * ((copies++ * 7) % kFolders);  // each original gets ten copies
    Fill(bytes, Mix(seed ^ 0x5157) % (64 * kKiB + 1), seed);
    const std::string path = dir + "/file" + Padded(i, 6) + "." + kExtensions[i % 5];
    if (!WriteFile(path, bytes)) return false;
  }
  return true;
}

bool MakeBig(const std::string& root) {
  if (!MakeDir(root + "/originals") || !MakeDir(root + "/copies")) return false;
  std::vector<char> bytes;
  for (uint64_t i = 0; i < 60; ++i) {
    Fill(bytes, 1 * kMiB + Mix(i ^ 0xB16) % (23 * kMiB + 1), 1000000 + i);
    const std::string name = "/movie" + Padded(i, 2) + ".mp4";
    if (!WriteFile(root + "/originals" + name, bytes)) return false;
    if (!WriteFile(root + "/copies" + name, bytes)) return false;
  }
  return true;
}

bool MakePhotos(const std::string& root) {
  constexpr uint64_t kFiles = 1500, kFolders = 30, kPerFolder = kFiles / kFolders;
  std::vector<char> bytes;
  for (uint64_t i = 0; i < kFiles; ++i) {
    const std::string dir = root + "/album" + Padded(i / kPerFolder, 2);
    if (i % kPerFolder == 0 && !MakeDir(dir)) return false;
    // Every third file is a copy of an original picked anywhere in the tree (an original being
    // a file whose number is not 2 mod 3), so some originals get two or more copies.
    uint64_t original = i;
    if (i % 3 == 2) {
      original = Mix(i ^ 0xC0B) % kFiles;
      if (original % 3 == 2) --original;
    }
    const uint64_t seed = 2000000 + original;
    Fill(bytes, 512 * kKiB + Mix(seed ^ 0x1460) % (3 * kMiB + 512 * kKiB + 1), seed);
    if (!WriteFile(dir + "/IMG_" + Padded(i, 4) + ".jpg", bytes)) return false;
  }
  return true;
}

// The million-file tree. Every file's bytes follow from a seed (its own number, or for a copy
// its original's), its size from the seed too, so a copy has its original's size.
namespace million {

constexpr uint64_t kFiles = 1000000;
constexpr uint64_t kSizes = 320;         // distinct byte counts
constexpr uint64_t kOverPrefix = 32;     // of them, the last ones: a little over 4 KiB
constexpr uint64_t kFoldersPerTop = 64;  // second-level folders in each first-level one

// One file in five is a copy (the same pattern as "small", so copies fall on every extension);
// one in 25 is a near copy: an original's bytes with its last 8 changed.
bool IsCopy(uint64_t i) {
  return (i / 5) % 5 == i % 5;
}
bool IsNearCopy(uint64_t i) {
  return i % 25 == 3;
}

uint64_t SizeOf(uint64_t seed) {
  const uint64_t k = Mix(seed ^ 0x5123) % kSizes;
  // The size values themselves are fixed by k alone: each is shared by about 3,000 files.
  if (k >= kSizes - kOverPrefix) return 4 * kKiB + 1 + Mix(k ^ 0x0E7D) % (2 * kKiB);
  return 1 + Mix(k ^ 0x512E) % (4 * kKiB);
}

// The original a copy or near copy takes its bytes from: a file that is neither.
uint64_t OriginalFor(uint64_t i) {
  uint64_t j = Mix(i ^ 0xC0B1) % kFiles;
  while (IsCopy(j) || IsNearCopy(j))
    j = (j + 1) % kFiles;
  return j;
}

bool WriteAt(int dir, const char* name, const char* bytes, size_t length) {
  const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace million

bool MakeMillion(const std::string& root) {
  using namespace million;
  std::vector<char> bytes;
  bytes.reserve(8 * kKiB);
  char name[32];
  int dir = -1;
  uint64_t left_in_folder = 0;
  uint64_t folder = 0;
  for (uint64_t i = 0; i < kFiles; ++i) {
    if (left_in_folder == 0) {
      // The next folder, with 100-500 files; files are made one folder at a time, each named
      // relative to its open folder.
      if (dir >= 0) ::close(dir);
      const std::string top = root + "/d" + Padded(folder / kFoldersPerTop, 2);
      const std::string path = top + "/f" + Padded(folder, 4);
      if ((folder % kFoldersPerTop == 0 && !MakeDir(top)) || !MakeDir(path)) return false;
      dir = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return false;
      left_in_folder = 100 + Mix(folder ^ 0xF01D) % 401;
      ++folder;
    }
    --left_in_folder;
    const bool near = IsNearCopy(i);
    const uint64_t seed = IsCopy(i) || near ? OriginalFor(i) : i;
    Fill(bytes, SizeOf(seed), seed);
    if (near) {
      // Differs from its original only in its last bytes: the first bytes cannot tell them
      // apart, only a read to the end can.
      const uint64_t tail = Mix(i ^ 0x7A11);
      const size_t n = std::min<size_t>(sizeof tail, bytes.size());
      for (size_t k = 0; k < n; ++k)
        bytes[bytes.size() - n + k] ^= static_cast<char>((tail >> (8 * k)) | 1);
    }
    std::snprintf(name, sizeof name, "file%07llu.%s", static_cast<unsigned long long>(i),
                  kExtensions[i % 5]);
    if (!WriteAt(dir, name, bytes.data(), bytes.size())) return false;
  }
  if (dir >= 0) ::close(dir);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 3 ? argv[1] : "";
  if (kind != "small" && kind != "big" && kind != "photos" && kind != "million") {
    std::fprintf(stderr, "usage: dupes_tree_gen small|big|photos|million DIR\n");
    return 2;
  }
  const std::string root = argv[2];
  const std::string marker = root + ".complete";
  if (::access(marker.c_str(), F_OK) == 0) return 0;
  if (!MakeDir(root)) {
    std::perror(root.c_str());
    return 1;
  }
  const bool ok = kind == "small"     ? MakeSmall(root)
                  : kind == "big"     ? MakeBig(root)
                  : kind == "million" ? MakeMillion(root)
                                      : MakePhotos(root);
  if (!ok || !WriteFile(marker, {})) {
    std::perror("writing the tree");
    return 1;
  }
  return 0;
}
