#pragma once
// file: URLs built from and read back into a path's exact bytes. Every byte outside the
// unreserved ASCII set and '/' is percent-encoded, so a name that is not UTF-8 travels through a
// URL unchanged and comes back byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvane {

// "file://" followed by the percent-encoded bytes of an absolute path.
std::string FileUrlOf(std::string_view absolute_path);

// The path a file: URL names: "file:///…" or "file://localhost/…", percent-decoded. Nothing for
// another scheme or host, a relative or empty path, or one that decodes to a NUL byte.
std::optional<std::string> PathOfFileUrl(std::string_view url);

// The URLs of a text/uri-list: one per line (CRLF or LF), comment lines ('#') and empty lines
// skipped.
std::vector<std::string> UriListEntries(std::string_view list);

}  // namespace quelvane
