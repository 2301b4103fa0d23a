#include "cli/output.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "platform/text.h"

namespace quelvane {
namespace {

const char kHex[] = "0123456789abcdef";

// Appends text with backslash, tab, CR and LF escaped, and every other control byte (C0 and
// DEL) as \xHH, so that no name can move the cursor or send escape sequences to a terminal;
// plain runs are copied in one go.
void AppendTsvEscaped(std::string& out, std::string_view text) {
  size_t start = 0;
  char hex[5] = {'\\', 'x', 0, 0, 0};
  for (size_t i = 0; i < text.size(); ++i) {
    const char* escape = nullptr;
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (text[i]) {
      case '\\':
        escape = "\\\\";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\n':
        escape = "\\n";
        break;
      default:
        if (byte >= 0x20 && byte != 0x7F) continue;
        hex[2] = kHex[byte >> 4];
        hex[3] = kHex[byte & 15];
        escape = hex;
        break;
    }
    out.append(text.substr(start, i - start));
    out.append(escape);
    start = i + 1;
  }
  out.append(text.substr(start));
}

// True for a byte a tsv cell never holds as it is (see AppendTsvEscaped).
bool NeedsTsvEscape(unsigned char byte) {
  return byte < 0x20 || byte == '\\' || byte == 0x7F;
}

// The first byte of `text` from `from` on that AppendTsvEscaped would not copy as it is;
// text.size() when there is none. Looks at eight bytes at a time: a word has a byte below 0x20
// when subtracting 0x20 from each byte borrows into a byte whose top bit was clear, and a byte
// equal to v when the word xor v has a zero byte.
size_t FirstToEscape(std::string_view text, size_t from) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto any_below = [](uint64_t word, uint64_t limit) {
    return ((word - limit * kOnes) & ~word & kHighs) != 0;
  };
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (any_below(word, 0x20) || any_below(word ^ ('\\' * kOnes), 1) ||
        any_below(word ^ (0x7F * kOnes), 1)) {
      break;
    }
  }
  for (; i < text.size(); ++i) {
    if (NeedsTsvEscape(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

// Rows per block of WriteTsv, and the bytes it gathers before handing them to the stream.
constexpr int kTsvBlock = 32;
constexpr size_t kTsvChunk = size_t{1} << 18;

// Reads a file's record through its own accessors: its facts and its name take every part of
// it, which brings in every cache line it spans.
uint64_t TouchFile(const FoundFile& file) {
  const FileFacts facts = file.Facts();
  return facts.bytes + static_cast<uint64_t>(facts.born.seconds) + file.Name().size();
}

// Reads the first and the last byte of the parts of a file's path (the name is the end of the
// leaf, or follows it).
uint64_t TouchPath(const FoundFile& file) {
  uint64_t sum = 0;
  for (std::string_view part : {file.Folder(), file.Leaf()}) {
    if (part.empty()) continue;
    sum += static_cast<unsigned char>(part.front()) + static_cast<unsigned char>(part.back());
  }
  return sum;
}

}  // namespace

std::string TsvEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendTsvEscaped(out, text);
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t len = Utf8SequenceLength(text, i);
      if (len == 0) {
        out += "\\udc";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

void WriteTsv(std::ostream& out, const ResultList& list) {
  for (int c = ColSeq; c < kColumnCount; ++c) {
    out << ResultList::ColumnTitle(c) << (c + 1 < kColumnCount ? '\t' : '\n');
  }
  // Rows in list order reach their files at random places in memory once the list was sorted
  // or grouped. The rows are written in blocks; each block's rows and files are read two blocks
  // ahead and their paths one block ahead, in short loops whose reads do not wait for each
  // other, so that the waits for memory overlap instead of coming one row after another.
  // Reads rather than prefetch hints: hints were measured to bring in far less here.
  const int rows = list.RowCount();
  std::array<std::array<const FoundFile*, kTsvBlock>, 3> blocks{};
  auto block_of = [&](int first) -> auto& {
    return blocks[static_cast<size_t>(first / kTsvBlock) % blocks.size()];
  };
  // Where the reads ahead leave what they read, so that they are not optimised away.
  volatile uint64_t touched_sink = 0;
  auto fetch_files = [&](int first) {
    auto& files = block_of(first);
    const int count = std::min(kTsvBlock, rows - first);
    for (int k = 0; k < count; ++k)
      files[static_cast<size_t>(k)] = list.ReadRowAhead(first + k);
    uint64_t touched = 0;
    for (int k = 0; k < count; ++k) {
      const FoundFile* file = files[static_cast<size_t>(k)];
      if (file != nullptr) touched += TouchFile(*file);
    }
    touched_sink = touched;
  };
  auto fetch_paths = [&](int first) {
    const auto& files = block_of(first);
    const int count = std::min(kTsvBlock, rows - first);
    uint64_t touched = 0;
    for (int k = 0; k < count; ++k) {
      const FoundFile* file = files[static_cast<size_t>(k)];
      if (file != nullptr) touched += TouchPath(*file);
    }
    touched_sink = touched;
  };
  std::string chunk, scratch;
  chunk.reserve(kTsvChunk + 4096);
  if (rows > 0) fetch_files(0);
  if (rows > kTsvBlock) fetch_files(kTsvBlock);
  if (rows > 0) fetch_paths(0);
  for (int first = 0; first < rows; first += kTsvBlock) {
    if (first + 2 * kTsvBlock < rows) fetch_files(first + 2 * kTsvBlock);
    if (first + kTsvBlock < rows) fetch_paths(first + kTsvBlock);
    const int end = std::min(rows, first + kTsvBlock);
    for (int r = first; r < end; ++r) {
      for (int c = ColSeq; c < kColumnCount; ++c) {
        // The cell goes straight into the chunk; the rare one with a byte to escape is then
        // taken out again and put back escaped.
        const size_t start = chunk.size();
        list.AppendCellText(r, c, chunk);
        const size_t escape = FirstToEscape(chunk, start);
        if (escape < chunk.size()) {
          scratch.assign(chunk, escape);
          chunk.resize(escape);
          AppendTsvEscaped(chunk, scratch);
        }
        chunk += c + 1 < kColumnCount ? '\t' : '\n';
      }
    }
    if (chunk.size() >= kTsvChunk) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

void WriteJson(std::ostream& out, const ResultList& list, const std::string& summary,
               bool with_groups, std::optional<uint64_t> freed_bytes) {
  static const std::pair<const char*, int> kKeys[] = {{"seq", ColSeq},
                                                      {"name", ColName},
                                                      {"path", ColPath},
                                                      {"size", ColSize},
                                                      {"bytes", -1},
                                                      {"created", ColCreated},
                                                      {"modified", ColModified},
                                                      {"dup_state", ColDupState},
                                                      {"md5", ColDigest}};
  out << "{\"rows\": [";
  for (int r = 0; r < list.RowCount(); ++r) {
    std::string row = r ? ", {" : "{";
    bool first = true;
    for (const auto& [key, column] : kKeys) {
      row += first ? "\"" : ", \"";
      first = false;
      row += key;
      row += "\": ";
      row +=
          column < 0 ? std::to_string(list.FactsAt(r).bytes) : JsonString(list.CellText(r, column));
    }
    out << row << "}";
  }
  out << "]";
  if (with_groups) {
    // Groups in list order, each with its rows' paths.
    std::vector<uint32_t> order;
    std::map<uint32_t, std::vector<int>> members;
    for (int r = 0; r < list.RowCount(); ++r) {
      const DupState state = list.DupStateAt(r);
      if (state.kind != DupKind::Grouped) continue;
      auto& rows = members[state.group];
      if (rows.empty()) order.push_back(state.group);
      rows.push_back(r);
    }
    out << ", \"groups\": [";
    for (size_t g = 0; g < order.size(); ++g) {
      const auto& rows = members[order[g]];
      out << (g ? ", " : "")
          << "{\"label\": " << JsonString(DupStateText(DupState::Group(order[g])))
          << ", \"md5\": " << JsonString(list.CellText(rows[0], ColDigest))
          << ", \"bytes\": " << list.FactsAt(rows[0]).bytes << ", \"paths\": [";
      for (size_t i = 0; i < rows.size(); ++i) {
        out << (i ? ", " : "") << JsonString(list.CellText(rows[i], ColPath));
      }
      out << "]}";
    }
    out << "]";
  }
  if (freed_bytes) out << ", \"freed_bytes\": " << *freed_bytes;
  out << ", \"summary\": " << JsonString(summary) << "}\n";
}

}  // namespace quelvane
