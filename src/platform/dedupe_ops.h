#pragma once
// Removing a duplicate without removing its name: the name comes to hold a hard link to the
// copy its group keeps, or the file keeps its name and its own inode but its data comes to
// share the kept copy's blocks on disk. Both files are reached through FolderCache and checked
// against their listed facts, as for every other operation on listed files; a duplicate that
// is not what was listed, or no longer holds the kept copy's bytes, is left as it is.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/failure.h"
#include "platform/file_facts.h"
#include "platform/folder_cache.h"

namespace quelvane {

// The longest range the kernel shares in one FIDEDUPERANGE call (it shortens longer ones).
inline constexpr uint64_t kMaxSharePiece = uint64_t{1} << 30;

struct DedupeOptions {
  // Called once the files were checked, just before the step that acts on them: the exchange
  // of names for a hard link, the first FIDEDUPERANGE call for shared blocks. Lets a test
  // change a file at exactly that moment.
  std::function<void()> before_acting;
  // Bytes asked of the kernel per FIDEDUPERANGE call; rounded down to whole MiB (ranges must
  // start on a block boundary), at least one.
  uint64_t piece_bytes = kMaxSharePiece;
};

// Makes the duplicate's name a hard link to the kept file. The link is made under a hidden
// name in the duplicate's folder and exchanged with the duplicate (RENAME_EXCHANGE), so the
// name always holds either the old file or the link. The old file, now under the hidden name,
// is removed only when it is still the listed duplicate and still equal byte for byte to the
// kept file; otherwise the exchange is undone and the link removed.
// Fails with SameFile when both are one file already, EXDEV when they are on different file
// systems, ContentDiffers, ChangedSinceListed, NotRegular, or the system's error (EMLINK when
// the kept file has as many names as it may have); every failure leaves the duplicate's name
// holding the old file. The kept file's change time and link count change; the cache records
// that, so it is still taken for the listed file.
Failure ReplaceWithHardLink(FolderCache& sources, const std::string& duplicate,
                            const FileFacts& duplicate_facts, const std::string& kept,
                            const FileFacts& kept_facts, const DedupeOptions& options = {});

// Makes the duplicate's data share the kept file's blocks (FIDEDUPERANGE, kept file as the
// source). The kernel compares the bytes under lock and shares a range only when they are
// equal, so no byte of either file changes. A file that takes more than one call is compared
// here first, so a pair that differs is not left partly shared. Both files keep their names,
// inodes, sizes and times (btrfs and xfs change none of the facts).
// Fails with SameFile, ContentDiffers (also when the kernel finds the ranges differ),
// ChangedSinceListed, NotRegular, or the system's error: EOPNOTSUPP (or EINVAL, ENOTTY) where
// the file system cannot share blocks, EXDEV across file systems or mounts, EPERM when the
// caller neither owns the duplicate nor may write to it.
Failure ShareBlocks(FolderCache& sources, const std::string& duplicate,
                    const FileFacts& duplicate_facts, const std::string& kept,
                    const FileFacts& kept_facts, const DedupeOptions& options = {});

}  // namespace quelvane
