// The far end's rules over sequences of events: what it answers, what it sends
// again and when, what it counts.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/far_end_policy.h"

namespace protocol {
namespace {

using Policy = FarEndPolicy;
constexpr Policy::Picos kMs = 1'000'000'000;
constexpr Policy::Picos kRetry = 50 * kMs;

// The emulator's far end: its own rules only.
Policy::Options farEnd(bool silent = false, Policy::Picos retryAfter = kRetry) {
    Policy::Options o;
    o.silent = silent;
    o.retryAfter = retryAfter;
    return o;
}

// Runs a script of space-separated steps, 1 ms apart unless a timer runs out,
// and writes down what the policy says and, at the end, its tally's non-zero
// figures:
//   pN  ping of value N        -> aD (answer digit D), h (heard, no answer), i (ignored);
//           with `showLost`, aDgFxK: the K pings from F on never came
//   s   the oldest owed answer goes out
//   lD  a report line with digit D
//   e   echo of "B"
//   hB, hS   "B" or "S" handed over; xB, xS: sent
//   x   a press: a ping is due within 10 ms
//   tA, tR  the answer timer or the arm timer runs out -> sD (send D), idle, none,
//           cut (end the line under way); "tA-" or "tR-" when the timer is not
//           running; with `showLost`, a send is followed by w (the answer
//           waiting lost) or r (one more ping lost), u (for a ping unseen) or
//           c (a check)
//   u, n    a line is under way, or no longer
//   f       the driver starts afresh; q: measuring is over
class Script {
  public:
    explicit Script(Policy::Options o = farEnd(), bool showLost = false)
        : policy_(o), showLost_(showLost) {}

    std::string operator()(const std::string& script) {
        std::istringstream in(script);
        std::string step;
        while (in >> step) {
            this->step(step);
        }
        const auto t = policy_.tally(now_);
        const std::pair<const char*, std::uint64_t> figures[] = {{"reported", t.reported},
                                                                 {"mismatched", t.mismatched},
                                                                 {"lost", t.lost},
                                                                 {"unexpected", t.unexpected},
                                                                 {"resent", t.resent},
                                                                 {"unseen", t.unseen},
                                                                 {"ignored", t.ignored},
                                                                 {"armsResent", t.armsResent},
                                                                 {"armGivenUp", t.armGivenUp}};
        out_ << '|';
        for (const auto& [name, value] : figures) {
            if (value != 0) {
                out_ << ' ' << name << '=' << value;
            }
        }
        return out_.str();
    }
    Policy& policy() { return policy_; }
    Policy::Picos now() const { return now_; }

