/*
 * Builds the questions and final texts of the three delete commands from the chosen removal mode
 * and a count or a file name. Each function gives Trash its own wording, and the duplicates
 * functions also handle the two modes that keep names. Permanent, and any mode a function does not
 * single out, falls through to the delete wording after the switch or test.
 */
#include "fileops/removal_texts.h"

#include "platform/text.h"

namespace quelvane {

// Permanent breaks out of the switch, so it shares the default verb written after it.
std::string RemovalVerb(RemovalMode mode) {
  switch (mode) {
    case RemovalMode::Trash:
      return "移到回收站";
    case RemovalMode::HardLink:
      return "替换";
    case RemovalMode::SharedBlocks:
      return "共享数据块";
    case RemovalMode::Permanent:
      break;
  }
  return "删除";
}

// Every mode but Trash gets the delete wording here, the name-keeping modes included.
std::string CheckedQuestion(RemovalMode mode, int files) {
  if (mode == RemovalMode::Trash) {
    return "确定要将列表框中选中的" + ToDecimal(files) + "项文件移到回收站？";
  }
  return "确定要删除列表框中选中的" + ToDecimal(files) + "项文件？";
}

std::string CheckedDone(RemovalMode mode, int done) {
  if (mode == RemovalMode::Trash) {
    return "完成移到回收站任务，共移到回收站：" + ToDecimal(done) + "个。";
  }
  return "完成删除任务，共删除文件：" + ToDecimal(done) + "个。";
}

std::string DuplicatesQuestion(RemovalMode mode, int files) {
  const std::string count = ToDecimal(files);
  switch (mode) {
    case RemovalMode::Trash:
      return "您确认要将" + count + "个重复的文件移到回收站吗？";
    case RemovalMode::HardLink:
      return "您确认要将" + count +
             "个重复的文件替换为指向保留文件的硬链接吗？替换后它们的属主、权限和时间与保留的"
             "文件相同。";
    case RemovalMode::SharedBlocks:
      return "您确认要让" + count + "个重复的文件与保留的文件共享数据块吗？";
    case RemovalMode::Permanent:
      break;
  }
  return "您确认要删除" + count + "个重复的文件吗？删除后您可以重新查找确认已删除。";
}

std::string DuplicatesDone(RemovalMode mode, int done) {
  const std::string count = ToDecimal(done);
  switch (mode) {
    case RemovalMode::Trash:
      // Reuses the ticked-files command's final text, so both commands report a move to the trash
      // alike.
      return CheckedDone(mode, done);
    case RemovalMode::HardLink:
      return "完成硬链接替换任务，共替换文件：" + count + "个。";
    case RemovalMode::SharedBlocks:
      return "完成共享数据块任务，共处理文件：" + count + "个。";
    case RemovalMode::Permanent:
      break;
  }
  return "已删除" + count + "个重复文件。";
}

// The name is appended after the question as given, with no quoting.
std::string RowQuestion(RemovalMode mode, const std::string& name) {
  if (mode == RemovalMode::Trash) return "确定要将文件移到回收站：  " + name;
  return "确定要删除文件：  " + name;
}

std::string RowFailed(RemovalMode mode, const std::string& name) {
  if (mode == RemovalMode::Trash) return "移到回收站失败：" + name;
  return "删除失败：" + name;
}

std::string OnlyForDuplicates(RemovalMode mode) {
  // The caption comes from the modes table, so the message names the mode as the drop-down shows
  // it.
  return "“" + std::string(RemovalModeCaption(mode)) + "”只用于“一键删除重复文件”。";
}

}  // namespace quelvane
