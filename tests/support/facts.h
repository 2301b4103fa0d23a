#pragma once
// File facts for rows that stand for no file on disk.
#include <cstdint>

#include "platform/file_facts.h"

namespace quelvane::testing {

inline FileFacts FactsFor(uint64_t bytes, uint64_t device, uint64_t inode) {
  FileFacts facts;
  facts.bytes = bytes;
  facts.device = device;
  facts.inode = inode;
  return facts;
}

}  // namespace quelvane::testing
