// The idle skip changes nothing anyone can see: over a table of scenarios
// (every silicon corner key at each of its values other than the default,
// every link fault, jittered far ends, timed scripts, several seeds),
// linkping-emu's transcript, its report lines with their device times, its
// summary and what it says on standard error are byte-identical with the idle
// skip and with every busy-wait instruction executed. Short rows are also run
// one instruction at a time (--single-step), the slowest and plainest
// reference. A difference names the scenario, the mode and the first line
// that differs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

struct Scenario {
    const char* name;
    const char* args;      // linkping-emu options, as a shell reads them
    bool stepped = false;  // short enough to run in single steps too
};

// Runs linkping-emu's own script (B at 1 ms, a press at 2 ms, 24 report lines)
// unless a row brings its own; every run ends at its --for (1 s if none).
const Scenario kScenarios[] = {
    // Silicon corners, each key at each of its other values.
    {"IesRising", "--silicon ies=0"},
    {"IesRandom", "--silicon ies=random --seed 2"},
    {"P1IesRising", "--silicon p1ies=0 --turnaround 37us --jitter 300us --seed 3"},
    {"P1IesRandom", "--silicon p1ies=random --seed 4"},
    {"OutHigh", "--silicon out=1"},
    {"OutRandom", "--silicon out=random --seed 5"},
    {"P2OutHigh", "--silicon p2out=1"},
    {"SramRandom", "--silicon sram=random --seed 6"},
    {"PullupRise", "--silicon pullup-rise=50us --turnaround 37us --jitter 300us --seed 7"},
    {"PullupRiseLong", "--silicon pullup-rise=3ms,p1ies=0"},
    {"Pmr", "--silicon pmr=1ms"},
    {"PmrBusy", "--silicon pmr=100us,pmr-busy=30us"},
    {"DcoFast", "--silicon dco=2.5 --turnaround 37us --jitter 300us --seed 8"},
    {"DcoSlow", "--silicon dco=-2.5 --turnaround 37us --jitter 300us --seed 9"},
    {"TlvErased", "--silicon tlv=erased --allow-limits"},
    {"TlvZero", "--silicon tlv=zero --allow-limits"},
    {"TxStartBit", "--silicon tx-start=1bit --turnaround 37us --jitter 300us --seed 10"},
    {"BusyStartBit", "--silicon busy=startbit --turnaround 0"},
    {"RxifgStopMid", "--silicon rxifg=stop-mid --turnaround 37us --jitter 300us --seed 8"},
    {"RxifgStopMidZero", "--silicon rxifg=stop-mid --turnaround 0"},
    {"EusciLate", "--silicon tx-start=1bit,busy=startbit,rxifg=stop-mid --jitter 200us --seed 11"},
    {"FarBaudFast", "--silicon far-baud=2.5 --turnaround 37us --jitter 300us --seed 12"},
    {"FarBaudSlow", "--silicon far-baud=-2.5 --turnaround 37us --jitter 300us --seed 13"},
    {"SiliconRandom1", "--silicon ies=random,out=random,sram=random,dco=1.5 --seed 14"},
    // Link faults; each ends at its --for, as a loss may stall the run.
    {"Noise", "--noise 1e-3 --seed 3 --reports 0 --for 300ms"},
    {"NoiseToDevice",
     "--noise 3e-3 --fault-direction 'host->dev' --seed 4 --reports 0 --for 300ms"},
    {"NoiseFromDevice",
     "--noise 1e-3 --fault-direction 'dev->host' --jitter 300us --seed 5 --reports 0 --for 300ms"},
    {"NoiseStopMid", "--noise 2e-3 --silicon rxifg=stop-mid --seed 6 --reports 0 --for 300ms"},
    {"Drop", "--drop 0.05 --seed 5 --reports 0 --for 300ms"},
    {"Dup", "--dup 0.05 --seed 6 --jitter 100us --reports 0 --for 300ms"},
    {"FaultsFrom",
     "--noise 1e-3 --drop 0.02 --dup 0.02 --faults-from 30ms --seed 7 --reports 0 "
     "--for 300ms"},
    {"Break", "--at 1ms send:B --at 2ms press --at 40ms break:2ms --reports 0 --for 200ms"},
    {"BreakShort", "--at 1ms send:B --at 2ms press --at 23.3ms break:30us --reports 0 --for 200ms"},
    {"Unplug", "--at 1ms send:B --at 2ms press --at 30ms unplug:20ms --reports 0 --for 250ms"},
    {"FarBaudGarbled", "--silicon far-baud=6 --reports 0 --for 100ms"},
    {"FarBaudGarbledSlow", "--silicon far-baud=-6 --seed 2 --reports 0 --for 100ms"},
    // Jittered far ends, several seeds.
    {"Jitter1", "--turnaround 37us --jitter 300us --seed 1"},
    {"Jitter2", "--turnaround 0 --jitter 500us --seed 2"},
    {"Jitter3", "--turnaround 1ms --jitter 1ms --seed 3 --reports 40"},
    {"Silent", "--far-end silent --at 1ms send:B --at 2ms press --for 50ms"},
    // Timed scripts: press, release, bounce, S and B in the middle of a burst.
    {"PressBeforeArming", "--at 1ms press --at 3ms release --at 5ms send:B --reports 16"},
    {"Bounce",
     "--at 1ms send:B --at 2ms bounce:5 --at 30ms release --at 60ms bounce:3 --for 150ms"},
    {"StopMidBurst",
     "--at 1ms send:B --at 2ms press --at 12.3ms send:S --at 40ms send:B --at 42ms press --for "
     "120ms"},
    {"ArmMidBurst",
     "--at 1ms send:B --at 2ms press --at 13.7ms send:B --jitter 200us --seed 4 "
     "--for 120ms"},
    {"Text", "--at 1ms 'send:B1xyz' --at 2ms press --at 9ms 'send:S\\r\\nB' --for 80ms"},
    // Short rows, in single steps too.
    {"StepDefault", "--at 1ms send:B --at 2ms press --for 30ms", true},
    {"StepStopMid",
     "--silicon rxifg=stop-mid --turnaround 37us --jitter 300us --seed 8 --at 1ms send:B --at 2ms "
     "press --for 30ms",
     true},
    {"StepEusciLate",
     "--silicon tx-start=1bit,busy=startbit --jitter 200us --seed 3 --at 1ms send:B --at 2ms "
     "press --for 30ms",
     true},
    {"StepNoise", "--noise 5e-3 --seed 9 --at 1ms send:B --at 2ms press --for 30ms", true},
    {"StepBounceAndStop",
     "--silicon pullup-rise=50us --at 1ms send:B --at 2ms bounce:4 --at 12ms send:S --at 16ms "
     "send:B --for 30ms",
     true},
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name << ": " << s.args;
}

