// The debugger connection of linkping-emu: a TCP listener on 127.0.0.1 only,
// one debugger at a time (a second connection is told so and closed), and the
// board's runs while one is there. A connecting debugger halts the board; while
// it is halted device time stands still; on detach, or when the connection
// drops, every breakpoint and watchpoint goes and the run goes on as if it had
// never stopped.
//
// While the board runs, a watcher thread sleeps in poll() on the sockets; when
// a debugger connects or sends (the interrupt byte), it asks the core to halt
// at the next block. Without a debugger, or without breakpoints and
// watchpoints, the core runs as it always does: breakpoints are hooks at their
// own addresses, watchpoints hooks on the accesses to their ranges.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "debug/board_target.h"
#include "debug/gdb_session.h"
#include "debug/rsp_packet.h"

namespace emu::debug {

class GdbServer : public RunSupervisor {
  public:
    struct Options {
        unsigned port = 3333;  // 0: any free port (see port())
        bool wait = false;     // halt at the reset vector until a debugger continues
        // Asked while halted: the program is being ended (SIGINT); the debugger is let go.
        std::function<bool()> quitRequested;
        // The debugger killed the program.
        std::function<void()> onKill;
    };

    // Listens on 127.0.0.1. Throws std::runtime_error with a one-line message.
    GdbServer(Board& board, Options options);
    ~GdbServer() override;
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    unsigned port() const { return port_; }

    Cpu::Stop run(Picos until, const std::function<bool()>& done) override;

    // For a run loop that sleeps between device events (--pty): readable when
    // the debugger connects or sends while the board is not running, and what
    // answers it then (serves the halted board until it is to run again).
    int attentionFd() const { return alertRead_; }
    void serveAttention();
    // Called each time a halted board is let run again (a pty's pacing starts
    // again from there: the wall time of the halt is not device time).
    void onResume(std::function<void()> fn) { onResume_ = std::move(fn); }
    // The program ends with this status: a debugger still there learns it.
    void finish(int status);

  private:
    enum class Attention { None, Interrupted, Attached };

    // Halts at the reset vector until a debugger connects (or the program ends).
    void waitForDebugger();
    // Runs the board until something stops it; sets event and stopped when a
    // breakpoint or watchpoint did.
    Cpu::Stop runStretch(Picos until, const std::function<bool()>& done, StopEvent& event,
                         bool& stopped);
    // Takes what the watcher raised; true when it was a debugger connecting.
    bool answerAttention(StopEvent& event, bool& stopped);
    // What the sockets hold after the watcher asked for a halt.
    Attention takeAttention();
    bool acceptDebugger();
    void refuse(int fd);
    // Serves the halted board until the debugger resumes it or goes.
    void serveHalted(const StopEvent& event, bool reply);
    // Handles what arrived; true when the board is to run again.
    bool process(std::vector<RspEvent>& events);
    void send(const std::string& payload);
    void dropDebugger(const char* why);
    void stepOverBreakpoint();

    void watch();
    void unwatch();
    void watcherLoop();

    Board& board_;
    Options options_;
    BoardTarget target_;
    int listen_ = -1;
    int client_ = -1;
    unsigned port_ = 0;
    std::unique_ptr<GdbSession> session_;
    RspDecoder decoder_;
    std::vector<RspEvent> pending_;
    std::string lastSent_;
    bool waitPending_ = false;
    bool resuming_ = false;  // the board was halted and runs again from pc
    bool running_ = false;   // the debugger waits for a stop reply

    // The watcher thread and what it shares with the run.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool watching_ = false;  // the watcher's to clear when it raises attention
    bool watchOn_ = false;   // the run's view: it asked for watching and has not taken it back
    bool quit_ = false;
    std::atomic<bool> attention_{false};
    int wakeRead_ = -1, wakeWrite_ = -1;
    int alertRead_ = -1, alertWrite_ = -1;  // the watcher raised attention
    std::function<void()> onResume_;
    std::thread watcher_;
};

}  // namespace emu::debug
