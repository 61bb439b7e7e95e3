// Removing a file or a whole folder tree.
#ifndef PLATFORM_RUNTIME_TREE_REMOVAL_H
#define PLATFORM_RUNTIME_TREE_REMOVAL_H

#include <string>

// Removes `path` and, when it is a folder, everything under it. A symbolic
// link is removed itself, never followed, so nothing outside the tree is
// touched. Goes on past a failure and returns 0 when all is gone (or
// nothing was there), else -1 with errno of the first failure.
int rm_rf(const std::string& path);

#endif
