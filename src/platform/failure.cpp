/*
 * Turns a Failure into the text the user reads. FailureText gives each of the core's own reasons a
 * fixed Chinese message and passes System failures to SystemErrorText, which translates the common
 * errno values and leaves every other value to CErrorText.
 */
#include "platform/failure.h"

#include <locale.h>
#include <string.h>

#include <cerrno>

namespace quelvane {

std::string CErrorText(int error) {
  // Built once, on the first call, and kept for the whole process, so strerror_l gives the C
  // locale's wording whatever locale the process has set; if newlocale fails, the numeric fallback
  // text is used instead.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c_locale != static_cast<locale_t>(0)) return ::strerror_l(error, c_locale);
  return "Unknown error " + std::to_string(error);
}

std::string SystemErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "文件不存在";
    case EACCES:
    case EPERM:
      return "没有权限";
    case ENOSPC:
      return "磁盘空间不足";
    case EROFS:
      return "文件系统为只读";
    case ENAMETOOLONG:
      return "文件名过长";
    case EISDIR:
      return "是一个文件夹";
    case EXDEV:
      return "不在同一个文件系统上";
    case EMLINK:
      return "链接数已达上限";
    case EOPNOTSUPP:
    case ENOTTY:
      return "文件系统不支持该操作";
    default:
      return CErrorText(error);
  }
}

std::string FailureText(const Failure& failure) {
  switch (failure.reason) {
    case FailureReason::None:
      return {};
    case FailureReason::System:
      return SystemErrorText(failure.error);
    case FailureReason::ChangedSinceListed:
      return "文件在列出后已被修改";
    case FailureReason::NotRegular:
      return "不是普通文件";
    case FailureReason::ClashNameTooLong:
      return "加上重名后缀后文件名过长";
    case FailureReason::OutsideSearchRoot:
      return "不在查找目录之内";
    case FailureReason::ContentDiffers:
      return "与保留的文件内容不同";
    case FailureReason::SameFile:
      return "与保留的文件是同一个文件";
    case FailureReason::Cancelled:
      return "操作已中断";
  }
  // Reached only for a value outside the enumerators, and answers with empty text, as None does.
  return {};
}

}  // namespace quelvane
