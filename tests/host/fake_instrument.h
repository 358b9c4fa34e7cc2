// A stand-in for the instrument on the master side of a pseudo-terminal, for
// the run loop's tests, with faults set per ping value before start(). What it
// does on a clean link is the firmware's, taken from protocol/: "B" echoes and
// arms, "S" disarms, an answer digit gets the instrument's report line, bursts
// of eight pings run while the button is pressed, each ping waiting for a
// digit. Its own are the button (pressed as soon as it is armed), the round
// trip it reports (100 + ping ticks) and the faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "pty_speed.h"  // for its users, who check the port's rate on master()
#include "test_pty.h"

namespace linkping::test {

// One byte of a report line changed: at index `at` (0 is the digit), `byte`
// put in its place, or the byte dropped (kDrop) or sent twice (kDouble).
struct LineEdit {
    static constexpr int kDrop = -1, kDouble = -2;
    std::size_t at = 0;
    int byte = kDrop;
};

struct Faults {
    std::set<int> dropAnswerTo{};  // the first digit answering this ping is lost on the way
    std::set<int> dropPing{};      // this ping byte is lost on the way
    int cutLineOf = -1;  // this ping's line stops after 5 bytes, and the next ping is lost
    std::set<int> corruptLineOf{};   // a decimal of this ping's line is changed
    std::set<int> mismatchLineOf{};  // this ping's line carries another digit
    std::set<int> doubleAnswerTo{};  // the answer to this ping arrives twice
    int slowLineOf = -1;             // this ping's line comes half a second late
    int silentAfter = -1;            // after sending this ping it ignores everything
    int resetAfter = -1;             // after this ping's line it starts afresh, disarmed (once)
    bool startWaiting = false;       // found mid-burst, waiting for an answer to ping 3
    bool startMidLine = false;       // found sending the end of a line
    bool pressAtProbe = false;       // armed, pressed only just as a digit comes in
    bool noEcho = false;             // replies to digits, never echoes "B"
    bool dead = false;               // never sends anything
    int closeAfterReports = -1;      // after this many lines, hang up on the next digit
    std::map<int, LineEdit> editLineOf{};  // this ping's line damaged so
    // After sending this ping (0: from the start) it ignores everything and
    // sends `stream` over and over, a byte every 5 ms (200 bytes/s).
    int streamAfter = -1;
    std::string stream{};
    bool ignoreStop = false;  // "S" changes nothing: the bursts go on
};

class FakeInstrument {
  public:
    explicit FakeInstrument(Faults faults = {});
    ~FakeInstrument();
    FakeInstrument(const FakeInstrument&) = delete;
    FakeInstrument& operator=(const FakeInstrument&) = delete;

    const std::string& path() const { return pty_.slave; }
    int master() const { return pty_.master; }
    void start();
    // After the session has finished: what the host sent.
    std::string received();
    // Digits that were not the one the ping waited on called for.
    int wrongAnswers() const { return wrong_; }
    int lastPing() const { return ping_; }

  private:
    void loop();
    void onByte(std::uint8_t b);
    void report(std::uint8_t digit);
    void advance();  // the burst loop: the next ping once the last one is answered
    void put(const std::string& s);
    void hangUp();

    Faults f_;
    TestPty pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string received_;
    int ping_ = 0, lines_ = 0, wrong_ = 0;
    bool waiting_ = false, pressed_ = false, armed_ = false, silent_ = false, cutNext_ = false;
    bool midLineDone_ = false, streaming_ = false;
    std::size_t streamAt_ = 0;
};

}  // namespace linkping::test
