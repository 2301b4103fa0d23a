#pragma once
// The user's own choices kept between runs: the keep rule and the protected folders. They live
// in $XDG_CONFIG_HOME/quelvane/quelvane.ini, apart from dataconfig.ini, whose contents stay as
// they always were. Other choices may share the file: saving changes only these entries.
//
//   [keep]
//   rule=newest                 the rule's command-line name
//   mode=trash                  how the delete commands remove a file (removal_modes.h)
//   [protected]
//   folder1=/home/me/Photos     exact path bytes, one key each, numbered from 1
//   folder2=...
#include <string>
#include <vector>

#include "fileops/keep_rules.h"
#include "fileops/removal_modes.h"
#include "platform/failure.h"

namespace quelvane {

struct KeptChoices {
  KeepRule rule = KeepRule::First;
  std::vector<std::string> protected_folders;
  RemovalMode mode = RemovalMode::Permanent;
  bool operator==(const KeptChoices&) const = default;
};

// $XDG_CONFIG_HOME/quelvane/quelvane.ini; when XDG_CONFIG_HOME is unset, empty or relative,
// ~/.config/quelvane/quelvane.ini with HOME from the environment, else the password database.
// Empty when no home folder is known.
std::string KeptChoicesPath();

// The choices in the file; the defaults (First, no folders, Permanent) for a missing or
// unreadable file, and the default for a rule or mode name it does not know. The folders are
// read from folder1 on, up to the first that is missing or empty.
KeptChoices LoadKeptChoices(const std::string& path);
KeptChoices LoadKeptChoices();

// Writes the choices in one step, keeping the file's other entries. Missing folders above the
// file are made with mode 0700; only a regular file is ever replaced. A folder that an INI line
// cannot hold (a line break in it, or longer than a value may be) is not written, and fails
// the save after the others are written.
Failure SaveKeptChoices(const std::string& path, const KeptChoices& choices);
Failure SaveKeptChoices(const KeptChoices& choices);

}  // namespace quelvane
