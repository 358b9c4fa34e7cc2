// One debugger's conversation: takes each packet's payload, answers it from
// the target, and tells the server when the target must run (continue), when
// the debugger lets go (detach) and when it ends the program (kill). The
// session holds no socket: the server moves bytes and runs the target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "debug/target.h"

namespace emu::debug {

class GdbSession {
  public:
    enum class Action { None, Continue, Detach, Kill };
    struct Result {
        std::vector<std::string> replies;  // payloads, in order (not framed)
        Action action = Action::None;
    };

    // Largest packet the session takes and sends (payload bytes), as announced.
    static constexpr std::size_t kPacketSize = 0x4000;

    explicit GdbSession(Target& target) : target_(target) {}

    Result handle(std::string_view packet);
    // The stop reply for `e`, which also becomes the answer to '?'.
    std::string stopReply(const StopEvent& e);
    // After QStartNoAckMode: no acknowledgements in either direction.
    bool noAck() const { return noAck_; }
    // Console output for the debugger's user, as 'O' packets.
    static std::vector<std::string> consoleOutput(std::string_view text);

  private:
    std::string readRegisters();
    std::string writeRegisters(std::string_view hex);
    std::string readRegister(std::string_view args);
    std::string writeRegister(std::string_view args);
    std::string readMemory(std::string_view args);
    std::string writeMemory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    std::string featuresRead(std::string_view args);
    std::string memoryMapRead(std::string_view args);
    std::string crc(std::string_view args);
    std::string flashPacket(std::string_view packet);
    Result monitor(std::string_view hex);
    Result resume(std::string_view packet);
    Result vPacket(std::string_view packet);
    Result query(std::string_view packet);

    Target& target_;
    bool noAck_ = false;
    bool swbreak_ = false;  // the debugger takes swbreak/hwbreak stop reasons
    bool hwbreak_ = false;
    std::string lastStop_ = "S05";
};

}  // namespace emu::debug
