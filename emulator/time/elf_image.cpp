// Reads a 32-bit ARM ELF executable with the system's <elf.h> definitions.
#include "elf_image.h"

#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace emu {
namespace {

template <typename T>
bool readAt(const std::vector<std::uint8_t>& file, std::size_t offset, T& out) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

std::string stringAt(const std::vector<std::uint8_t>& file, std::size_t tableOffset,
                     std::size_t tableSize, std::size_t index) {
    if (index >= tableSize || tableOffset + tableSize > file.size()) {
        return {};
    }
    const char* start = reinterpret_cast<const char*>(file.data() + tableOffset + index);
    return std::string(start, strnlen(start, tableSize - index));
}

// The whole file, read once: a regular file of at most maxSize bytes.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::size_t maxSize,
                                                  std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + " is a directory, not an image";
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > maxSize) {
        error = path + " is too large for an image (" + std::to_string(st.st_size) +
                " bytes, at most " + std::to_string(maxSize) + ")";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    // Never more than its size, should the file grow meanwhile.
    const auto size = static_cast<std::size_t>(st.st_size);
    std::vector<std::uint8_t> file(size + 1);
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (static_cast<std::size_t>(in.gcount()) != size) {
        error = path + " changed while it was read";
        return std::nullopt;
    }
    file.resize(size);
    return file;
}

// The file header, if it names a 32-bit little-endian ARM executable.
std::optional<Elf32_Ehdr> readHeader(const std::vector<std::uint8_t>& file, const std::string& path,
                                     std::string& error) {
    Elf32_Ehdr eh{};
    if (!readAt(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        error = path + " is not an ELF file";
        return std::nullopt;
    }
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_machine != EM_ARM || eh.e_type != ET_EXEC) {
        error = path + " is not a 32-bit little-endian ARM executable";
        return std::nullopt;
    }
    return eh;
}

// The loadable segments with their file contents; at least one.
bool readSegments(const std::vector<std::uint8_t>& file, const Elf32_Ehdr& eh,
                  const std::string& path, std::vector<ElfSegment>& segments, std::string& error) {
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph{};
        if (!readAt(file, eh.e_phoff + std::size_t{i} * eh.e_phentsize, ph)) {
            error = path + ": program header table is cut short";
            return false;
        }
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) {
            continue;
        }
        if (ph.p_offset > file.size() || file.size() - ph.p_offset < ph.p_filesz ||
            ph.p_filesz > ph.p_memsz) {
            error = path + ": a loadable segment lies outside the file";
            return false;
        }
        ElfSegment seg{ph.p_paddr, ph.p_vaddr, ph.p_memsz,
                       std::vector<std::uint8_t>(file.begin() + ph.p_offset,
                                                 file.begin() + ph.p_offset + ph.p_filesz),
                       ph.p_flags};
        segments.push_back(std::move(seg));
    }
    if (segments.empty()) {
        error = path + " has no loadable segment";
        return false;
    }
    return true;
}

// The raw section headers, all of them or none.
std::optional<std::vector<Elf32_Shdr>> readSectionHeaders(const std::vector<std::uint8_t>& file,
                                                          const Elf32_Ehdr& eh,
                                                          const std::string& path,
                                                          std::string& error) {
    std::vector<Elf32_Shdr> shdrs(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        if (!readAt(file, eh.e_shoff + std::size_t{i} * eh.e_shentsize, shdrs[i])) {
            error = path + ": section header table is cut short";
            return std::nullopt;
        }
    }
    return shdrs;
}

// The sections by name; none when the file has no section name table.
std::vector<ElfSection> namedSections(const std::vector<std::uint8_t>& file, const Elf32_Ehdr& eh,
                                      const std::vector<Elf32_Shdr>& shdrs) {
    std::vector<ElfSection> sections;
    if (eh.e_shstrndx < shdrs.size()) {
        const auto& names = shdrs[eh.e_shstrndx];
        for (const auto& sh : shdrs) {
            sections.push_back({stringAt(file, names.sh_offset, names.sh_size, sh.sh_name),
                                sh.sh_addr, sh.sh_size, sh.sh_type, sh.sh_flags});
        }
    }
    return sections;
}

// Every symbol of every symbol table, in file order.
std::vector<ElfSymbol> symbolsOf(const std::vector<std::uint8_t>& file,
                                 const std::vector<Elf32_Shdr>& shdrs) {
    std::vector<ElfSymbol> symbols;
    for (const auto& sh : shdrs) {
        if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= shdrs.size()) {
            continue;
        }
        const auto& strtab = shdrs[sh.sh_link];
        for (std::size_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
            Elf32_Sym sym{};
            if (!readAt(file, sh.sh_offset + off, sym)) {
                break;
            }
            symbols.push_back(
                {stringAt(file, strtab.sh_offset, strtab.sh_size, sym.st_name), sym.st_value,
                 sym.st_size, static_cast<unsigned char>(ELF32_ST_BIND(sym.st_info)),
                 static_cast<unsigned char>(ELF32_ST_TYPE(sym.st_info)), sym.st_shndx});
        }
    }
    return symbols;
}

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string& error) {
    const auto file = readFile(path, kMaxFileSize, error);
    if (!file) {
        return std::nullopt;
    }
    const auto eh = readHeader(*file, path, error);
    if (!eh) {
        return std::nullopt;
    }
    ElfImage image;
    image.entry_ = eh->e_entry;
    if (!readSegments(*file, *eh, path, image.segments_, error)) {
        return std::nullopt;
    }
    const auto shdrs = readSectionHeaders(*file, *eh, path, error);
    if (!shdrs) {
        return std::nullopt;
    }
    image.sections_ = namedSections(*file, *eh, *shdrs);
    image.symbols_ = symbolsOf(*file, *shdrs);
    return image;
}

std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
    for (const auto& s : symbols_) {
        if (s.name == name) {
            return s;
        }
    }
    return std::nullopt;
}

std::optional<ElfSection> ElfImage::section(std::string_view name) const {
    for (const auto& s : sections_) {
        if (s.name == name) {
            return s;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ElfImage::wordAt(std::uint32_t physAddr) const {
    for (const auto& seg : segments_) {
        // In 64 bits: the offset plus the word's length must not wrap.
        const std::uint64_t offset = std::uint64_t{physAddr} - seg.physAddr;
        if (physAddr >= seg.physAddr && offset + 4 <= seg.bytes.size()) {
            std::uint32_t w = 0;
            std::memcpy(&w, seg.bytes.data() + offset, 4);
            return w;
        }
    }
    return std::nullopt;
}

}  // namespace emu