struct Output {
    int status = -1;
    std::string out, err;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Output runEmu(const std::string& args, const linkping::TempDir& dir) {
    const std::string errPath = (dir / "stderr").string();
    const std::string cmd =
        std::string(LINKPING_EMU) + " " + LINKPING_ELF + " " + args + " 2>" + errPath;
    Output o;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        return o;
    }
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
        o.out.append(buf, n);
    }
    const int w = pclose(p);
    o.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    o.err = readAll(errPath);
    return o;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "" when the texts are the same, else the first line where they part.
std::string firstDifference(const std::string& a, const std::string& b) {
    if (a == b) {
        return "";
    }
    const auto la = linesOf(a), lb = linesOf(b);
    for (std::size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "(none)";
        const std::string y = i < lb.size() ? lb[i] : "(none)";
        if (x != y) {
            return "line " + std::to_string(i + 1) + ": \"" + x + "\" against \"" + y + "\"";
        }
    }
    return "the same lines, other line ends";
}

class Oracle : public testing::TestWithParam<Scenario> {};

void expectSame(const char* scenario, const std::string& what, const Output& skip,
                const Output& other) {
    EXPECT_EQ(skip.status, other.status) << scenario << ", " << what << ": exit status";
    const std::string out = firstDifference(skip.out, other.out);
    EXPECT_EQ(out, "") << scenario << ", " << what << ", standard output: idle skip " << out;
    const std::string err = firstDifference(skip.err, other.err);
    EXPECT_EQ(err, "") << scenario << ", " << what << ", standard error: idle skip " << err;
}

TEST_P(Oracle, IdleSkipExactAndSingleStepsAgree) {
    const Scenario& s = GetParam();
    const linkping::TempDir dir("linkping-oracle");
    // The transcript (every byte both ways, the LED and the button, the faults
    // with their times) and the plain output (report lines with the device
    // times they arrived at, the summary, the far end's tally).
    for (const char* view : {"--transcript", ""}) {
        // A row that never gets its report lines still ends (a quiet wait ends
        // the run by itself only with the idle skip's help).
        std::string args = std::string(s.args) + " " + view;
        if (args.find("--for") == std::string::npos) {
            args += " --for 1s";
        }
        const Output skip = runEmu(args, dir);
        EXPECT_FALSE(skip.out.empty()) << s.name << ": no output";
        expectSame(s.name, std::string("--no-idle-skip ") + view, skip,
                   runEmu(args + " --no-idle-skip", dir));
        if (*view != '\0') {
            // The direct stores change where Unicorn's stores go, never what they do.
            expectSame(s.name, std::string("--no-direct-stores ") + view, skip,
                       runEmu(args + " --no-direct-stores", dir));
        }
        if (s.stepped && *view != '\0') {
            expectSame(s.name, std::string("--single-step ") + view, skip,
                       runEmu(args + " --single-step", dir));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Oracle, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& i) { return i.param.name; });

}  // namespace
