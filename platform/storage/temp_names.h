/*
 * Names of files being written, images and their summaries:
 * ".partial-<pid>-<random>". Hidden, never an image name, and carrying the
 * writer's process so that one left by a writer that died can be told from
 * one still being written.
 */
#ifndef PLATFORM_STORAGE_TEMP_NAMES_H
#define PLATFORM_STORAGE_TEMP_NAMES_H

#include <string>

namespace storage {

// Whether `name` lies in the space of temporary names (refused as an image
// name, whatever follows the prefix).
bool is_temp_name(const std::string& name);

// A fresh temporary name of this process, not guessable by another.
std::string make_temp_name();

// Removes from `folder_fd` the temporary files whose writer process is
// gone; those of live processes (and anything it cannot judge) stay.
void remove_stale_temps(int folder_fd);

}  // namespace storage

#endif
