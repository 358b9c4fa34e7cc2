// The run loop's events into the live view, with the numbers of a later
// segment's pings (after a reconnect) carried on from the earlier ones.
#pragma once

#include <cstdint>
#include <string>

#include "live_view.h"
#include "session.h"

namespace linkping {

class LiveObserver : public SessionObserver {
  public:
    LiveObserver(LiveView& view, bool quiet) : view_(view), quiet_(quiet) {}

    // Pings numbered before the segment now starting.
    void setSeqOffset(std::uint64_t offset) { offset_ = offset; }

    void armed() override;
    void report(const Measurement& m) override;
    void loss(const Loss& l) override;
    void stopping() override;
    void notice(const std::string& what) override;

  private:
    LiveView& view_;
    bool quiet_;
    std::uint64_t offset_ = 0;
};

}  // namespace linkping
