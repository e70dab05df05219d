#pragma once
// What files_posix.cpp and dirs_posix.cpp share: a stat record as FileInfo, and open_file's
// flags as the system's.
#include <sys/stat.h>

#include <cstdio>

#include "core/files.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)  // renameat2's flag, for C libraries that don't name it
#endif

namespace ostl::core::posix {

files::FileInfo file_info_of(const struct stat& st);
// O_CLOEXEC, the access mode and the flags asked for.
int open_flags(unsigned flags);

}  // namespace ostl::core::posix
