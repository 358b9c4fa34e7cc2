// An output file (--json, --plot) opened when the run starts and written at
// its end, so that a name that cannot be written fails before the port is
// touched rather than after the run has measured. An existing file keeps its
// content until the new one is written; a file that this created and that
// never got its content is removed again.
#pragma once

#include <string>

namespace linkping {

class OutputFile {
  public:
    // Opens (or creates) `path` for writing. Throws std::runtime_error
    // ("cannot write PATH: REASON").
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    // Empties the file for its content and returns its descriptor (still
    // owned here), for a writer that takes one.
    int start();
    // Replaces the file's content with `text`. Throws std::runtime_error.
    void write(const std::string& text);
    // The content is complete: the file stays.
    void done() { done_ = true; }

  private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool done_ = false;
};

}  // namespace linkping
