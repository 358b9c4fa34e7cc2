// What the debugger connection and its run control share: notes on standard
// error and a blocking send on the debugger's socket.
#pragma once

#include <string>
#include <string_view>

namespace emu::debug {

// One line on standard error, prefixed with the program's name.
void note(const std::string& text);
// Sends all of data; a failed send is left to the reader, which sees the connection go.
void sendAll(int fd, std::string_view data);

}  // namespace emu::debug
