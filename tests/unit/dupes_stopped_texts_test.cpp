// The texts of a stopped duplicate pass and of its byte progress.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dupes/duplicate_grouper.h"

namespace quelvane {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(StoppedTexts, StoppedSummaryNamesGroupsUnfinishedFilesAndUnreadableFolders) {
  const struct {
    int rows;
    int groups;
    int64_t unfinished;
    uint64_t unreadable;
    std::string text;
  } cases[] = {
      {10, 2, 0, 0, "查找已停止，共找到10项文件。其中发现重复文件：2组。"},
      {10, 0, 3, 0, "查找已停止，共找到10项文件。其中发现重复文件：0组。其中未完成识别的文件：3个。"},
      {7, 1, 4, 2,
       "查找已停止，共找到7项文件。其中发现重复文件：1组。其中未完成识别的文件：4个。"
       "其中无法读取的文件夹：2个。"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoppedSummary(c.rows, c.groups, c.unfinished, c.unreadable), c.text);
}

TEST(StoppedTexts, TimeLeftInSecondsMinutesOrHours) {
  const struct {
    uint64_t seconds;
    std::string text;
  } cases[] = {
      {0, "0 秒"},          {12, "12 秒"},          {59, "59 秒"},
      {60, "1 分 0 秒"},    {200, "3 分 20 秒"},    {3599, "59 分 59 秒"},
      {3600, "1 小时 0 分"}, {3900, "1 小时 5 分"}, {3959, "1 小时 5 分"},
      {90000, "25 小时 0 分"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

TEST(StoppedTexts, ComparedProgressTakesTheTimeLeftFromTheRateSoFar) {
  const struct {
    uint64_t done;
    uint64_t total;
    double seconds;
    std::string text;
  } cases[] = {
      // No rate yet: nothing read, or no time gone.
      {0, 10 * kMiB, 5.0, "已比较 0 / 10.0 MB"},
      {kMiB, 2 * kMiB, 0.0, "已比较 1.00 MB / 2.00 MB"},
      {kMiB, 2 * kMiB, 12.0, "已比较 1.00 MB / 2.00 MB，约剩 12 秒"},
      {kMiB, 21 * kMiB, 10.0, "已比较 1.00 MB / 21.0 MB，约剩 3 分 20 秒"},
      {kMiB, 3901 * kMiB, 1.0, "已比较 1.00 MB / 3.80 GB，约剩 1 小时 5 分"},
      // Part of a second left counts as one; nothing left is 0.
      {2 * kMiB, 3 * kMiB, 1.0, "已比较 2.00 MB / 3.00 MB，约剩 1 秒"},
      {2 * kMiB, 2 * kMiB, 1.0, "已比较 2.00 MB / 2.00 MB，约剩 0 秒"},
      // A total below what was read (an estimate that settled late) leaves nothing.
      {3 * kMiB, 2 * kMiB, 1.0, "已比较 3.00 MB / 2.00 MB，约剩 0 秒"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComparedProgressText(c.done, c.total, c.seconds), c.text) << c.text;
}

}  // namespace
}  // namespace quelvane
