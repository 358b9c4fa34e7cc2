// Checks on the built firmware image: the vector table entry by entry, the weak
// handler bindings, the module data budget and the absence of any heap.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chip/memory_map.h"
#include "elf_image.h"

namespace {

constexpr unsigned char kStbWeak = 2;
constexpr unsigned char kStbGlobal = 1;
constexpr std::uint32_t kShfWrite = 0x1;
constexpr std::uint32_t kShfAlloc = 0x2;
constexpr std::uint32_t kSramBase = emu::chip::kSram.base;
constexpr std::uint32_t kSramEnd = emu::chip::kSram.base + emu::chip::kSram.size;
constexpr std::uint32_t kModuleDataBudget = 52;
// The image keeps the top of SRAM for its stack.
constexpr std::uint32_t kStackBytes = 512;

// Vector table entry by entry; "" marks a reserved entry, which must be 0.
constexpr std::array<std::string_view, 57> kEntries = {
    "_stack_top",
    "Reset_Handler",
    "NMI_Handler",
    "HardFault_Handler",
    "MemManage_Handler",
    "BusFault_Handler",
    "UsageFault_Handler",
    "",
    "",
    "",
    "",
    "SVC_Handler",
    "DebugMon_Handler",
    "",
    "PendSV_Handler",
    "SysTick_Handler",
    "PSS_IRQHandler",
    "CS_IRQHandler",
    "PCM_IRQHandler",
    "WDT_A_IRQHandler",
    "FPU_IRQHandler",
    "FLCTL_IRQHandler",
    "COMP_E0_IRQHandler",
    "COMP_E1_IRQHandler",
    "TA0_0_IRQHandler",
    "TA0_N_IRQHandler",
    "TA1_0_IRQHandler",
    "TA1_N_IRQHandler",
    "TA2_0_IRQHandler",
    "TA2_N_IRQHandler",
    "TA3_0_IRQHandler",
    "TA3_N_IRQHandler",
    "EUSCIA0_IRQHandler",
    "EUSCIA1_IRQHandler",
    "EUSCIA2_IRQHandler",
    "EUSCIA3_IRQHandler",
    "EUSCIB0_IRQHandler",
    "EUSCIB1_IRQHandler",
    "EUSCIB2_IRQHandler",
    "EUSCIB3_IRQHandler",
    "ADC14_IRQHandler",
    "T32_INT1_IRQHandler",
    "T32_INT2_IRQHandler",
    "T32_INTC_IRQHandler",
    "AES256_IRQHandler",
    "RTC_C_IRQHandler",
    "DMA_ERR_IRQHandler",
    "DMA_INT3_IRQHandler",
    "DMA_INT2_IRQHandler",
    "DMA_INT1_IRQHandler",
    "DMA_INT0_IRQHandler",
    "PORT1_IRQHandler",
    "PORT2_IRQHandler",
    "PORT3_IRQHandler",
    "PORT4_IRQHandler",
    "PORT5_IRQHandler",
    "PORT6_IRQHandler",
};
// Device interrupt n is vector entry 16 + n.
constexpr std::size_t vectorEntry(const emu::chip::Block& model, unsigned line) {
    return 16 + model.line(line);
}
constexpr std::size_t kLinkEntry = vectorEntry(emu::chip::kUart, 0);
constexpr std::size_t kButtonEntry = vectorEntry(emu::chip::kPorts, 0);  // S1 on P1.1

bool isApplicationEntry(std::size_t entry) {
    return entry == kLinkEntry || entry == kButtonEntry;
}

class Image : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { image_ = emu::ElfImage::load(LINKPING_ELF, loadError_); }

    void SetUp() override { ASSERT_TRUE(image_) << loadError_; }

    const emu::ElfImage& image() const { return *image_; }

    emu::ElfSymbol symbol(std::string_view name) const {
        const auto s = image_->symbol(name);
        EXPECT_TRUE(s) << name << " is not in the image";
        return s.value_or(emu::ElfSymbol{});
    }

    std::uint32_t entry(std::size_t index) const {
        const auto word = image_->wordAt(static_cast<std::uint32_t>(4 * index));
        EXPECT_TRUE(word) << "no word at vector entry " << index;
        return word.value_or(0xFFFFFFFFu);
    }

