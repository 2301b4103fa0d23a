#pragma once
// A fixed list of choices, each with the caption a drop-down shows and the name a file or the
// command line uses; looked up both ways, byte for byte. The first entry is the default.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quelvane {

template <typename Choice>
struct NamedChoice {
  Choice value;
  std::string_view caption;
  std::string_view name;
};

template <typename Choice>
class NamedChoices {
 public:
  constexpr explicit NamedChoices(std::span<const NamedChoice<Choice>> table) : m_table(table) {}

  std::vector<Choice> All() const {
    std::vector<Choice> all;
    for (const auto& entry : m_table)
      all.push_back(entry.value);
    return all;
  }
  std::string_view Caption(Choice value) const { return Of(value).caption; }
  std::string_view Name(Choice value) const { return Of(value).name; }
  std::optional<Choice> FromCaption(std::string_view caption) const {
    for (const auto& entry : m_table)
      if (entry.caption == caption) return entry.value;
    return std::nullopt;
  }
  std::optional<Choice> FromName(std::string_view name) const {
    for (const auto& entry : m_table)
      if (entry.name == name) return entry.value;
    return std::nullopt;
  }

 private:
  const NamedChoice<Choice>& Of(Choice value) const {
    for (const auto& entry : m_table)
      if (entry.value == value) return entry;
    return m_table.front();
  }
  std::span<const NamedChoice<Choice>> m_table;
};

}  // namespace quelvane
