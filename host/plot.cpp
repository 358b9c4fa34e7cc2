// Plot output through gnuplot.
#include "plot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "protocol/report.h"

extern char** environ;

namespace linkping {
namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

  private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(fmt::format("plot: {}", what));
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool plotFormatFor(const std::string& path, PlotFormat& format) {
    auto endsWith = [&](const char* ext) {
        const std::size_t n = std::strlen(ext);
        if (path.size() <= n) {
            return false;
        }
        std::string tail = path.substr(path.size() - n);
        for (char& c : tail) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return tail == ext;
    };
    if (endsWith(".svg")) {
        format = PlotFormat::Svg;
        return true;
    }
    if (endsWith(".png")) {
        format = PlotFormat::Png;
        return true;
    }
    return false;
}

std::string plotScript(const std::vector<Measurement>& ms_, const Histogram& h, PlotFormat format) {
    std::string s = format == PlotFormat::Svg
                        ? "set terminal svg size 1200,450 dynamic background rgb 'white'\n"
                        : "set terminal png size 1200,450\n";
    s += "set output\n";  // standard output
    s += "$rtt << EOD\n";
    for (const auto& m : ms_) {
        s += fmt::format("{} {:.4f}\n", m.seq, m.rttSeconds() * 1e3);
    }
    s += "EOD\n$bins << EOD\n";
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        const std::uint64_t from = h.firstTick + i * h.widthTicks;
        s += fmt::format(
            "{:.4f} {}\n",
            (protocol::millisecondsOf(from) + protocol::millisecondsOf(from + h.widthTicks)) / 2,
            h.counts[i]);
    }
    s += fmt::format(
        "EOD\n$overflow << EOD\n{:.4f} {}\nEOD\n",
        protocol::millisecondsOf(h.overflowTick()) + protocol::millisecondsOf(h.widthTicks) / 2,
        h.overflow);
    s += fmt::format("set multiplot layout 1,2 title '{} round trips'\n", ms_.size());
    s += "set grid\nset key off\n";
    s += "set xlabel 'report'\nset ylabel 'round trip (ms)'\n";
    s += "plot $rtt using 1:2 with points pointtype 7 pointsize 0.4\n";
    s += fmt::format("set xlabel 'round trip (ms)'\nset ylabel 'reports'\n");
    s += fmt::format("set style fill solid 0.6\nset boxwidth {:.4f}\n",
                     protocol::millisecondsOf(h.widthTicks));
    s += "set key top right\nset xrange [0:*]\n";
    s += "plot $bins using 1:2 with boxes title 'bins'";
    if (h.overflow > 0) {
        s += fmt::format(", $overflow using 1:2 with boxes title 'overflow (>= {:.3f} ms)'",
                         protocol::millisecondsOf(h.overflowTick()));
    }
    s += "\n";
    s += "unset multiplot\n";
    return s;
}

void writePlot(const std::string& path, const std::vector<Measurement>& ms_, const Histogram& h) {
    PlotFormat format{};
    if (!plotFormatFor(path, format)) {
        fail(fmt::format("{}: use a .svg or .png file name", path));
    }
    if (ms_.empty()) {
        fail("no round trips to draw");
    }
    const std::string script = plotScript(ms_, h, format);

    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        fail(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail(std::strerror(errno));
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
    char arg0[] = "gnuplot";
    char* argv[] = {arg0, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        fail(rc == ENOENT ? std::string("gnuplot not found (install gnuplot-nox)")
                          : fmt::format("cannot start gnuplot: {}", std::strerror(rc)));
    }
    readEnd.reset();
    // A gnuplot that dies early must not take us with it through SIGPIPE.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const bool sent = writeAll(writeEnd.get(), script);
    sigaction(SIGPIPE, &previous, nullptr);
    writeEnd.reset();

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(fmt::format("gnuplot failed to draw {}", path));
    }
}

}  // namespace linkping
