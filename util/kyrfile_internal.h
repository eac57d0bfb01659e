// Internal side of KYRFile: pieces the tests reach directly.
#pragma once

#include "kyrfile.h"

#include <cstdint>
#include <ctime>

namespace kyr {

// The rename used where the file system has no RENAME_NOREPLACE: a hard link
// under the new name (which fails when the name exists), then the old name
// removed. Same answers as KYRFileRename.
int32_t RenameByLink(const char *new_name, const char *old_name);

// A create for a file that will be renamed over another: as KYRFileCreate
// (share_read: as KYRFileCreateWithRead), but never through a symlink and
// only over a regular file, and once the file is ours it takes the
// permission bits `mode`.
KYRFile *CreateReplacement(int32_t buffer_size, const char *name, bool share_read, uint32_t mode);

// Time stamps: the upper 32 bits of a count of 100-ns ticks since 1601-01-01.
uint32_t StampFromPosixTime(const timespec &t);
timespec PosixTimeFromStamp(uint32_t stamp);

}  // namespace kyr
