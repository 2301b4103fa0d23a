// file: URLs from a path's exact bytes, and back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file_url.h"

namespace quelvane {
namespace {

// Each case is checked both ways. Every byte outside letters, digits, "-._~" and '/' becomes
// upper-case %HH, a literal '%' included. The path comes back byte for byte, so a name that is not
// UTF-8 survives.
TEST(FileUrl, EncodesEveryByteOutsideTheUnreservedSetAndComesBack) {
  struct Case {
    std::string path;
    std::string url;
  } cases[] = {
      {"/", "file:///"},
      {"/home/user/a-b_c.~d/E9", "file:///home/user/a-b_c.~d/E9"},
      {"/my files/a.txt", "file:///my%20files/a.txt"},
      {"/照片/海边.jpg", "file:///%E7%85%A7%E7%89%87/%E6%B5%B7%E8%BE%B9.jpg"},
      {"/gbk/\xb6\xd4\xbb\xb0", "file:///gbk/%B6%D4%BB%B0"},
      {"/x/%41#?;=&+,\\", "file:///x/%2541%23%3F%3B%3D%26%2B%2C%5C"},
      {"/tab\tnew\nline\x7f", "file:///tab%09new%0Aline%7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(FileUrlOf(c.path), c.url);
    EXPECT_EQ(PathOfFileUrl(c.url), std::optional<std::string>(c.path));
  }
}

// An empty or "localhost" host, any case of scheme and hex, and raw non-ASCII bytes are all
// accepted, and broken %-sequences stay as they are. Other hosts, other schemes, an empty path, a
// plain path and a decoded NUL byte give no path.
TEST(FileUrl, ReadsWhatFileManagersSend) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
  } cases[] = {
      {"file://localhost/tmp/a%20b", "/tmp/a b"},
      {"FILE:///tmp/x", "/tmp/x"},
      {"file:///tmp/%e7%85%a7", "/tmp/\xe7\x85\xa7"},  // lower-case hex
      {"file:///tmp/100%", "/tmp/100%"},               // a bare '%' stays
      {"file:///tmp/%zz%4", "/tmp/%zz%4"},
      {"file:///tmp/照片", "/tmp/照片"},  // raw bytes are taken as they are
      {"file://otherhost/tmp/x", std::nullopt},
      {"http://example.org/x", std::nullopt},
      {"file:", std::nullopt},
      {"file://", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {"/tmp/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(PathOfFileUrl(c.url), c.path);
  }
}

// Lines may end in CRLF or LF. Lines starting with '#' and empty lines are dropped, and a last
// line with no line ending still counts.
TEST(FileUrl, UriListLines) {
  struct Case {
    std::string list;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"file:///a\r\n", {"file:///a"}},
      {"file:///a", {"file:///a"}},
      {"# comment\r\nfile:///a\r\n\r\nfile:///b%20c\n", {"file:///a", "file:///b%20c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(UriListEntries(c.list), c.entries);
  }
}

}  // namespace
}  // namespace quelvane
