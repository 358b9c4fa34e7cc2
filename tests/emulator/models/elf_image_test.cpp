// The image loader: what it refuses before reading (directories, devices,
// pipes, files too large for the chip) and reads of words near the ends of
// the address space.
#include "elf_image.h"
#include "temp_dir.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace emu {
namespace {

namespace fs = std::filesystem;

using linkping::TempDir;

// A minimal ARM executable: one loadable segment of `code` at address 0.
std::vector<std::uint8_t> tinyElf(const std::vector<std::uint8_t>& code) {
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof eh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = sizeof eh + sizeof ph;
    ph.p_filesz = ph.p_memsz = static_cast<std::uint32_t>(code.size());
    ph.p_flags = PF_R | PF_X;
    std::vector<std::uint8_t> file(sizeof eh + sizeof ph);
    std::memcpy(file.data(), &eh, sizeof eh);
    std::memcpy(file.data() + sizeof eh, &ph, sizeof ph);
    file.insert(file.end(), code.begin(), code.end());
    return file;
}

TEST(ElfImage, RefusesWhatIsNoImageFileBeforeReadingIt) {
    TempDir dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);  // opening it to read would block
    const fs::path huge = dir / "huge.elf";
    std::ofstream(huge).close();
    fs::resize_file(huge, ElfImage::kMaxFileSize + 1);  // sparse: no time to write
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {dir.path, "is a directory"},
        {"/dev/zero", "is not a regular file"},
        {pipe.string(), "is not a regular file"},
        {huge.string(), "is too large for an image"},
        {(dir / "missing.elf").string(), "cannot read"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ElfImage::load(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(ElfImage, WordsOnlyWhereASegmentHoldsAllFourBytes) {
    TempDir dir;
    const fs::path path = dir / "tiny.elf";
    const auto file = tinyElf({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    std::string error;
    const auto image = ElfImage::load(path.string(), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->wordAt(0), 0x44332211u);
    EXPECT_EQ(image->wordAt(2), 0x66554433u);
    EXPECT_FALSE(image->wordAt(3));  // runs one byte past the segment
    // An offset that wraps when the word's length is added to it.
    for (const std::uint32_t a : {0xFFFFFFFCu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        EXPECT_FALSE(image->wordAt(a)) << a;
    }
}

}  // namespace
}  // namespace emu
