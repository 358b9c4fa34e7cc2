// Register masks shared by the decoders of what Thumb instructions read and write.
#pragma once

#include "thumb.h"

namespace emu::thumb::masks {

// rn as a mask bit; the program counter is never in a mask.
constexpr RegMask bit(unsigned r) {
    return r < 15 ? static_cast<RegMask>(1u << r) : RegMask{0};
}
inline constexpr RegMask kSp = bit(13), kLr = bit(14);

}  // namespace emu::thumb::masks
