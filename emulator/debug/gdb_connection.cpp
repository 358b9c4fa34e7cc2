// The debugger's sockets: the loopback listener, accept and refuse, and the watcher thread.
#include "debug/gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "debug/gdb_socket.h"

namespace emu::debug {
namespace {

constexpr int kRefuseWaitMs = 1000;  // for a refused debugger's first packet

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

void note(const std::string& text) {
    std::fprintf(stderr, "linkping-emu: %s\n", text.c_str());
}

void sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the reader sees the connection go
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

GdbServer::GdbServer(Board& board, Options options)
    : board_(board), options_(std::move(options)), target_(board) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) {
        throw std::runtime_error("cannot open a socket for the debugger: " + errnoText());
    }
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 1) != 0) {
        const std::string why = errnoText();
        ::close(listen_);
        throw std::runtime_error(
            fmt::format("cannot listen for a debugger on 127.0.0.1:{}: {}", options_.port, why));
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listen_);
        throw std::runtime_error("cannot make the debugger's wake-up pipe: " + errnoText());
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listen_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
        throw std::runtime_error("cannot make the debugger's wake-up pipe: " + errnoText());
    }
    alertRead_ = wake[0];
    alertWrite_ = wake[1];
    waitPending_ = options_.wait;
    board_.setSupervisor(this);

    // Signals (Ctrl-C in the terminal) belong to the main thread, whose waits they cut short.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    watcher_ = std::thread([this] { watcherLoop(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    note(fmt::format("debugger connection on 127.0.0.1:{} (gdb: target remote :{})", port_, port_));
}

GdbServer::~GdbServer() {
    board_.setSupervisor(nullptr);
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    const char c = 0;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &c, 1);
    watcher_.join();
    if (client_ >= 0) {
        target_.clearBreaks();
        ::close(client_);
    }
    ::close(listen_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::close(alertRead_);
    ::close(alertWrite_);
}

// ---- the watcher -----------------------------------------------------------

void GdbServer::watcherLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || watching_; });
        if (quit_) {
            return;
        }
        const int client = client_;  // changes only while nobody watches
        lock.unlock();
        pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {listen_, POLLIN, 0}, {client, POLLIN, 0}};
        const int n = ::poll(fds, client >= 0 ? 3 : 2, -1);
        lock.lock();
        if (n <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char buffer[64];
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
            continue;
        }
        if (watching_ && (fds[1].revents != 0 || (client >= 0 && fds[2].revents != 0))) {
            watching_ = false;
            attention_.store(true);
            board_.cpu().requestHalt();
            const char c = 0;
            [[maybe_unused]] auto w = ::write(alertWrite_, &c, 1);
        }
    }
}

void GdbServer::watch() {
    if (watchOn_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        watching_ = true;
    }
    watchOn_ = true;
    changed_.notify_one();
}

void GdbServer::unwatch() {
    if (!watchOn_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        watching_ = false;
    }
    watchOn_ = false;
    const char c = 0;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &c, 1);
}

// ---- connections -----------------------------------------------------------

bool GdbServer::acceptDebugger() {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (client_ >= 0) {
        refuse(fd);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    session_ = std::make_unique<GdbSession>(target_);
    decoder_ = RspDecoder{};
    pending_.clear();
    running_ = false;
    note(fmt::format("debugger connected; the board is halted at 0x{:08X}", board_.cpu().pc()));
    return true;
}

void GdbServer::refuse(int fd) {
    // Answer its first packet with the reason, which gdb shows, and close only
    // once it has gone (closing on unread bytes would reset the connection and
    // lose the answer).
    RspDecoder decoder;
    std::vector<RspEvent> events;
    auto readFor = [&](int ms, bool untilPacket) {
        char buffer[512];
        for (int waited = 0; waited < ms; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return;
            }
            decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), events);
            if (untilPacket && std::any_of(events.begin(), events.end(), [](const RspEvent& e) {
                    return e.kind == RspEvent::Kind::Packet;
                })) {
                return;
            }
        }
    };
    readFor(kRefuseWaitMs, true);
    sendAll(fd, "+" + framePacket("E.a debugger is already connected to this board"));
    ::shutdown(fd, SHUT_WR);
    readFor(kRefuseWaitMs, false);
    ::close(fd);
    note("refused a second debugger connection: one is connected already");
}

void GdbServer::dropDebugger(const char* why) {
    if (client_ < 0) {
        return;
    }
    target_.clearBreaks();
    ::close(client_);
    client_ = -1;
    session_.reset();
    pending_.clear();
    running_ = false;
    note(why);
}

void GdbServer::send(const std::string& payload) {
    lastSent_ = framePacket(payload);
    sendAll(client_, lastSent_);
}

GdbServer::Attention GdbServer::takeAttention() {
    Attention result = Attention::None;
    pollfd fds[2] = {{listen_, POLLIN, 0}, {client_, POLLIN, 0}};
    if (::poll(fds, client_ >= 0 ? 2 : 1, 0) <= 0) {
        return result;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        const bool wasThere = client_ >= 0;
        if (acceptDebugger()) {
            return Attention::Attached;
        }
        if (!wasThere) {
            return result;
        }
    }
    if (client_ >= 0 && fds[1].revents != 0) {
        char buffer[4096];
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            dropDebugger("the debugger's connection closed; the run goes on");
            return result;
        }
        std::vector<RspEvent> events;
        decoder_.feed(std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), events);
        for (auto& e : events) {
            if (e.kind == RspEvent::Kind::Interrupt) {
                result = Attention::Interrupted;
            } else if (e.kind == RspEvent::Kind::Packet || e.kind == RspEvent::Kind::BadPacket) {
                pending_.push_back(std::move(e));
            }
        }
    }
    return result;
}

}  // namespace emu::debug
