// The firmware application as host tests reach it: firmware/main.cpp built for
// the host with the fake platform, its entry point renamed so it does not
// clash with the test runner's. The host build of main.cpp includes this file
// first, so the compiler holds every declaration here to its definition.
#pragma once

#include <cstdint>

extern volatile std::uint8_t rxByte;
extern volatile std::uint8_t txByte;
extern std::uint32_t timerVal;
extern float echoTime;
extern volatile int echoFlag;
extern volatile int butFlag;
extern int i;

int linkping_main();
extern "C" void EUSCIA2_IRQHandler(void);
extern "C" void PORT1_IRQHandler(void);
void PrintFloatUART(float x);
float secondsFromTicks(std::uint32_t ticks);
