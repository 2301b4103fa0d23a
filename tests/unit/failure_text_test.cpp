/*
 * Checks that FailureText turns the program's own failure reasons and a handful of common errno
 * values into fixed Chinese texts, falls back to the C locale's wording for any other error, and
 * gives an empty text for success. It also checks ok() and that About swaps the failure's path.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/failure.h"

namespace quelvane {
namespace {

TEST(FailureText, OurReasonsAndCommonSystemErrorsInChinese) {
  const std::pair<Failure, std::string> cases[] = {
      {Failure::Of(FailureReason::ChangedSinceListed), "文件在列出后已被修改"},
      {Failure::Of(FailureReason::NotRegular), "不是普通文件"},
      {Failure::Of(FailureReason::ClashNameTooLong), "加上重名后缀后文件名过长"},
      {Failure::System(ENOENT), "文件不存在"},
      {Failure::System(EACCES), "没有权限"},
      {Failure::System(EPERM), "没有权限"},
      {Failure::System(ENOSPC), "磁盘空间不足"},
      {Failure::System(EROFS), "文件系统为只读"},
      {Failure::System(ENAMETOOLONG), "文件名过长"},
      {Failure::System(EISDIR), "是一个文件夹"},
      // Anything else: the C locale's words, whatever the user's locale.
      {Failure::System(ENOTDIR), "Not a directory"},
      {Failure::System(EFBIG), "File too large"},
      {Failure::Ok(), ""},
  };
  for (const auto& [failure, text] : cases) {
    EXPECT_EQ(FailureText(failure), text) << static_cast<int>(failure.reason) << failure.error;
  }
  EXPECT_TRUE(Failure::Ok().ok());
  EXPECT_FALSE(Failure::System(ENOENT, "/a").ok());
  // About returns the failure with the given path in place of the one it was made with, so "/a"
  // becomes "/b".
  EXPECT_EQ(Failure::System(ENOENT, "/a").About("/b").path, "/b");
}

}  // namespace
}  // namespace quelvane
