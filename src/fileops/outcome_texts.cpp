/*
 * Builds the parts of a command's closing message: a count of failed files, and a leading stopped
 * note.
 */
#include "fileops/outcome_texts.h"

#include "platform/text.h"

namespace quelvane {

std::string FailedNote(int failed, const std::string& verb) {
  if (failed <= 0) return {};
  return "另有" + ToDecimal(failed) + "个未能" + verb + "。";
}

std::string WithStopNote(bool stopped, const std::string& text) {
  return stopped ? kStoppedNote + text : text;
}

}  // namespace quelvane