  private:
    void step(const std::string& s) {
        const char k = s[0];
        const auto arg = s.size() > 1 ? s.substr(1) : std::string();
        if (k != 't') {
            now_ += kMs;
        }
        switch (k) {
            case 'p': {
                const auto o = policy_.ping(static_cast<std::uint8_t>(std::stoi(arg)));
                if (o.answer) {
                    owed_.push_back(*o.answer);
                    out_ << 'a' << static_cast<char>(*o.answer);
                    if (showLost_ && o.skipped > 0) {
                        out_ << 'g' << int{o.skippedFrom} << 'x' << o.skipped;
                    }
                    out_ << ' ';
                } else {
                    out_ << (o.heard ? "h " : "i ");
                }
                break;
            }
            case 's':
                policy_.answerSent(owed_.front(), now_);
                owed_.pop_front();
                break;
            case 'l':
                policy_.line(static_cast<std::uint8_t>(arg[0]), now_);
                break;
            case 'e':
                policy_.echo();
                break;
            case 'u':
            case 'n':
                policy_.lineUnderWay(k == 'u');
                break;
            case 'f':
                policy_.forget();
                owed_.clear();
                break;
            case 'q':
                policy_.stopping();
                break;
            case 'h':
                policy_.handedOver(static_cast<std::uint8_t>(arg[0]), now_);
                break;
            case 'x':
                if (arg.empty()) {
                    policy_.expectPing(now_ + 10 * kMs);
                } else {
                    policy_.sent(static_cast<std::uint8_t>(arg[0]));
                }
                break;
            case 't': {
                const auto which = arg == "A" ? Policy::Timer::Answer : Policy::Timer::Arm;
                const auto d = policy_.deadline(which);
                if (!d.at) {
                    out_ << s << "- ";
                    break;
                }
                now_ = *d.at;
                const auto a = policy_.tick(which, now_);
                if (a.kind == Policy::Action::Kind::Send) {
                    out_ << 's' << static_cast<char>(a.byte);
                    if (showLost_ && a.lost != Policy::Action::Lost::None) {
                        out_ << (a.lost == Policy::Action::Lost::Waiting ? 'w' : 'r');
                    } else if (showLost_ && a.what == Policy::Action::What::Unseen) {
                        out_ << 'u';
                    } else if (showLost_ && a.what == Policy::Action::What::Probe) {
                        out_ << 'c';
                    }
                    out_ << ' ';
                } else if (a.kind == Policy::Action::Kind::CutLine) {
                    out_ << "cut ";
                } else {
                    out_ << (a.kind == Policy::Action::Kind::Idle ? "idle " : "none ");
                }
                break;
            }
            default:
                FAIL() << "unknown step " << s;
        }
    }

