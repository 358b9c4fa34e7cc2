// Layout variants of the image: built with LINKPING_PAD=N, each marked point
// holds N nops more, which moves the code after it by 2N bytes and changes
// nothing else. The emulator's timing checks run over these variants, so that a
// fault that shows only at some alignment or block boundary does not hide.
#pragma once

#if defined(LINKPING_PAD) && LINKPING_PAD > 0
#define LINKPING_PAD_TEXT_(n) #n
#define LINKPING_PAD_TEXT(n) LINKPING_PAD_TEXT_(n)
#define LINKPING_LAYOUT_PAD() \
    __asm volatile(".rept " LINKPING_PAD_TEXT(LINKPING_PAD) "\n\tnop\n\t.endr")
#else
#define LINKPING_LAYOUT_PAD() ((void)0)
#endif
