// A 32-bit little-endian ARM ELF executable, read from a file: its loadable
// segments, its sections and its symbols. Used by the emulator to load the
// firmware and by the image checks to inspect it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

struct ElfSegment {
    std::uint32_t physAddr;  // load address (LMA)
    std::uint32_t virtAddr;  // run address (VMA)
    std::uint32_t memSize;
    std::vector<std::uint8_t> bytes;  // file contents; memSize may be larger (zero fill)
    std::uint32_t flags;              // PF_X, PF_W, PF_R
};

struct ElfSection {
    std::string name;
    std::uint32_t addr;
    std::uint32_t size;
    std::uint32_t type;   // SHT_*
    std::uint32_t flags;  // SHF_*
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value;
    std::uint32_t size;
    unsigned char bind;  // STB_LOCAL, STB_GLOBAL, STB_WEAK
    unsigned char type;  // STT_FUNC, STT_OBJECT, ...
    std::uint16_t section;
};

class ElfImage {
  public:
    // The largest file taken: the chip's flash and information memory, plus
    // room for headers, symbols and debugging information.
    static constexpr std::size_t kMaxFileSize = (256 + 16) * 1024 + 4 * 1024 * 1024;

    // Reads and checks the file (a regular file of at most kMaxFileSize bytes). On failure returns
    // nothing and sets error to a one-line reason ("not an ELF file", "not a 32-bit ARM
    // executable", ...).
    static std::optional<ElfImage> load(const std::string& path, std::string& error);

    std::uint32_t entry() const { return entry_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }

    std::optional<ElfSymbol> symbol(std::string_view name) const;
    std::optional<ElfSection> section(std::string_view name) const;

    // Reads a 32-bit word of the image at a load address, if a segment holds it.
    std::optional<std::uint32_t> wordAt(std::uint32_t physAddr) const;

  private:
    std::uint32_t entry_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

}  // namespace emu
