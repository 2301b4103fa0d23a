/*
 * Decides from a FilterSettings snapshot which walked files become result rows. The constructor
 * turns the settings once into an extension set, a rule saying whether the name and size tests
 * apply, a size comparison, a byte limit and keywords. Accept runs the tests cheapest first, with
 * the extension, then the name, and only then the single stat of the entry for the size test.
 * Examine builds a RowData of texts from the accepted facts, while ExamineInto adds the file to a
 * FoundBatch instead. Every entry handed in bumps an atomic counter that other threads read.
 */
#include "search/file_filter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/file_times.h"
#include "platform/text.h"

namespace quelvane {
namespace {

// The UTF-8 byte sequences of these characters, matched as plain bytes.
constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";    // U+FF0C
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";  // U+3000

// Drops ASCII blanks, tabs and ideographic spaces from both ends.
std::string_view TrimBlanks(std::string_view text) {
  for (;;) {
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kIdeographicSpace)) {
      text.remove_prefix(kIdeographicSpace.size());
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kIdeographicSpace)) {
      text.remove_suffix(kIdeographicSpace.size());
    } else {
      break;
    }
  }
  return text;
}

std::string FullWidthCommasToAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    // Each hit of three bytes becomes one ASCII comma, so the text shrinks by two bytes a comma
    // and splits on ',' alone.
    const size_t hit = text.find(kFullWidthComma, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.push_back(',');
    pos = hit + kFullWidthComma.size();
  }
  out.append(text.substr(pos));
  return out;
}

// SizeValue times the unit's factor, truncated toward zero and held within 64 bits. A unit that
// is none of b, kb, mb, gb (the prompt, say) gives 0.
int64_t ComputeSizeLimit(int64_t value, std::string_view unit_text) {
  // The unit is compared in ASCII lower case: "KB", "Kb" and "kb" all mean 1024.
  const std::string unit = AsciiLower(unit_text);
  if (unit == "b") return value;
  int64_t factor = 0;
  if (unit == "kb") {
    factor = 1024;
  } else if (unit == "mb") {
    factor = 1048576;
  } else if (unit == "gb") {
    factor = 1073741824;
  } else {
    return 0;
  }
  // In integers throughout: a limit in bytes is compared exactly with byte counts.
  int64_t product = 0;
  // Overflow saturates instead of wrapping: 9000000000 gb exceeds int64 and gives INT64_MAX, while
  // a large negative value gives INT64_MIN.
  if (__builtin_mul_overflow(value, factor, &product)) {
    return value < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return product;
}

}  // namespace

std::vector<std::string> FileFilter::ExtensionElements(std::string_view list) {
  std::vector<std::string> elements;
  for (const std::string& part : SplitList(FullWidthCommasToAscii(list))) {
    std::string element;
    // A part typed empty keeps element "", which the constructor turns into the no-extension flag.
    if (!part.empty()) {
      std::string_view text = TrimBlanks(part);
      if (text.starts_with("*.")) {
        text.remove_prefix(2);
      } else if (text.starts_with(".")) {
        text.remove_prefix(1);
      }
      text = TrimBlanks(text);
      if (text.empty()) continue;  // emptied by the trimming: not a wish for "no extension"
      element = AsciiLower(text);
    }
    // Duplicates are dropped after lower-casing, keeping the first place: "TXT, *.txt" gives one
    // "txt".
    if (std::find(elements.begin(), elements.end(), element) == elements.end()) {
      elements.push_back(std::move(element));
    }
  }
  return elements;
}

FileFilter::FileFilter(const FilterSettings& settings) {
  for (std::string& element : ExtensionElements(settings.ExtensionList)) {
    // The empty element becomes a flag, so m_extensions never holds an empty string.
    if (element.empty()) {
      m_matches_no_extension = true;
    } else {
      m_extensions.push_back(std::move(element));
    }
  }

  const bool size_off = settings.SizeFilterMode == kFilterOff;
  const bool size_on = settings.SizeFilterMode == kFilterOn;
  if (settings.NameFilterMode == kNameInclude) {
    m_name_mode = NameMode::Include;
  } else if (settings.NameFilterMode == kNameSkip) {
    m_name_mode = NameMode::Skip;
  }
  const bool name_off = settings.NameFilterMode == kFilterOff;
  const bool name_on = m_name_mode != NameMode::Off;
  // Any switch text other than the window's own values lets no file through.
  if ((size_off || size_on) && (name_off || name_on)) {
    // Size on with name include or skip gives Both, and both off gives Always. A size or name mode
    // holding any other text leaves m_rule at Never.
    if (size_on) {
      m_rule = name_on ? Rule::Both : Rule::Size;
    } else {
      m_rule = name_on ? Rule::Name : Rule::Always;
    }
  }

  // An unknown comparison stays Invalid, and SizePasses then refuses every size, though only rules
  // that need the size ask it.
  if (settings.SizeComparison == kSkipLarger) {
    m_comparison = Comparison::SkipLarger;
  } else if (settings.SizeComparison == kSkipEqual) {
    m_comparison = Comparison::SkipEqual;
  } else if (settings.SizeComparison == kSkipSmaller) {
    m_comparison = Comparison::SkipSmaller;
  }
  // The limit is computed even when the size test is off, and SizeLimit reports it either way.
  m_size_limit = ComputeSizeLimit(settings.SizeValue, settings.SizeUnit);

  for (std::string& keyword : SplitList(settings.NameKeywords)) {
    if (!keyword.empty()) m_keywords.push_back(std::move(keyword));
  }
}

