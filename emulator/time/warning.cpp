// The standard error end of a Warning.
#include "warning.h"

#include <cstdio>

namespace emu {

void warnOnStderr(const std::string& text) {
    std::fprintf(stderr, "linkping-emu: warning: %s\n", text.c_str());
}

}  // namespace emu
