/*
 * Stores found files compactly in shared read-only batches. While a batch is filled, its one byte
 * string gets, for each run of files in the same folder on the same device, an 8-byte device, a
 * 4-byte length and the folder bytes, then each file's leaf and, when it differs, its name. Until
 * Seal the files hold only offsets, because the string can still move as it grows. Seal turns
 * those offsets into pointers. FoundFile reads the length and the device back from the bytes in
 * front of its folder pointer, and ComparePaths orders two files without building their paths.
 */
#include "results/found_files.h"

#include <algorithm>
#include <cstring>

namespace quelvane {

std::string_view FoundFile::Folder() const {
  if (folder_bytes == nullptr) return {};
  uint32_t length = 0;
  // The length is copied out because the record puts it at any byte offset, so it may not be
  // aligned.
  std::memcpy(&length, folder_bytes - sizeof length, sizeof length);
  return {folder_bytes, length};
}

uint64_t FoundFile::Device() const {
  if (folder_bytes == nullptr) return 0;
  uint64_t device = 0;
  // The device sits 12 bytes before the folder: 8 for itself and 4 for the length.
  std::memcpy(&device, folder_bytes - sizeof(uint32_t) - sizeof device, sizeof device);
  return device;
}

void FoundFile::SetFacts(const FileFacts& facts) {
  bytes = facts.bytes;
  inode = facts.inode;
  modified_seconds = facts.modified.seconds;
  modified_nanoseconds = facts.modified.nanoseconds;
  changed_seconds = facts.changed.seconds;
  changed_nanoseconds = facts.changed.nanoseconds;
  born_seconds = facts.born.seconds;
  // Nanoseconds stay below 10^9, so the top bit is free for the flag.
  born_nanoseconds = (facts.born.nanoseconds & ~kHasBirthTime) |
                     (facts.has_birth_time ? kHasBirthTime : 0u);
}

FileFacts FoundFile::Facts() const {
  FileFacts facts;
  facts.bytes = bytes;
  facts.device = Device();
  facts.inode = inode;
  facts.modified = {modified_seconds, modified_nanoseconds};
  facts.changed = {changed_seconds, changed_nanoseconds};
  // The flag bit is masked off so the nanoseconds come back as they were given.
  facts.born = {born_seconds, born_nanoseconds & ~kHasBirthTime};
  facts.has_birth_time = (born_nanoseconds & kHasBirthTime) != 0;
  return facts;
}

void FoundFile::AppendPath(std::string& out) const {
  out += Folder();
  out += Leaf();
}

std::string FoundFile::Path() const {
  std::string out;
  out.reserve(PathLength());
  AppendPath(out);
  return out;
}

int ComparePaths(const FoundFile& a, const FoundFile& b) {
  std::string_view a_head = a.Folder(), b_head = b.Folder();
  std::string_view a_tail = a.Leaf(), b_tail = b.Leaf();
  // Files that share a folder pointer share its bytes, so comparing those bytes can be skipped.
  if (a.folder_bytes == b.folder_bytes) {
    a_head = b_head = {};  // one folder: the leaves decide
  }
  // Walks both paths piece by piece: each is its folder, then its leaf.
  for (;;) {
    if (a_head.empty()) {
      if (a_tail.empty()) return (b_head.empty() && b_tail.empty()) ? 0 : -1;
      a_head = a_tail;
      a_tail = {};
    }
    if (b_head.empty()) {
      if (b_tail.empty()) return 1;
      b_head = b_tail;
      b_tail = {};
    }
    const size_t n = std::min(a_head.size(), b_head.size());
    // memcmp compares bytes as unsigned char values, which gives the unsigned order.
    if (int c = std::memcmp(a_head.data(), b_head.data(), n)) return c;
    a_head.remove_prefix(n);
    b_head.remove_prefix(n);
  }
}

void FoundBatch::AddSplit(std::string_view path, std::string_view name, const FileFacts& facts) {
  const size_t slash = path.rfind('/');
  // The folder keeps its trailing slash; a path with no slash has an empty folder, and all of it
  // is the leaf.
  const std::string_view folder = slash == std::string_view::npos ? std::string_view()
                                                                  : path.substr(0, slash + 1);
  const std::string_view leaf = path.substr(folder.size());
  // A folder is kept once for the run of files in it, as a walk delivers them.
  const bool same_folder = m_has_folder && folder.size() == m_last_folder_length &&
                           facts.device == m_last_device &&
                           m_bytes.compare(m_last_folder_at, folder.size(), folder) == 0;
  if (!same_folder) {
    const uint32_t length = static_cast<uint32_t>(folder.size());
    // The device and the length are written before the folder bytes, in the order Device and
    // Folder read them back.
    m_bytes.append(reinterpret_cast<const char*>(&facts.device), sizeof facts.device);
    m_bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_last_folder_at = m_bytes.size();
    m_last_folder_length = length;
    m_last_device = facts.device;
    m_has_folder = true;
    m_bytes.append(folder);
  }
  const uint64_t leaf_at = m_bytes.size();
  m_bytes.append(leaf);
  FoundFile file;
  file.SetFacts(facts);
  file.leaf_length = static_cast<uint32_t>(leaf.size());
  // A name with the same bytes as the leaf is stored once; any other name goes straight after the
  // leaf, where Name looks for it.
  if (name == leaf) {
    file.name_info = static_cast<uint32_t>(name.size());
  } else {
    m_bytes.append(name);
    file.name_info = static_cast<uint32_t>(name.size()) | FoundFile::kNameApart;
  }
  m_files.push_back(file);
  // Offsets are kept because m_bytes may reallocate on each later append.
  m_pending.push_back({m_last_folder_at, leaf_at});
}

void FoundBatch::Add(std::string_view path, size_t name_length, const FileFacts& facts) {
  // The name length is clamped, so the name is at most the whole path.
  if (name_length > path.size()) name_length = path.size();
  AddSplit(path, path.substr(path.size() - name_length), facts);
}

void FoundBatch::AddNamed(std::string_view path, std::string_view name, const FileFacts& facts) {
  AddSplit(path, name, facts);
}

void FoundBatch::Seal() {
  if (m_sealed) return;
  m_sealed = true;
  // The pointers are set only after these shrinks, which may move the data.
  m_bytes.shrink_to_fit();
  m_files.shrink_to_fit();
  for (size_t i = 0; i < m_files.size(); ++i) {
    m_files[i].folder_bytes = m_bytes.data() + m_pending[i].folder_at;
    m_files[i].leaf_offset = static_cast<uint32_t>(m_pending[i].leaf_at - m_pending[i].folder_at);
  }
  m_pending.clear();
  m_pending.shrink_to_fit();
}

}  // namespace quelvane