bool FileFilter::ExtensionMatches(std::string_view name) const {
  const std::string extension = ExtensionOf(name);
  if (extension.empty()) return m_matches_no_extension;
  for (const std::string& element : m_extensions) {
    // This match ignores ASCII case, so an extension read as "JPG" still matches the element
    // "jpg".
    if (EqualsIgnoreAsciiCase(extension, element)) return true;
  }
  return false;
}

bool FileFilter::NamePasses(std::string_view name) const {
  if (m_name_mode == NameMode::Off) return true;
  // Each keyword is searched as a plain substring with case kept; one hit is enough. Include
  // passes names holding any keyword, and Skip passes names holding none.
  const bool found = std::any_of(m_keywords.begin(), m_keywords.end(), [name](const auto& k) {
    return name.find(k) != std::string_view::npos;
  });
  return m_name_mode == NameMode::Include ? found : !found;
}

// The comparison names the sizes to skip.
bool FileFilter::SizePasses(uint64_t bytes) const {
  switch (m_comparison) {
    case Comparison::SkipLarger:
      // The cmp_ functions compare the unsigned size with the signed limit exactly. With a limit
      // of 1024, SkipLarger passes 1024 and refuses 1025, and a negative limit makes it refuse
      // every file.
      return std::cmp_less_equal(bytes, m_size_limit);
    case Comparison::SkipEqual:
      return std::cmp_not_equal(bytes, m_size_limit);
    case Comparison::SkipSmaller:
      return std::cmp_greater_equal(bytes, m_size_limit);
    case Comparison::Invalid:
      break;
  }
  return false;
}

bool FileFilter::WantsStat(std::string_view name) const {
  // These are the tests Accept runs before it stats the entry, so a true answer means a stat would
  // follow.
  return ExtensionMatches(name) && m_rule != Rule::Never && (!NeedsName() || NamePasses(name));
}

bool FileFilter::Passes(std::string_view name, uint64_t bytes) const {
  if (!ExtensionMatches(name) || m_rule == Rule::Never) return false;
  if (NeedsName() && !NamePasses(name)) return false;
  if (NeedsSize() && !SizePasses(bytes)) return false;
  return true;
}

const FileStat* FileFilter::Accept(const WalkEntry& entry) const {
  // The entry is counted before any test, so the count includes rejected entries.
  m_examined.fetch_add(1, std::memory_order_relaxed);
  const std::string_view name = entry.Name();
  if (!ExtensionMatches(name) || m_rule == Rule::Never) return nullptr;
  if (NeedsName() && !NamePasses(name)) return nullptr;
  // The first and only look at the file's metadata: size, identity and times all come from it.
  const std::optional<FileStat>& stat = entry.Stat();
  // An entry without facts gives no row.
  if (!stat) return nullptr;
  if (NeedsSize() && !SizePasses(stat->bytes)) return nullptr;
  // The pointer refers into the optional that Stat() returned by reference, so it stays usable
  // only while the entry holds it.
  return &*stat;
}

std::optional<RowData> FileFilter::Examine(const WalkEntry& entry) const {
  const FileStat* stat = Accept(entry);
  if (stat == nullptr) return std::nullopt;
  RowData row;
  row.cells[ColName] = std::string(entry.Name());
  row.cells[ColPath] = std::string(entry.Path());
  // ColSeq and the duplicate-state and digest cells are left empty here.
  row.cells[ColSize] = FormatSizeText(stat->bytes);
  TimeTexts times = FileTimeTexts(*stat);
  row.cells[ColCreated] = std::move(times.created);
  row.cells[ColModified] = std::move(times.modified);
  row.facts = *stat;
  return row;
}

bool FileFilter::ExamineInto(const WalkEntry& entry, FoundBatch& batch) const {
  const FileStat* stat = Accept(entry);
  if (stat == nullptr) return false;
  // The batch is given the path and only the name's length, not a second copy of the name.
  batch.Add(entry.Path(), entry.Name().size(), *stat);
  return true;
}

}  // namespace quelvane
