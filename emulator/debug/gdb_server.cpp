// Run control with a debugger: running to a stop, serving the halted board, resuming.
#include "debug/gdb_server.h"

#include <fmt/core.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>

#include "debug/gdb_socket.h"

namespace emu::debug {
namespace {

constexpr int kHaltedPollMs = 200;  // how often a halted board looks at quitRequested
constexpr int kSigTrap = 5, kSigInt = 2, kSigSegv = 11;

}  // namespace

bool GdbServer::process(std::vector<RspEvent>& events) {
    for (std::size_t i = 0; i < events.size() && client_ >= 0; ++i) {
        RspEvent& e = events[i];
        switch (e.kind) {
            case RspEvent::Kind::Packet: {
                if (!session_->noAck()) {
                    sendAll(client_, "+");
                }
                const GdbSession::Result r = session_->handle(e.payload);
                for (const std::string& reply : r.replies) {
                    send(reply);
                }
                switch (r.action) {
                    case GdbSession::Action::None:
                        break;
                    case GdbSession::Action::Continue:
                        running_ = true;
                        resuming_ = true;
                        events.erase(events.begin(), events.begin() + static_cast<long>(i) + 1);
                        pending_ = std::move(events);
                        return true;
                    case GdbSession::Action::Detach:
                        dropDebugger("the debugger detached; the run goes on");
                        return true;
                    case GdbSession::Action::Kill:
                        dropDebugger("the debugger ended the program");
                        if (options_.onKill) {
                            options_.onKill();
                        }
                        return true;
                }
                break;
            }
            case RspEvent::Kind::BadPacket:
                if (!session_->noAck()) {
                    sendAll(client_, "-");
                }
                break;
            case RspEvent::Kind::Nak:
                sendAll(client_, lastSent_);
                break;
            case RspEvent::Kind::Interrupt:
            case RspEvent::Kind::Ack:
                break;  // already halted; acknowledgements need nothing
        }
    }
    events.clear();
    return client_ < 0;
}

void GdbServer::serveHalted(const StopEvent& event, bool reply) {
    unwatch();
    running_ = false;
    const std::string stop = session_->stopReply(event);
    if (reply) {
        send(stop);
    }
    std::vector<RspEvent> events = std::move(pending_);
    pending_.clear();
    if (process(events)) {
        return;
    }
    while (client_ >= 0) {
        pollfd fds[2] = {{client_, POLLIN, 0}, {listen_, POLLIN, 0}};
        const int n = ::poll(fds, 2, kHaltedPollMs);
        if (options_.quitRequested && options_.quitRequested()) {
            if (running_) {
                send("W00");
            }
            dropDebugger("the program is ending; the debugger is let go");
            return;
        }
        if (n <= 0) {
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            acceptDebugger();  // refused: one is here
        }
        if (fds[0].revents != 0) {
            char buffer[16384];
            const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                dropDebugger("the debugger's connection closed; the run goes on");
                return;
            }
            if (got > 0) {
                decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(got)), events);
                if (process(events)) {
                    return;
                }
            }
        }
    }
}

// ---- running ---------------------------------------------------------------

void GdbServer::stepOverBreakpoint() {
    Cpu& cpu = board_.cpu();
    target_.resumed();
    if (!target_.hasBreakpointAt(cpu.pc())) {
        return;
    }
    // The instruction the board stopped before runs first, without stopping again.
    if (!cpu.enterPendingException()) {
        cpu.step(1);
    }
}

void GdbServer::waitForDebugger() {
    note(
        fmt::format("halted at the reset vector until a debugger connects on 127.0.0.1:{}", port_));
    while (client_ < 0 && !(options_.quitRequested && options_.quitRequested())) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, kHaltedPollMs) > 0) {
            acceptDebugger();
        }
    }
    if (client_ >= 0) {
        serveHalted({StopEvent::Why::Signal, kSigTrap}, false);
    }
}

Cpu::Stop GdbServer::runStretch(Picos until, const std::function<bool()>& done, StopEvent& event,
                                bool& stopped) {
    Cpu& cpu = board_.cpu();
    if (board_.fault()) {
        return Cpu::Stop::Fault;
    }
    const Cpu::Stop stop = cpu.run(until, done);
    if (auto hit = target_.takeWatchHit()) {
        event = *hit;
        stopped = true;
    } else if (stop == Cpu::Stop::Debug && cpu.breakpointHit()) {
        event = {StopEvent::Why::Breakpoint, kSigTrap, target_.breakKindAt(*cpu.breakpointHit())};
        stopped = true;
    }
    return stop;
}

bool GdbServer::answerAttention(StopEvent& event, bool& stopped) {
    bool attached = false;
    if (attention_.exchange(false)) {
        watchOn_ = false;  // the watcher stopped watching when it raised attention
        const Attention a = takeAttention();
        if (a == Attention::Attached) {
            attached = !stopped;
            if (!stopped) {
                event = {StopEvent::Why::Signal, kSigTrap};
                stopped = true;
            }
        } else if (a == Attention::Interrupted && !stopped) {
            event = {StopEvent::Why::Signal, kSigInt};
            stopped = true;
        }
    }
    return attached;
}

Cpu::Stop GdbServer::run(Picos until, const std::function<bool()>& done) {
    if (waitPending_) {
        waitPending_ = false;
        waitForDebugger();
        if (onResume_) {
            onResume_();
        }
    }
    for (;;) {
        watch();
        if (resuming_) {
            resuming_ = false;
            stepOverBreakpoint();
        }
        StopEvent event;
        bool stopped = false;
        const Cpu::Stop stop = runStretch(until, done, event, stopped);
        const bool attached = answerAttention(event, stopped);
        if (stopped && client_ >= 0) {
            serveHalted(event, !attached);
            if (onResume_) {
                onResume_();
            }
            continue;
        }
        if (stop == Cpu::Stop::Debug) {
            continue;  // a halt nobody needs any more
        }
        if (stop == Cpu::Stop::Fault && client_ >= 0 && running_) {
            // Let the debugger look at the faulted board before the run ends.
            for (const std::string& o : GdbSession::consoleOutput(
                     "the board faulted: " + board_.fault()->message + "\n")) {
                send(o);
            }
            serveHalted({StopEvent::Why::Signal, kSigSegv}, true);
        }
        return stop;
    }
}

void GdbServer::serveAttention() {
    char buffer[64];
    while (::read(alertRead_, buffer, sizeof buffer) > 0) {
    }
    if (attention_.load()) {
        run(board_.clock().now(), {});  // halts at once, serves, returns once resumed
    }
}

void GdbServer::finish(int status) {
    unwatch();
    if (client_ >= 0 && running_) {
        send(session_->stopReply({StopEvent::Why::Exited, 0, BreakKind::Software, 0, status}));
    }
    if (client_ >= 0) {
        target_.clearBreaks();
        ::close(client_);
        client_ = -1;
        session_.reset();
    }
}

}  // namespace emu::debug
