// The line speed a pseudo-terminal's other side was set to, read from its
// master through termios2 (the one interface that shows a custom rate).
#pragma once

namespace linkping::test {

// 0 when the rate is not a custom one.
unsigned ptySpeed(int master);

}  // namespace linkping::test
