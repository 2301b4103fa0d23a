#include <gtest/gtest.h>

#include <algorithm>

#include "../support/filter_settings.h"
#include "../support/fixture.h"
#include "dupes/find_with_duplicates.h"
#include "view/recording_view.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
using V = std::vector<std::string>;

// A whole find with duplicates, as a front end drives it: the walk, the hand-off, the pass.
class FindWithDuplicatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.ok());
    ASSERT_TRUE(m_pool.Start(2));
    m_settings.ShowDuplicates = true;
    for (int i = 0; i < 6; ++i)
      WriteFile(m_tmp / ("f" + std::to_string(i) + ".txt"), Content(3000, i % 3));
  }
  void TearDown() override { m_pool.Stop(); }

  TempDir m_tmp;
  RecordingView m_view;
  EventLoop m_loop;
  ResultList m_list;
  HashWorkerPool m_pool;
  FilterSettings m_settings = Settings("txt");
  FindCommand m_find{m_list, m_view, m_loop};
};

TEST_F(FindWithDuplicatesTest, RunsUntilThePassEndsIt) {
  bool done = false;
  FindReport report;
  bool second_tried = false;
  DuplicatePassOptions options;
  options.on_progress = [&](int64_t, int64_t) {
    if (second_tried) return;
    second_tried = true;
    // A second press while the pass hashes: the find still runs, so nothing happens.
    EXPECT_TRUE(m_find.Running());
    const size_t before = m_view.log.size();
    m_find.Run(m_tmp.path(), m_settings, {},
               [&](const FindReport&) { ADD_FAILURE() << "second find ran"; });
    EXPECT_EQ(m_view.log.size(), before);
  };
  m_find.Run(m_tmp.path(), m_settings,
             DuplicateHandOff(m_find, m_list, m_view, m_loop, m_pool, options),
             [&](const FindReport& r) {
               report = r;
               done = true;
             });
  m_loop.RunUntil([&] { return done; });
  EXPECT_TRUE(second_tried);
  EXPECT_FALSE(m_find.Running());
  EXPECT_FALSE(report.stopped);
  EXPECT_EQ(report.rows, 6);

  // The status bar across the hand-off: the walk's count, then the pass's display, then done.
  const V& log = m_view.log;
  auto at = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) - log.begin();
  };
  const auto found = at("pane-text|0|  查找完成，共找到6项文件。");
  const auto width = at("pane-width|0|300");
  const auto pass = at("pane-add|开始识别重复文件：|150|noborder");
  const auto over = at("progress-over|1");
  const auto done_text = at("pane-text|0|任务完成！");
  const auto message = at("message|64|信息：|查找完成，共找到6项文件。其中发现重复文件：3组。");
  const auto button = at("enabled|find-button|1");
  const auto end = static_cast<long>(log.size());
  EXPECT_LT(width, found);
  EXPECT_LT(found, pass);
  EXPECT_LT(pass, over);
  EXPECT_LT(over, done_text);
  EXPECT_LT(done_text, message);
  EXPECT_LT(message, button);
  EXPECT_LT(button, end);
  EXPECT_EQ(log.back(), "caption|find-button|查找文件");
  // The button comes back once, at the very end.
  EXPECT_EQ(m_view.LinesStartingWith("enabled|find-button|1").size(), 1u);
  EXPECT_EQ(m_view.summary, "共找到6项文件。其中发现重复文件：3组。");
}

TEST_F(FindWithDuplicatesTest, AStopDuringThePassEndsTheFind) {
  bool done = false;
  FindReport report;
  DuplicatePassOptions options;
  bool stopped = false;
  options.on_progress = [&](int64_t, int64_t) {
    if (!stopped) m_find.Stop();
    stopped = true;
  };
  m_find.Run(m_tmp.path(), m_settings,
             DuplicateHandOff(m_find, m_list, m_view, m_loop, m_pool, options),
             [&](const FindReport& r) {
               report = r;
               done = true;
             });
  m_loop.RunUntil([&] { return done; });
  EXPECT_FALSE(m_find.Running());
  EXPECT_TRUE(m_view.enabled[Control::FindButton]);
  EXPECT_EQ(m_view.captions[Control::FindButton], "查找文件");
  // A stop that came before the last file ended leaves the final message out.
  if (report.stopped) {
    EXPECT_TRUE(m_view.Messages().empty());
  }

  // The next find runs as usual.
  done = false;
  m_find.Run(m_tmp.path(), m_settings,
             DuplicateHandOff(m_find, m_list, m_view, m_loop, m_pool),
             [&](const FindReport& r) {
               report = r;
               done = true;
             });
  m_loop.RunUntil([&] { return done; });
  EXPECT_FALSE(report.stopped);
  EXPECT_EQ(m_view.summary, "共找到6项文件。其中发现重复文件：3组。");
}

}  // namespace
}  // namespace quelvane
