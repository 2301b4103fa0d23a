#pragma once
// The questions and final messages of the delete commands, by removal mode. A permanent delete
// keeps the commands' original texts; the other modes say what they do instead.
#include <string>

#include "fileops/removal_modes.h"

namespace quelvane {

// The verb of a final message's failure note ("另有F个未能" + verb + "。").
std::string RemovalVerb(RemovalMode mode);

// "删除选中文件": the question and the count of files done.
std::string CheckedQuestion(RemovalMode mode, int files);
std::string CheckedDone(RemovalMode mode, int done);

// "一键删除重复文件": the question; the final text when not every duplicate went (or the run
// was stopped); a permanent delete where all went says "删除成功！".
std::string DuplicatesQuestion(RemovalMode mode, int files);
std::string DuplicatesDone(RemovalMode mode, int done);

// The row menu's "删除文件": the question and what a failure says.
std::string RowQuestion(RemovalMode mode, const std::string& name);
std::string RowFailed(RemovalMode mode, const std::string& name);

// Said when a mode that keeps every name is chosen for a command that removes ticked or
// selected files: those modes need the copy each duplicate is made one with.
std::string OnlyForDuplicates(RemovalMode mode);

}  // namespace quelvane
