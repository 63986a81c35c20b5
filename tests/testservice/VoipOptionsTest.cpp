// The service's VoIP options and per-prefix call rules.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "VoipOptions.h"

namespace {

// Returns what the parser reports for an option at index 0, with no program name before it. `args`
// is taken by value because the parser gets mutable `char*`; the pointers stay valid until the
// call returns.
int consume(std::vector<std::string> args, VoipOptions& o, std::string* error) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return consumeVoipOption(static_cast<int>(argv.size()), argv.data(), 0, o, error);
}

TEST(VoipOptionsTest, OptionsAndTheirErrors) {
    struct Case {
        std::vector<std::string> args;
        int used;
    };
    // `used` counts the arguments taken: 2 for a switch and its value, 0 for a switch that is not
    // a VoIP option, -1 for a missing or refused value. Some rows sit just past a limit: port
    // 70000 exceeds 16 bits, and 4294967296 is 2^32, one more than 32 bits hold.
    const std::vector<Case> cases = {
        {{"--voip", "127.0.0.1:0"}, 2},
        {{"--voip", "127.0.0.1"}, -1},
        {{"--voip", ":5"}, -1},
        {{"--voip", "127.0.0.1:70000"}, -1},
        {{"--ring-ms", "250"}, 2},
        {{"--ring-ms", "-1"}, -1},
        {{"--answer-ms", "x"}, -1},
        {{"--rate", "0.25"}, 2},
        {{"--rate", "-1"}, -1},
        {{"--media", "tone"}, 2},
        {{"--media", "music"}, -1},
        {{"--media", "paced"}, 2},
        {{"--pace-ms", "19.9"}, 2},
        {{"--pace-ms", "5"}, -1},
        {{"--loss", "101"}, -1},
        {{"--jitter-ms", "40"}, 2},
        {{"--delay-ms", "30"}, 2},
        {{"--delay-ms", "2001"}, -1},
        {{"--seed", "9"}, 2},
        {{"--ring-ms"}, -1},
        {{"--http", "127.0.0.1:0"}, 0},
        {{"--rules", "/nonexistent/rules"}, -1},
        {{"--max-per-peer", "0"}, -1},
        {{"--max-per-peer", "16"}, 2},
        {{"--media-pause-at", "1.5"}, 2},
        {{"--media-pause-for", "-1"}, -1},
        {{"--signal-close-at", "x"}, -1},
        {{"--signal-reset-at", "2"}, 2},
        {{"--fault-calls", "1"}, 2},
        {{"--media-jump-at", "3"}, 2},
        {{"--media-jump-at", "-1"}, -1},
        {{"--media-jump-by", "0"}, -1},
        {{"--media-jump-by", "4294967296"}, -1},
    };
    for (const Case& c : cases) {
        // Fresh options and error text for each case, so a message left by an earlier failure
        // cannot satisfy the check below.
        VoipOptions o;
        std::string error;
        EXPECT_EQ(consume(c.args, o, &error), c.used) << c.args[0];
        if (c.used < 0) {
            EXPECT_FALSE(error.empty()) << c.args[0];
        }
    }
    // From here one object takes several options in turn. The return values are not checked, so a
    // refused option shows up as a field with the wrong value.
    VoipOptions o;
    std::string error;
    consume({"--voip", "127.0.0.2:2100"}, o, &error);
    consume({"--rate", "0.25"}, o, &error);
    EXPECT_EQ(o.address, "127.0.0.2");
    EXPECT_EQ(o.port, 2100);
    EXPECT_TRUE(o.addressGiven);
    // The rate is given in whole currency units and kept in cents: 0.25 becomes 25.
    EXPECT_EQ(o.rateCentsPerMinute, 25);
    consume({"--media-pause-at", "1.5"}, o, &error);
    consume({"--media-pause-for", "5"}, o, &error);
    consume({"--signal-reset-at", "0.25"}, o, &error);
    // These times are given in seconds and kept in milliseconds: 1.5 becomes 1500.
    EXPECT_EQ(o.mediaPauseAtMs, 1500);
    EXPECT_EQ(o.mediaPauseForMs, 5000);
    EXPECT_EQ(o.signalResetAtMs, 250);
    EXPECT_EQ(VoipOptions().signalCloseAtMs, -1);
    consume({"--media-jump-at", "2.5"}, o, &error);
    consume({"--media-jump-by", "4294967295"}, o, &error);
    EXPECT_EQ(o.mediaJumpAtMs, 2500);
    // The largest 32-bit value is still accepted whole; the table above refuses the next one.
    EXPECT_EQ(o.mediaJumpBy, 4294967295u);
    // Unset is -1, which the switch itself refuses, so it cannot be confused with a time that was
    // given.
    EXPECT_EQ(VoipOptions().mediaJumpAtMs, -1);
    consume({"--delay-ms", "30"}, o, &error);
    EXPECT_EQ(o.delayMs, 30);
    consume({"--pace-ms", "20.2"}, o, &error);
    // Kept in microseconds so that the fraction survives: 20.2 ms becomes 20200.
    EXPECT_EQ(o.pacePeriodUs, 20200);
    EXPECT_EQ(VoipOptions().pacePeriodUs, 20000);
    // Every switch is in the help text.
    for (const char* name :
         {"--max-per-peer", "--media-pause-at", "--media-pause-for", "--signal-close-at",
          "--signal-reset-at", "--fault-calls", "--media-jump-at", "--media-jump-by", "--pace-ms"})
        EXPECT_NE(std::string(voipUsage()).find(name), std::string::npos) << name;
    EXPECT_FALSE(VoipOptions().addressGiven);
    EXPECT_EQ(VoipOptions().port, 2013);
}

