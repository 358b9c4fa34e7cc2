// The default run's host: disarming in the last burst, arming and pressing again.
#include "far_end/default_host.h"

namespace emu {

DefaultHost::DefaultHost(Clock& clock, FarEndPort& port, Button& button, InstrumentStream& stream,
                         Responder& responder, Picos retryAfter, std::uint64_t wanted)
    : clock_(clock),
      port_(port),
      button_(button),
      responder_(responder),
      retryAfter_(retryAfter),
      wanted_(wanted) {
    stream.onReport([this](const ReportLine&) { report(); });
    stream.onEcho([this](Picos t) { echo(t); });
    responder.onIdle([this](Picos) { idle(); });
    responder.onArmResent([this] { pressOnEcho_ = true; });
}

void DefaultHost::report() {
    ++reports_;
    fruitless_ = 0;
    // The first line of the burst that holds the last line wanted (counted from
    // this arming); lines lost before it only move "S" into a later burst.
    if (wanted_ > 0 && !disarmSent_ &&
        reports_ >= base_ + (wanted_ - base_ - 1) / kBurst * kBurst + 1) {
        port_.send('S');
        disarmSent_ = true;
    }
}

void DefaultHost::idle() {
    if (wanted_ == 0 || reports_ >= wanted_ || gaveUp_) {
        return;
    }
    if (fruitless_ == kFruitlessArms) {
        gaveUp_ = true;
        return;
    }
    ++fruitless_;
    ++rearms_;
    base_ = reports_;
    disarmSent_ = false;
    pressOnEcho_ = true;
    port_.send('B');
}

void DefaultHost::echo(Picos t) {
    // A press follows every arming, the scripted one or ours: the first ping is due.
    responder_.expectPing(t + kPressAfter + retryAfter_);
    if (!pressOnEcho_) {
        return;
    }
    pressOnEcho_ = false;
    // The scripted press is never let go: a new press needs the button up first.
    button_.release();
    clock_.at(t + kPressAfter, [this] {
        button_.press();
        clock_.after(kPressLasts, [this] { button_.release(); });
    });
}

}  // namespace emu
