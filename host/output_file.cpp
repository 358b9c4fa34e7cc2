// OutputFile.
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace linkping {
namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error) {
    throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(error)));
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        cannotWrite(path_, errno);
    }
}

OutputFile::~OutputFile() {
    ::close(fd_);
    if (created_ && !done_) {
        ::unlink(path_.c_str());
    }
}

int OutputFile::start() {
    // Not a regular file (a terminal, /dev/stdout into a pipe): nothing to empty.
    [[maybe_unused]] const int ignored = ::ftruncate(fd_, 0);
    ::lseek(fd_, 0, SEEK_SET);
    return fd_;
}

void OutputFile::write(const std::string& text) {
    const int fd = start();
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            cannotWrite(path_, n < 0 ? errno : ENOSPC);
        }
        written += static_cast<std::size_t>(n);
    }
    done();
}

}  // namespace linkping