TEST(VoipOptionsTest, RulesFileAndLongestPrefix) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/rules";
    // Each call replaces the file's text. The temporary stream is destroyed at the end of its
    // statement, so the text is flushed and closed before the loader opens the file.
    auto load = [&](const char* text, std::vector<CallRule>& rules, std::string* error) {
        std::ofstream(path) << text;
        rules.clear();
        return loadCallRules(path, rules, error);
    };
    std::vector<CallRule> rules;
    std::string error;
    ASSERT_TRUE(
        load("# comment\n\n0086 ring=10 answer=20\n008613 107  # low\n"
             "0086139 hangup=500 media=silence\n5007 111\n",
             rules, &error))
        << error;
    // The comment line and the blank line make no rule, and the trailing comment does not spoil
    // its own.
    ASSERT_EQ(rules.size(), 4u);
    // This number also starts with 0086 and 008613, both earlier in the file; the longest prefix
    // wins, not the first.
    const CallRule* r = matchCallRule(rules, "008613912345678");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->prefix, "0086139");
    EXPECT_EQ(r->hangupMs, 500);
    EXPECT_EQ(r->media, MediaMode::Silence);
    // The 8 after 008613 rules out 0086139, so the next longest prefix, 008613, decides.
    EXPECT_EQ(matchCallRule(rules, "008613812345678")->status, 107);
    EXPECT_EQ(matchCallRule(rules, "00861012345678")->ringMs, 10);
    EXPECT_EQ(matchCallRule(rules, "00861012345678")->answerMs, 20);
    EXPECT_EQ(matchCallRule(rules, "0044123456789"), nullptr);

    // One fault per text: two statuses a rule may not give, a value that is no number, an unknown
    // key, a prefix that is not digits and an unknown media mode.
    for (const char* bad : {"0086 110\n", "0086 104\n", "0086 ring=x\n", "0086 colour=red\n",
                            "abc 105\n", "0086 media=loud\n"}) {
        EXPECT_FALSE(load(bad, rules, &error)) << bad;
        // The message carries the line number between colons; each text has a single line, hence
        // 1.
        EXPECT_NE(error.find(":1:"), std::string::npos) << error;
    }
}

}  // namespace
