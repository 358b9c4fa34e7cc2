// The host tool's version, from the project's version in the build.
#pragma once

namespace linkping {

inline constexpr const char* kProgramVersion = LINKPING_VERSION;

}  // namespace linkping