    Policy policy_;
    bool showLost_;
    Policy::Picos now_ = 0;
    std::deque<std::uint8_t> owed_;
    std::ostringstream out_;
};

// Answers, reports, pings 1..n of bursts, as steps.
std::string pings(int from, int to) {
    std::string s;
    for (int v = from; v <= to; ++v) {
        const auto d = std::to_string((v - 1) % 8 + 1);
        s += " p" + std::to_string(v) + " s l" + d;
    }
    return s;
}

std::string answers(int from, int to) {
    std::string s;
    for (int v = from; v <= to; ++v) {
        s += "a" + std::to_string((v - 1) % 8 + 1) + " ";
    }
    return s;
}

TEST(FarEndPolicy, SequencesOfEvents) {
    struct Case {
        const char* what;
        std::string script;
        std::string expected;
    };
    const Case cases[] = {
        {"a ping answered and reported", "p1 s l1", "a1 | reported=1"},
        {"a report that never comes: the answer goes again, its late line counts", "p1 s tA l1",
         "a1 s1 | reported=1 lost=1 resent=1"},
        {"silence after a report mid-burst: the next ping was lost", "p1 s l1 tA l2",
         "a1 s2 | reported=2 unseen=1"},
        {"the answer goes again for as long as no line comes", "p1 s tA tA",
         "a1 s1 s1 | lost=2 resent=2"},
        {"a ping while an answer waits overtakes it", "p1 s p2 s l2", "a1 a2 | reported=1 lost=1"},
        {"out of order while an answer waits is noise; in order is not", "p1 s p7 p2 s l2",
         "a1 i a2 | reported=1 lost=1 ignored=1"},
        {"a due ping is answered whatever its value, and the count follows it",
         "p1 s l1 p5 s l5 tA", "a1 a5 s6 | reported=2 unseen=1"},
        {"a value far off the count goes on by one", "p1 s l1 p100 s l4 tA",
         "a1 a4 s3 | reported=2 unseen=1"},
        {"a line with another digit, and one nothing asked for", "p1 s l2 l3",
         "a1 | mismatched=1 unexpected=1"},
        {"the bursts go on when no S was sent", pings(1, 8) + " tA",
         answers(1, 8) + "s1 | reported=8 unseen=1"},
        {"S sent: silence at the burst's end is the end", " xS" + pings(1, 8) + " tA",
         answers(1, 8) + "idle | reported=8"},
        {"S in a burst: silence mid-burst is still a lost ping", "p1 s l1 xS tA",
         "a1 s2 | reported=1 unseen=1"},
        {"S ends the bursts after the next: noise after the last is ignored",
         "p1 s l1 xS" + pings(2, 16) + " p3", answers(1, 16) + "i | reported=16 ignored=1"},
        {"a burst begun two after the S follows a new press: the bursts go on",
         "p1 s l1 xS" + pings(2, 24) + " tA", answers(1, 24) + "s1 | reported=24 unseen=1"},
        {"a press: a first ping that never comes is answered unseen", "x tA l1",
         "s1 | reported=1 unseen=1"},
        {"a press while an answer waits changes nothing", "p1 s x tA", "a1 s1 | lost=1 resent=1"},
        {"a lost B goes again, three sends in all, then it gives up", "hB tR hB tR hB tR tR",
         "sB sB none tR- | armsResent=2 armGivenUp=1"},
        {"the echo ends the wait for it", "hB e tR", "tR- |"},
        {"a ping ends the wait for the echo too", "hB p1 s tR", "a1 tR- |"},
        {"a new B clears the last one's give-up", "hB tR hB tR hB tR hB",
         "sB sB none | armsResent=2"},
        {"only B is watched", "hS tR", "tR- |"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Script{}(c.script), c.expected) << c.what << ": " << c.script;
    }
}

// linkping's session: it sorts pings from noise itself, ends a line cut short
// at a time-out, counts what each time-out says was lost, checks on an armed
// instrument that sends no first ping, arms again when an unseen ping's answer
// brings no ping, and stops answering pings unseen once measuring is over.
TEST(FarEndPolicy, TheSessionsOptions) {
    struct Case {
        const char* what;
        std::string script;
        std::string expected;
    };
    const Case cases[] = {
        {"the first time-out loses the answer waiting, each later one one more ping",
         "p1 s tA tA tA", "a1 s1w s1r s1r | lost=3 resent=3"},
        {"an answer to a ping unseen that meets silence is one more ping lost", "p1 s l1 tA tA",
         "a1 s2u s2r | reported=1 lost=1 resent=1 unseen=1"},
        {"a line for it but no ping after it: the instrument is armed again, then checked",
         "p1 s l1 tA l2 tA tA", "a1 s2u sB s8c | reported=2 unseen=1"},
        {"a ping after the unseen ping's answer: pinging goes on", "p1 s l1 tA l2 p3 s l3 tA",
         "a1 s2u a3 s4u | reported=3 unseen=2"},
        {"the count is at the value the session took for a ping", "p1 s l1 p200 s l8 tA",
         "a1 a8 s1u | reported=2 unseen=1"},
        {"armed with no ping since: silence gets a check, again after its line", "x tA l8 tA tA",
         "s8c s8c s8w | reported=1 lost=1 resent=1"},
        {"a first ping ends the checks", "x p1 s l1 tA", "a1 s2u | reported=1 unseen=1"},
        {"the ping after a line cut short was lost with its end", "p1 s u tA n l1 tA",
         "a1 cut s2u | reported=1 unseen=1"},
        {"a line cut short before any ping: a check, after the time-out", "x tA u tA n l8 tA",
         "s8c cut s8c | reported=1"},
        {"after an answer sent again, the pings before the next one seen never came",
         "p1 s tA p4 s l4", "a1 s1w a4g2x2 | reported=1 lost=2 resent=1"},
        {"after the answer to a ping unseen too, unless a burst or more is missing",
         "p1 s l1 tA p11 s l3", "a1 s2u a3 | reported=2 lost=1 unseen=1"},
        {"the ping due after a time-out skips none", "p1 s tA p2 s l2",
         "a1 s1w a2 | reported=1 lost=2 resent=1"},
        {"none are counted once measuring is over", "p1 s q tA p4", "a1 s1w a4 | lost=1 resent=1"},
        {"once measuring is over, silence after a line is the end", "p1 s l1 q tA",
         "a1 tA- | reported=1"},
        {"an answer waiting still goes again, but its line is the last", "p1 s q tA l1 tA",
         "a1 s1w tA- | reported=1 lost=1 resent=1"},
        {"a line under way at the time-out is cut, and its end is the report", "p1 s u tA n l1",
         "a1 cut | reported=1"},
        {"a cut line that brings no report runs the timer out again at once", "p1 s u tA n tA",
         "a1 cut s1w | lost=1 resent=1"},
        {"a line that ended before the time-out is no cut line", "p1 s u n tA",
         "a1 s1w | lost=1 resent=1"},
        {"every ping is answered, in order or not", "p1 s p7 s l7", "a1 a7 | reported=1 lost=1"},
        {"starting afresh leaves nothing waiting and no timer", "p1 s f tA l1",
         "a1 tA- | unexpected=1"},
        {"an answer waits again after a fresh start", "p1 f p2 s tA",
         "a1 a2 s2w | lost=1 resent=1"},
    };
    Policy::Options o = farEnd();
    o.driverSortsPings = true;
    o.cutLineAtTimeOut = true;
    o.probe = '8';
    o.rearmAfterUnseen = 1;
    o.skippedAreLost = true;
    for (const auto& c : cases) {
        EXPECT_EQ(Script(o, true)(c.script), c.expected) << c.what << ": " << c.script;
    }
    // The ping after a line cut short is answered at the line's end, not a
    // time-out later.
    Script cut(o, true);
    cut("p1 s u tA n l1");
    EXPECT_EQ(cut.policy().deadline(Policy::Timer::Answer).at, cut.now());
    // "B" waits for its echo as long as the session's echo wait, not the time-out.
    Policy::Options echoWait = o;
    echoWait.armWait = 3 * kRetry;
    Script arm(echoWait, true);
    arm("hB");
    EXPECT_EQ(arm.policy().deadline(Policy::Timer::Arm).at, arm.now() + 3 * kRetry);
    // The emulator's far end sends again whatever a line under way, and takes
    // pings out of order while an answer waits for noise.
    EXPECT_EQ(Script{}("p1 s u tA p7"), "a1 s1 i | lost=1 resent=1 ignored=1");
}

TEST(FarEndPolicy, SilentOrNeverRetryingSetsNoTimer) {
    for (const auto& [options, expected] :
         {std::pair{farEnd(true), std::string("h h tA- tR- | unexpected=1")},
          std::pair{farEnd(false, 0), std::string("a1 a2 tA- tR- | unexpected=1")}}) {
        EXPECT_EQ(Script{options}("hB p1 l1 x p2 tA tR"), expected);
    }
}

TEST(FarEndPolicy, CountsPingsAnswersAndTheLongestStall) {
    Script run;
    // First byte at 1 ms, lines at 4 and 20 ms, asked at 80 ms.
    run("hS p1 s l1 p2 s" + std::string(13, ' ') + "l2");
    EXPECT_EQ(run.policy().pingsSeen(), 2u);
    EXPECT_EQ(run.policy().answersSent(), 2u);
    EXPECT_FALSE(run.policy().awaitingReport());
    EXPECT_EQ(run.policy().tally(run.now()).longestStall, 3 * kMs);
    EXPECT_EQ(run.policy().tally(run.now() + 10 * kMs).longestStall, 10 * kMs);
    // Each setting of a timer is a new generation, even at the same deadline.
    const auto before = run.policy().deadline(Policy::Timer::Answer);
    run.policy().expectPing(0);  // a line has set it: unchanged
    EXPECT_EQ(run.policy().deadline(Policy::Timer::Answer).generation, before.generation);
    run.policy().line('3', *before.at - kRetry);
    EXPECT_NE(run.policy().deadline(Policy::Timer::Answer).generation, before.generation);
    EXPECT_EQ(run.policy().deadline(Policy::Timer::Answer).at, before.at);
}

}  // namespace
}  // namespace protocol
