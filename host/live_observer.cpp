// LiveObserver.
#include "live_observer.h"

namespace linkping {

void LiveObserver::armed() {
    if (!quiet_) {
        view_.notice("armed: press the button on the board to start (Ctrl-C stops)");
    }
    view_.begin();
}

void LiveObserver::report(const Measurement& m) {
    Measurement shifted = m;
    shifted.seq += offset_;
    view_.report(shifted);
}

void LiveObserver::loss(const Loss& l) {
    Loss shifted = l;
    shifted.seq += offset_;
    view_.loss(shifted);
}

void LiveObserver::stopping() {
    view_.stopping();
}

void LiveObserver::notice(const std::string& what) {
    if (!quiet_) {
        view_.notice("linkping: " + what);
    }
}

}  // namespace linkping
