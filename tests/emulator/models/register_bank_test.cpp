// The shared register bank: masks, write-one-to-clear, hooks, width splitting
// and the notes of unmodelled writes, on a small model of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "chip/register_bank.h"

namespace emu::test {
namespace {

struct Notes : UnmodelledReporter {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // address, value
    void unmodelledWrite(const std::string&, std::uint32_t address, std::uint32_t value) override {
        writes.emplace_back(address, value);
    }
};

// 0x00 CTL: 32 bits, 0x00FF00FF writable; 0x04 ID: read-only; 0x08 FLAGS: 16
// bits, the low byte cleared by ones; 0x0A COUNT: 16 bits, read through a hook
// that counts the reads (stored + reads before this one), and a peek that does
// not count; 0x0C CMD: a write hook; 0x14 KEY: 16 bits that take only whole
// writes (any other access goes to its own hook, as made); 0x40: a byte whose
// read has a side effect.
struct Model {
    explicit Model(Notes& notes)
        : bank("TEST", UnmodelledNote(notes, 0x40000000),
               {
                   {0x00, 4, 0x00000011u, 0x00FF00FFu, 0},
                   {0x04, 4, 0xCAFE0001u, 0, 0},
                   {0x08, 2, 0x00A5u, 0, 0x00FFu},
                   {0x0A, 2, 0x0100u, 0, 0, [](Model& m, std::uint32_t v) { return v + m.reads++; },
                    nullptr, true, [](const Model& m, std::uint32_t v) { return v + m.reads; }},
                   {0x0C, 4, 0, 0xFFFFFFFFu, 0, nullptr,
                    [](Model& m, std::uint32_t v) { m.commands.push_back(v); }},
                   {0x14, 2, 0x1111u, 0xFFFFu, 0, nullptr,
                    [](Model& m, std::uint32_t v) { m.keys.push_back(v); }, false, nullptr,
                    [](Model& m, const Bank::Access& a) { m.partials.push_back(a); }},
                   {0x40, 1, 0, 0, 0, nullptr, nullptr, true},  // a flag past the first 64 bytes
               }) {}
    std::uint32_t read(std::uint32_t o, unsigned n) { return bank.read(*this, o, n); }
    void write(std::uint32_t o, unsigned n, std::uint32_t v) { bank.write(*this, o, n, v); }

    using Bank = chip::RegisterBank<Model>;
    std::uint32_t reads = 0;
    std::vector<std::uint32_t> commands;
    std::vector<std::uint32_t> keys;
    std::vector<Bank::Access> partials;
    Bank bank;
};

TEST(RegisterBank, ReadsSplitIntoTheBytesOfEachRegister) {
    Notes notes;
    Model m(notes);
    struct Case {
        std::uint32_t offset;
        unsigned size;
        std::uint32_t want;
    } cases[] = {
        {0x04, 4, 0xCAFE0001u}, {0x07, 1, 0xCAu},
        {0x06, 2, 0xCAFEu},     {0x08, 4, 0x010000A5u},  // FLAGS and COUNT in one word
        {0x10, 4, 0},                                    // nothing there
        {0x0E, 4, 0x0000},                               // the top half of CMD, then nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.read(c.offset, c.size), c.want) << std::hex << c.offset << " size " << c.size;
    }
    EXPECT_EQ(m.bank.peek(m, 0x08, 4), 0x010100A5u) << "a peek shows the next read's value";
    EXPECT_EQ(m.bank.peek(m, 0x0B, 1), 0x01u);
    EXPECT_EQ(m.read(0x0A, 2), 0x0101u) << "and changes nothing";
    EXPECT_EQ(m.bank.peek(m, 0x04, 4), 0xCAFE0001u);
    EXPECT_FALSE(m.bank.pure(0x08, 4)) << "COUNT's read has a side effect";
    EXPECT_TRUE(m.bank.pure(0x00, 4));
    for (const auto& [offset, size, pure] : {std::tuple{0x3Du, 4u, false},
                                             {0x40u, 1u, false},
                                             {0x3Cu, 4u, true},
                                             {0x41u, 2u, true},
                                             {0x1000u, 4u, true}}) {
        EXPECT_EQ(m.bank.pure(offset, size), pure) << std::hex << offset << " size " << size;
    }
    EXPECT_TRUE(notes.writes.empty());
}

TEST(RegisterBank, WritesKeepWritableBitsClearOnesAndNoteWhatIsNotModelled) {
    Notes notes;
    Model m(notes);
    m.write(0x00, 4, 0xFFFFFFFFu);
    EXPECT_EQ(m.read(0x00, 4), 0x00FF00FFu) << "only the writable bits";
    m.write(0x02, 1, 0x00);  // one byte: the others stay
    EXPECT_EQ(m.read(0x00, 4), 0x000000FFu);

    m.write(0x08, 2, 0xFF21u);
    EXPECT_EQ(m.read(0x08, 2), 0x0084u) << "ones clear, zeros and the high byte leave bits alone";

    m.write(0x0C, 2, 0xBEEFu);  // the low half of CMD: the hook sees the whole register
    m.write(0x0E, 2, 0x1234u);
    EXPECT_EQ(m.commands, (std::vector<std::uint32_t>{0x0000BEEFu, 0x1234BEEFu}));

    m.write(0x04, 4, 0x5u);   // read-only
    m.write(0x20, 4, 0x77u);  // no register: one note for the whole access
    EXPECT_EQ(m.read(0x04, 4), 0xCAFE0001u);
    EXPECT_EQ(notes.writes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                {0x40000004u, 0x5u}, {0x40000020u, 0x77u}}));

    m.bank.reset();
    EXPECT_EQ(m.read(0x00, 4), 0x00000011u);
    EXPECT_EQ(m.read(0x08, 2), 0x00A5u);
}

TEST(RegisterBank, WholeOnlyRegisterHandsEveryOtherAccessToItsHookAsMade) {
    Notes notes;
    Model m(notes);
    struct Case {
        std::uint32_t offset;
        unsigned size;
        std::uint32_t value;
    } cases[] = {
        {0x14, 1, 0xAB},         // its low byte
        {0x15, 1, 0xCD},         // its high byte
        {0x14, 4, 0x12345678u},  // more than it
        {0x12, 4, 0x9ABCDEF0u},  // a word that ends in it: no note for the bytes before
    };
    for (const Case& c : cases) {
        m.write(c.offset, c.size, c.value);
        ASSERT_FALSE(m.partials.empty());
        const auto& a = m.partials.back();
        EXPECT_EQ(a.offset, c.offset);
        EXPECT_EQ(a.size, c.size);
        EXPECT_EQ(a.value, c.value);
        EXPECT_EQ(m.read(0x14, 2), 0x1111u) << "nothing stored from a partial write";
    }
    EXPECT_EQ(m.partials.size(), std::size(cases)) << "one call per access";
    EXPECT_TRUE(m.keys.empty());
    EXPECT_TRUE(notes.writes.empty());

    m.write(0x14, 2, 0x2222u);  // the whole register: stored, and the written hook
    EXPECT_EQ(m.read(0x14, 2), 0x2222u);
    EXPECT_EQ(m.keys, (std::vector<std::uint32_t>{0x2222u}));
    EXPECT_EQ(m.partials.size(), std::size(cases));
    EXPECT_EQ(m.read(0x15, 1), 0x22u) << "reads still split";
}

}  // namespace
}  // namespace emu::test
