#ifndef PLATFORM_JOBS_EXECUTE_SCRIPT_H
#define PLATFORM_JOBS_EXECUTE_SCRIPT_H

#include <functional>
#include <string>

// Runs `text` with /bin/sh -c and waits for it; true when it exits with
// status 0. An empty text succeeds without a shell. Each output line
// (standard output and error together, at most MAX_SCRIPT_LINE bytes, longer
// lines cut) goes to `callback` when one is given; the rest is discarded.
// `as_user` is reserved.
const size_t MAX_SCRIPT_LINE = 4096;
bool execute_script(const std::string& text, bool as_user,
                    const std::function<void(const std::string&)>& callback);

#endif
