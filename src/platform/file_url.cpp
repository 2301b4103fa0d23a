/*
 * Converts between absolute paths and file URLs, and splits URI lists. FileUrlOf percent-escapes
 * every byte outside a small kept set. PathOfFileUrl checks the scheme without regard to case,
 * accepts only an empty host or "localhost", and percent-decodes the rest. UriListEntries yields
 * the lines of a list, without any trailing CR and leaving out empty lines and lines that begin
 * with '#'.
 */
#include "platform/file_url.h"

namespace quelvane {
namespace {

constexpr std::string_view kFileScheme = "file://";

bool KeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '%' that does not start two hex digits stays as it is: some senders leave it unescaped.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside text: "%20" decodes to a space (2*16+0 = 32), while a
    // trailing "%4" is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string FileUrlOf(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(kFileScheme);
  // Reserves room for the worst case, where every byte is escaped as three characters.
  url.reserve(url.size() + absolute_path.size() * 3);
  for (char ch : absolute_path) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptAsIs(c)) {
      url += ch;
    } else {
      url += '%';
      // The high nibble comes first: the byte 0xC3 becomes "%C3", and a space (0x20) becomes
      // "%20".
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::optional<std::string> PathOfFileUrl(std::string_view url) {
  if (url.size() < kFileScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kFileScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');  // the scheme ignores case
    if (c != kFileScheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(kFileScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string path = PercentDecoded(rest.substr(slash));
  // A decoded "%00" would put a NUL inside the path, so such a URL gives nullopt.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> UriListEntries(std::string_view list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') entries.emplace_back(line);
    // Steps past the newline. For a last line with no newline, end is list.size(), so start goes
    // beyond it and the loop ends.
    start = end + 1;
  }
  return entries;
}

}  // namespace quelvane
