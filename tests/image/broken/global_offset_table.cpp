// A program that reaches a variable through the global offset table (it is
// built position-independent): the layout must refuse to link it.
using Vector = void (*)(void);

extern "C" {
volatile int counter;

void Reset_Handler(void) {
    for (;;) {
        ++counter;
    }
}

extern const Vector interruptVectors[57];
__attribute__((section(".vectors"), used))
const Vector interruptVectors[57] = {nullptr, Reset_Handler};
}
