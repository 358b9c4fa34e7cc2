// Test harness around the fake platform: plays the interrupt controller (runs
// the firmware's handlers for pending, enabled lines) and the outside world,
// and gives every test a freshly reset board and application state.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application.h"
#include "fake_driverlib.h"

// Runs the handlers of every pending, enabled line until none is left: the
// receive handler first, as its line has the lower number. Both run at one
// priority, so a line that becomes pending inside a handler waits for it to
// return; called from inside a handler, or with interrupts masked, this does
// nothing (the board calls it again when the mask is lifted).
void deliverInterrupts();

// The far end sends a byte; it is taken at once if its line is enabled.
void hostSends(std::uint8_t byte);
void hostSends(const std::string& bytes);

// The button is pressed; taken at once if line 51 is enabled, else left pending.
void pressButton();

// Whether a handler is running (a call seen by a hook comes from a handler).
bool inHandler();

class FirmwareTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Every call the firmware is to make from here to the end of the test, in
    // order. The check at the end fails on a call missing, extra or different.
    void expectExactly(std::vector<fake::Call> calls);

  private:
    std::optional<std::vector<fake::Call>> expected_;
    std::size_t expectedFrom_ = 0;
};

// The board as the bring-up leaves it: receive interrupt enabled on the module
// and its line, the button's pin interrupt enabled, line 51 still off.
void boardAfterBringUp();

// Shorthands for expected calls.
fake::Call call(std::string op, std::vector<std::uint32_t> args = {});
