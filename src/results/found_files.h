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

// One listed file. Its bytes live in the batch that holds it.
struct FoundFile {
  FileFacts facts;
  const char* path_bytes = nullptr;
  const char* name_bytes = nullptr;
  uint32_t path_length = 0;
  uint32_t name_length = 0;

  std::string_view Path() const { return {path_bytes, path_length}; }
  std::string_view Name() const { return {name_bytes, name_length}; }
};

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
  struct Pending {
    uint64_t path_at;
    uint64_t name_at;
  };
  std::vector<FoundFile> m_files;
  std::vector<Pending> m_pending;  // byte offsets until Seal
  std::string m_bytes;
  bool m_sealed = false;
};

using SharedBatch = std::shared_ptr<const FoundBatch>;

// What keeps the files of some rows alive: hold it as long as any FoundFile* taken from them.
using FilesKeeper = std::shared_ptr<const std::vector<SharedBatch>>;

}  // namespace quelvane
