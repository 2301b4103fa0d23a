#include "results/found_files.h"

namespace quelvane {

void FoundBatch::Add(std::string_view path, size_t name_length, const FileFacts& facts) {
  if (name_length > path.size()) name_length = path.size();
  const uint64_t at = m_bytes.size();
  m_bytes.append(path);
  FoundFile file;
  file.facts = facts;
  file.path_length = static_cast<uint32_t>(path.size());
  file.name_length = static_cast<uint32_t>(name_length);
  m_files.push_back(file);
  m_pending.push_back({at, at + path.size() - name_length});
}

void FoundBatch::AddNamed(std::string_view path, std::string_view name, const FileFacts& facts) {
  if (path.size() >= name.size() && path.substr(path.size() - name.size()) == name) {
    Add(path, name.size(), facts);
    return;
  }
  const uint64_t at = m_bytes.size();
  m_bytes.append(path);
  m_bytes.append(name);
  FoundFile file;
  file.facts = facts;
  file.path_length = static_cast<uint32_t>(path.size());
  file.name_length = static_cast<uint32_t>(name.size());
  m_files.push_back(file);
  m_pending.push_back({at, at + path.size()});
}

void FoundBatch::Seal() {
  if (m_sealed) return;
  m_sealed = true;
  m_bytes.shrink_to_fit();
  m_files.shrink_to_fit();
  for (size_t i = 0; i < m_files.size(); ++i) {
    m_files[i].path_bytes = m_bytes.data() + m_pending[i].path_at;
    m_files[i].name_bytes = m_bytes.data() + m_pending[i].name_at;
  }
  m_pending.clear();
  m_pending.shrink_to_fit();
}

}  // namespace quelvane
