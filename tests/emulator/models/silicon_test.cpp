// The silicon corner text: every key, the errors, and the description that
// names a corner in test output.
#include <gtest/gtest.h>

#include "silicon.h"

namespace emu::test {
namespace {

constexpr Picos kUs = kPicosPerSecond / 1'000'000;

TEST(SiliconCorners, KeysSetTheirValues) {
    Silicon s;
    applySilicon("p1ies=0,out=1,p3out=random,sram=random,pullup-rise=50us,pmr=0.2ms", s);
    applySilicon("pmr-busy=10us,dco=-2.5,tlv=zero", s);
    applySilicon("tx-start=1bit,busy=startbit,rxifg=stop-mid,far-baud=+1.5%", s);
    EXPECT_EQ(s.ies[0], Silicon::Fill::Zero);
    EXPECT_EQ(s.ies[1], Silicon::Fill::Ones) << "only port 1";
    EXPECT_EQ(s.out[0], Silicon::Fill::Ones);
    EXPECT_EQ(s.out[2], Silicon::Fill::Random);
    EXPECT_EQ(s.sram, Silicon::Fill::Random);
    EXPECT_EQ(s.pullupRise, 50 * kUs);
    EXPECT_EQ(s.pmr, 200 * kUs);
    EXPECT_EQ(s.pmrBusyDelay, 10 * kUs);
    EXPECT_DOUBLE_EQ(s.dcoErrorPercent, -2.5);
    EXPECT_EQ(s.tlv, Silicon::Tlv::Zero);
    EXPECT_EQ(s.txStart, Silicon::TxStart::OneBit);
    EXPECT_EQ(s.busy, Silicon::Busy::AtStartBit);
    EXPECT_EQ(s.rxifg, Silicon::RxIfg::StopMid);
    EXPECT_DOUBLE_EQ(s.farBaudPercent, 1.5);
    EXPECT_EQ(describeSilicon(s),
              "p1ies=0,p1out=1,p2out=1,p3out=random,p4out=1,p5out=1,p6out=1,p7out=1,p8out=1,"
              "p9out=1,p10out=1,sram=random,pullup-rise=50us,pmr=200us,pmr-busy=10us,dco=-2.5,"
              "tlv=zero,tx-start=1bit,busy=startbit,rxifg=stop-mid,far-baud=1.5");
    EXPECT_EQ(describeSilicon(Silicon{}), "default");
}

TEST(SiliconCorners, RefusedCoreVoltageRequestsCountOrAlways) {
    for (const char* text :
         {"pmr-refuse=1", "pmr-refuse=3", "pmr-refuse=1000", "pmr-refuse=always"}) {
        Silicon s;
        applySilicon(text, s);
        Silicon again;
        applySilicon(describeSilicon(s), again);
        EXPECT_EQ(again.pmrRefuse, s.pmrRefuse) << text;
    }
    Silicon s;
    applySilicon("pmr-refuse=3", s);
    EXPECT_EQ(s.pmrRefuse, 3u);
    EXPECT_EQ(describeSilicon(s), "pmr-refuse=3");
    applySilicon("pmr-refuse=always", s);
    EXPECT_EQ(s.pmrRefuse, Silicon::kRefuseAlways);
    EXPECT_EQ(describeSilicon(s), "pmr-refuse=always");
}

TEST(SiliconCorners, BadTextIsOneLineNamingTheItem) {
    struct Case {
        const char* text;
        const char* says;
    };
    for (const Case c :
         {Case{"volts=3", "unknown --silicon key 'volts'"}, Case{"p1ies", "expected KEY=VALUE"},
          Case{"=1", "expected KEY=VALUE"}, Case{"p1ies=2", "p1ies takes 0, 1 or random"},
          Case{"p7ies=0", "unknown --silicon key 'p7ies'"},
          Case{"p11out=0", "unknown --silicon key 'p11out'"},
          Case{"sram=ones", "sram takes zero or random"},
          Case{"pullup-rise=fast", "pullup-rise takes a duration"},
          Case{"pmr=1s", "a duration up to 100000 us"}, Case{"dco=2.6", "from -2.5 to 2.5"},
          Case{"dco=", "from -2.5 to 2.5"}, Case{"dco=nan", "from -2.5 to 2.5"},
          Case{"far-baud=-nan", "from -10 to 10"}, Case{"uncal=10.5", "from -10 to 10"},
          Case{"tlv=none", "factory, erased or zero"},
          Case{"pmr-refuse=-1", "a count from 0 to 1000 or always"},
          Case{"pmr-refuse=1001", "a count from 0 to 1000 or always"},
          Case{"pmr-refuse=", "a count from 0 to 1000 or always"},
          Case{"pmr-refuse=never", "a count from 0 to 1000 or always"}}) {
        Silicon s;
        try {
            applySilicon(c.text, s);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const SiliconError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << c.text << ": " << what;
            EXPECT_EQ(what.find('\n'), std::string::npos);
        }
    }
}

TEST(SiliconCorners, RandomCornersStayInsideTheRangesAndFollowTheSeed) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const Silicon s = randomSilicon(seed);
        EXPECT_LE(s.pullupRise, 200 * kUs);
        EXPECT_LE(s.pmrBusyDelay, s.pmr);
        EXPECT_LE(std::abs(s.dcoErrorPercent), 2.5);
        EXPECT_LE(std::abs(s.farBaudPercent), 2.5);
        Silicon again;
        applySilicon(describeSilicon(s), again);
        EXPECT_EQ(describeSilicon(again), describeSilicon(s)) << "seed " << seed;
    }
    EXPECT_NE(describeSilicon(randomSilicon(1)), describeSilicon(randomSilicon(2)));
}

}  // namespace
}  // namespace emu::test
