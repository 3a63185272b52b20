// The shell steps the tests' disks take to make and mount their images:
// a command run through the shell, and whether a tool is installed (also
// where only root's PATH would find it).
#pragma once

#include <stdlib.h>

#include <string>

namespace vt::testing {

inline int RunShell(const std::string &cmd) { return ::system(cmd.c_str()); }

inline bool HaveTool(const char *tool) {
    return RunShell(std::string("command -v ") + tool + " >/dev/null 2>&1 || test -x /sbin/" + tool +
                    " || test -x /usr/sbin/" + tool) == 0;
}

} // namespace vt::testing
