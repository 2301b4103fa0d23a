#pragma once
// Failures are values: one type for the whole core, holding our own reason, the errno where the
// system gave one, and the path it concerns; and one function that turns it into the text the
// user reads.
#include <string>

namespace quelvane {

enum class FailureReason {
  None,                // not a failure
  System,              // the system refused; `error` says why
  ChangedSinceListed,  // the file is not the one the find listed (replaced, written to, ...)
  NotRegular,          // a folder, link, device or FIFO stands where a regular file was
  ClashNameTooLong,    // the name with the clash suffix is longer than a name may be
  OutsideSearchRoot,   // the path does not lie below the search folder it was listed from
  ContentDiffers,      // a duplicate no longer holds the bytes of the file its group keeps
  SameFile,            // two rows name one file (a second name of it), so neither is a copy
  Cancelled,           // a stop was requested before the work was done
};

struct Failure {
  FailureReason reason = FailureReason::None;
  int error = 0;     // errno, for FailureReason::System
  std::string path;  // what it concerns; may be empty

  bool ok() const { return reason == FailureReason::None; }

  static Failure Ok() { return {}; }
  static Failure System(int error, std::string path = {}) {
    return {FailureReason::System, error, std::move(path)};
  }
  static Failure Of(FailureReason reason, std::string path = {}) {
    return {reason, 0, std::move(path)};
  }
  // The same failure about another path.
  Failure About(std::string other_path) const {
    Failure f = *this;
    f.path = std::move(other_path);
    return f;
  }
};

// What went wrong, without the path: our own reasons and the common system errors in Chinese,
// any other errno as the C locale's text for it.
std::string FailureText(const Failure& failure);

// The text of an errno value alone, as FailureText gives it.
std::string SystemErrorText(int error);

// The system's text for an errno value as the C locale gives it ("No such file or directory").
std::string CErrorText(int error);

}  // namespace quelvane
