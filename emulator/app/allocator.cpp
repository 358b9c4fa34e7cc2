// linkping-emu takes its memory from mimalloc, linked in ahead of the C
// library so that it serves every malloc in the process, Unicorn's too. Unicorn
// allocates and frees a small tree for each guest store to RAM, which makes the
// allocator a noticeable part of the run time.
//
// mimalloc keeps memory it no longer uses for a while before giving it back to
// the system; a growing vector then holds its old and its new storage at once.
// Returning freed memory at once keeps the peak of long runs at what they use.
#include <mimalloc.h>

namespace {

const bool kFreedMemoryReturnedAtOnce = [] {
    mi_option_set(mi_option_decommit_delay, 0);
    return true;
}();

}  // namespace