    static inline std::optional<emu::ElfImage> image_;
    static inline std::string loadError_;
};

TEST_F(Image, VectorTableIsTheFiftySevenWordsAtAddressZero) {
    const auto table = symbol("interruptVectors");
    EXPECT_EQ(table.value, 0u);
    EXPECT_EQ(table.size, 57u * 4u);
}

TEST_F(Image, EveryVectorEntryLeadsWhereTheTableSays) {
    const std::uint32_t defaultHandler = symbol("Default_Handler").value;
    EXPECT_EQ(entry(0), kSramEnd) << "initial stack pointer";
    for (std::size_t i = 1; i < kEntries.size(); ++i) {
        SCOPED_TRACE("vector entry " + std::to_string(i) + " " + std::string(kEntries[i]));
        if (kEntries[i].empty()) {
            EXPECT_EQ(entry(i), 0u);
        } else if (i == 1 || isApplicationEntry(i)) {
            const auto handler = symbol(kEntries[i]);
            EXPECT_EQ(entry(i), handler.value | 1u) << "not the Thumb address of the handler";
            EXPECT_NE(handler.value, defaultHandler);
        } else {
            EXPECT_EQ(entry(i), defaultHandler | 1u);
        }
    }
}

// The emulator's models raise the lines of the chip's memory map; the image's
// vector table, written from the firmware's own register map, must name the
// same peripheral at each of them.
TEST(MemoryMap, EveryModelLineIsTheVectorEntryOfItsPeripheral) {
    struct Line {
        const emu::chip::Block& model;
        unsigned index;
        std::string_view handler;
    };
    const Line lines[] = {
        {emu::chip::kUart, 0, "EUSCIA2_IRQHandler"},
        {emu::chip::kWatchdog, 0, "WDT_A_IRQHandler"},
        {emu::chip::kTimer32, 0, "T32_INT1_IRQHandler"},
        {emu::chip::kTimer32, 1, "T32_INT2_IRQHandler"},
        {emu::chip::kTimer32, 2, "T32_INTC_IRQHandler"},
        {emu::chip::kPorts, 0, "PORT1_IRQHandler"},
        {emu::chip::kPorts, 5, "PORT6_IRQHandler"},
    };
    for (const Line& l : lines) {
        ASSERT_LT(l.index, l.model.interrupts) << l.model.name;
        EXPECT_EQ(kEntries.at(vectorEntry(l.model, l.index)), l.handler)
            << l.model.name << " line " << l.index;
    }
    for (const emu::chip::Block& b : emu::chip::kMemoryMap) {
        EXPECT_LE(vectorEntry(b, b.interrupts), kEntries.size())
            << b.name << " raises lines past the table";
    }
}

TEST_F(Image, HandlersAreWeakUnlessTheApplicationDefinesThem) {
    EXPECT_EQ(symbol("Reset_Handler").bind, kStbWeak);
    EXPECT_EQ(symbol("Default_Handler").bind, kStbWeak);
    for (std::size_t i = 2; i < kEntries.size(); ++i) {
        if (kEntries[i].empty()) {
            continue;
        }
        SCOPED_TRACE(std::string(kEntries[i]));
        const auto handler = symbol(kEntries[i]);
        EXPECT_EQ(handler.bind, isApplicationEntry(i) ? kStbGlobal : kStbWeak);
    }
}

TEST_F(Image, ModuleDataFitsItsBudgetBelowTheStack) {
    std::uint32_t total = 0;
    for (const auto& s : image().sections()) {
        const bool inSram = s.addr >= kSramBase && s.addr < kSramEnd;
        if ((s.flags & (kShfAlloc | kShfWrite)) == (kShfAlloc | kShfWrite) && inSram) {
            total += s.size;
            EXPECT_LE(s.addr + s.size, kSramEnd - kStackBytes)
                << s.name << " reaches into the stack";
        }
    }
    EXPECT_LE(total, kModuleDataBudget) << "module data (.data + .bss and the like) in bytes";
}

TEST_F(Image, NoHeapIsLinkedIn) {
    for (const char* name : {"malloc", "free", "_malloc_r", "_free_r", "_sbrk", "_sbrk_r"}) {
        EXPECT_FALSE(image().symbol(name)) << name << " is linked in";
    }
}

}  // namespace
