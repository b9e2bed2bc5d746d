#pragma once

// Windows: lstat and fstatat for the few direct calls that store/CertBundle.cpp and
// store/RecordStore.cpp still make, until those move behind SafeFile. Given to those two files
// alone (store/CMakeLists.txt). An entry is looked at as itself (a link is not followed); st_mode
// tells a directory from anything else, and errno is ENOENT when nothing is there.
#include <sys/stat.h>

#ifndef AT_SYMLINK_NOFOLLOW
#define AT_SYMLINK_NOFOLLOW 0x100
#endif

int lstat(const char* path, struct stat* st);
int fstatat(int dirFd, const char* name, struct stat* st, int flags);
