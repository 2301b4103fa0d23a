#pragma once
// The files a find listed, as data: each file's path, name and facts, kept together in batches
// that never change once made. A result list's rows point into its batches, and a worker reads
// the same batches while the list stays with its owner: sharing them is safe because nobody
// writes to a batch after it was sealed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_facts.h"

namespace quelvane {

// One listed file. Its bytes live in the batch that holds it: the path as its folder (kept once
// for all the files of a folder the batch holds) and its last part, and the name, which is that
// last part unless the file was given a name of its own.
struct FoundFile {
  // The folder's bytes, up to and with the last slash of the path ("" when it has none); the
  // four bytes before them hold their length, and the eight before those the device of the
  // files that name it (a file on another device than its neighbours gets a record of its own).
  const char* folder_bytes = nullptr;
  // The facts, kept in 52 bytes besides the device: a list holds a million of these.
  uint64_t bytes = 0;
  uint64_t inode = 0;
  int64_t modified_seconds = 0;
  int64_t changed_seconds = 0;
  int64_t born_seconds = 0;
  uint32_t modified_nanoseconds = 0;
  uint32_t changed_nanoseconds = 0;
  uint32_t born_nanoseconds = 0;  // kHasBirthTime: the birth time is known
  // The path after its last slash: its bytes begin leaf_offset bytes after the folder's.
  uint32_t leaf_offset = 0;
  uint32_t leaf_length = 0;
  // The name's length; kNameApart: the name is not the leaf, and its bytes follow the leaf's.
  uint32_t name_info = 0;
  static constexpr uint32_t kNameApart = 1u << 31;
  static constexpr uint32_t kHasBirthTime = 1u << 31;

  void SetFacts(const FileFacts& facts);
  FileFacts Facts() const;
  uint64_t Bytes() const { return bytes; }
  uint64_t Device() const;
  std::string_view Folder() const;
  std::string_view Leaf() const { return {folder_bytes + leaf_offset, leaf_length}; }
  std::string_view Name() const {
    if (!(name_info & kNameApart)) return Leaf();
    return {folder_bytes + leaf_offset + leaf_length, name_info & ~kNameApart};
  }
  size_t PathLength() const { return Folder().size() + leaf_length; }
  void AppendPath(std::string& out) const;
  std::string Path() const;
};
static_assert(sizeof(FoundFile) == 72);

// How two files' paths compare, byte by byte as unsigned values, as the whole paths would:
// negative, zero or positive.
int ComparePaths(const FoundFile& a, const FoundFile& b);
inline bool PathLess(const FoundFile& a, const FoundFile& b) { return ComparePaths(a, b) < 0; }
inline bool SamePath(const FoundFile& a, const FoundFile& b) {
  return a.PathLength() == b.PathLength() && ComparePaths(a, b) == 0;
}

// Files found together: one delivery of a walk, or rows added by hand. Built on one thread, then
// sealed and shared read-only.
class FoundBatch {
 public:
  FoundBatch() = default;
  FoundBatch(const FoundBatch&) = delete;
  FoundBatch& operator=(const FoundBatch&) = delete;

  // Adds a file whose name is the path's last `name_length` bytes (as a walk reports it).
  void Add(std::string_view path, size_t name_length, const FileFacts& facts);
  // Adds a file with a name of its own (rows made by hand need not have one inside the path).
  void AddNamed(std::string_view path, std::string_view name, const FileFacts& facts);
  // Fixes the files' views of their bytes: call once, after the last Add, before sharing.
  void Seal();

  size_t size() const { return m_files.size(); }
  bool empty() const { return m_files.empty(); }
  const FoundFile& operator[](size_t i) const { return m_files[i]; }

 private:
  void AddSplit(std::string_view path, std::string_view name, const FileFacts& facts);
  struct Pending {
    uint64_t folder_at;
    uint64_t leaf_at;
  };
  std::vector<FoundFile> m_files;
  std::vector<Pending> m_pending;  // byte offsets until Seal
  std::string m_bytes;
  uint64_t m_last_folder_at = 0;  // the folder the last file added was in
  uint32_t m_last_folder_length = 0;
  uint64_t m_last_device = 0;
  bool m_has_folder = false;
  bool m_sealed = false;
};

using SharedBatch = std::shared_ptr<const FoundBatch>;

// What keeps the files of some rows alive: hold it as long as any FoundFile* taken from them.
using FilesKeeper = std::shared_ptr<const std::vector<SharedBatch>>;

}  // namespace quelvane
