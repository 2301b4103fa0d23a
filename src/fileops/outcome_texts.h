#pragma once
// The parts a file command's final message adds when not everything went: the files that
// failed, and that the command was stopped before the end. Where every file went, the message
// is the command's own text alone.

#include <string>

namespace quelvane {

inline const std::string kStoppedNote = "任务已停止。";

// "另有" + F + "个未能" + verb + "。", or nothing when no file failed.
std::string FailedNote(int failed, const std::string& verb);

// The text, with kStoppedNote before it when the command was stopped.
std::string WithStopNote(bool stopped, const std::string& text);

}  // namespace quelvane
