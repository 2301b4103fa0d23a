#include "cli/output.h"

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
  std::string chunk, cell;
  for (int r = 0; r < list.RowCount(); ++r) {
    for (int c = ColSeq; c < kColumnCount; ++c) {
      cell.clear();
      list.AppendCellText(r, c, cell);
      AppendTsvEscaped(chunk, cell);
      chunk += c + 1 < kColumnCount ? '\t' : '\n';
    }
    if (chunk.size() >= (1u << 16)) {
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
