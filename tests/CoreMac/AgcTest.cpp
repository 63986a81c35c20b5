/*
 * Drives the gain control frame by frame under a fake clock and reads its state back through
 * getters. The fixture's AGC takes its time from g_ms, so ProcessAt sets the clock before it hands
 * over a frame. A loud frame becomes a candidate peak, a later quieter frame commits it to one of
 * four slots, the slots give a target gain, and the output gain moves towards that target a little
 * per frame. The tests check these stages in turn, and SetStateForTest lets the later ones start
 * from chosen slots.
 */
#include "AGC.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

int64_t g_ms = 100000;
int64_t FakeMillis() {
    return g_ms;
}

using Frame = std::array<int16_t, 160>;

// A single non-zero sample makes the frame's peak exactly the given value. 32768 does not fit in
// int16_t, so it is stored as -32768, whose absolute value is the same.
Frame Peak(int value) {
    Frame f{};
    f[37] = value == 32768 ? int16_t(-32768) : static_cast<int16_t>(value);
    return f;
}

class AgcTest : public ::testing::Test {
  protected:
    void SetUp() override { g_ms = 100000; }

    // The frame is taken by value because Process scales samples in place; the caller's copy stays
    // as it was.
    void ProcessAt(int64_t ms, Frame f) {
        g_ms = ms;
        agc.Process(f.data());
    }
    // A candidate peak, committed by a silent frame 51 ms later.
    void CommitPeak(int value) {
        // Each call moves the clock by 71 ms: 20 here, then 51 from the time just set. The value
        // must be above 2000, or no candidate arises to be committed.
        ProcessAt(g_ms + 20, Peak(value));
        ProcessAt(g_ms + 51, Frame{});
    }

    AGC agc{&FakeMillis};
};

}  // namespace

TEST(AgcEnergeTest, LargestAbsoluteSample) {
    Frame f{};
    EXPECT_EQ(AGC::Energe(f.data()), 0.0);
    // The absolute value of -32768 exceeds the int16_t range, so the result must be formed in a
    // wider type.
    f[3] = -32768;
    f[100] = 32767;
    EXPECT_EQ(AGC::Energe(f.data()), 32768.0);
    f[3] = -5;
    EXPECT_EQ(AGC::Energe(f.data()), 32767.0);
}

TEST(AgcTimeTest, CurrentTimeIsMilliseconds) {
    const int64_t a = GetCurrentTimeMillis();
    // The bound is in milliseconds; a clock that returned seconds would fall far below it.
    EXPECT_GT(a, int64_t(1600000000) * 1000);
    EXPECT_GE(GetCurrentTimeMillis(), a);
}

TEST_F(AgcTest, SilentFrameKeepsStateAndUsesInitialGain) {
    Frame f{};
    f[0] = 100;  // a quiet sample scaled by the initial gain
    ProcessAt(g_ms, f);
    EXPECT_EQ(agc.GetAgcOut(), 5.0);
    EXPECT_EQ(agc.GetLastPeakVal(), 0.0);
    EXPECT_EQ(agc.GetPeakCount(), 0);
}

TEST_F(AgcTest, CandidateThreshold) {
    // The threshold is strict: 2000 is ignored and 2001 is taken.
    ProcessAt(g_ms, Peak(2000));
    EXPECT_EQ(agc.GetLastPeakVal(), 0.0);
    ProcessAt(g_ms + 20, Peak(2001));
    EXPECT_EQ(agc.GetLastPeakVal(), 2001.0);
}

TEST_F(AgcTest, CandidateCommitsAfter51QuietMilliseconds) {
    const int64_t t0 = g_ms;
    ProcessAt(t0, Peak(8000));
    struct Step {
        int64_t at;
        int value;
        int32_t slotsAfter;
    };
    const std::vector<Step> steps = {
        {t0 + 20, 7000, 0},  // quieter, too soon
        {t0 + 50, 0, 0},     // 50 ms: still held
        {t0 + 51, 100, 1},   // first quieter frame at 51 ms commits 8000
        {t0 + 60, 0, 1},
    };
    for (const Step& s : steps) {
        ProcessAt(s.at, Peak(s.value));
        EXPECT_EQ(agc.GetPeakCount(), s.slotsAfter) << "at +" << (s.at - t0);
    }
    EXPECT_EQ(agc.GetPeak(0), 8000.0);
    // The slot carries the time of the commit, not the time t0 at which the peak was heard.
    EXPECT_EQ(agc.GetPeakTick(0), t0 + 51);
}

TEST_F(AgcTest, LouderFrameRestartsHoldTime) {
    const int64_t t0 = g_ms;
    ProcessAt(t0, Peak(8000));
    ProcessAt(t0 + 40, Peak(9000));  // rises: hold restarts
    // This is 60 ms after the first peak but only 20 ms after the louder one, so nothing is
    // committed. The next frame, at 91 - 40 = 51 ms, commits 9000.
    ProcessAt(t0 + 60, Frame{});
    EXPECT_EQ(agc.GetPeakCount(), 0);
    ProcessAt(t0 + 91, Frame{});
    EXPECT_EQ(agc.GetPeakCount(), 1);
    EXPECT_EQ(agc.GetPeak(0), 9000.0);
}

TEST_F(AgcTest, TargetFromFourPeaks) {
    struct Case {
        int peak;
        double target;
        double settled;
    };
    for (Case c :
         std::vector<Case>{{8000, 4.0, 4.0}, {4000, 6.0, 6.0}, {32768, 32000.0 / 32768, 1.0}}) {
        // A new AGC copied over the old one clears the slots and gain of the case before, while
        // the clock runs on.
        AGC fresh{&FakeMillis};
        agc = fresh;
        for (int i = 0; i < 3; ++i) CommitPeak(c.peak);
        EXPECT_EQ(agc.GetAgcDest(), 5.0) << "no target before four peaks";
        CommitPeak(c.peak);
        EXPECT_DOUBLE_EQ(agc.GetAgcDest(), c.target);
        // The longest way, from 5.0 to 1.0, takes 2000 steps of 0.002, so every case has settled
        // by the end.
        for (int i = 0; i < 2000; ++i) ProcessAt(g_ms + 20, Frame{});
        EXPECT_DOUBLE_EQ(agc.GetAgcOut(), c.settled) << "peak " << c.peak;
    }
}

TEST_F(AgcTest, GainSlewsByStepsOfTwoThousandths) {
    for (int i = 0; i < 4; ++i) CommitPeak(8000);
    ASSERT_DOUBLE_EQ(agc.GetAgcDest(), 4.0);
    const double afterCommit = agc.GetAgcOut();
    EXPECT_NEAR(afterCommit, 5.0 - 0.002, 1e-12);
    int frames = 1;  // the committing frame already slewed once
    // The exact comparison requires the last step to land on the target without passing it; the
    // frame limit ends the loop if it never does.
    while (agc.GetAgcOut() != 4.0 && frames < 1000) {
        const double before = agc.GetAgcOut();
        ProcessAt(g_ms + 20, Frame{});
        ++frames;
        EXPECT_LE(before - agc.GetAgcOut(), 0.002 + 1e-9);
    }
    // A move of 1.0 in steps of 0.002 takes 500 frames, with one either way for accumulated
    // rounding.
    EXPECT_GE(frames, 499);
    EXPECT_LE(frames, 501);
}

TEST_F(AgcTest, ApplyScalesWithSaturation) {
    const double zeros[4] = {0, 0, 0, 0};
    const int64_t ticks[4] = {0, 0, 0, 0};
    struct Case {
        double gain;
        int16_t in;
        int16_t out;
    };
    // 5 x 10000 = 50000 and 5 x -7000 = -35000 are clipped to the int16_t limits. 1.5 x 3 = 4.5
    // becomes 4 and -4.5 becomes -4, so negative values are not rounded down.
    for (Case c : std::vector<Case>{{5.0, 10000, 32767},
                                    {5.0, -7000, -32768},
                                    {1.5, -3, -4},
                                    {1.5, 3, 4},
                                    {5.0, 100, 500}}) {
        // Equal current and target gains keep the gain from moving during the frame. Process is
        // called directly because the scaled sample is read back.
        agc.SetStateForTest(c.gain, c.gain, zeros, ticks, 0);
        Frame f{};
        f[5] = c.in;
        agc.Process(f.data());
        EXPECT_EQ(f[5], c.out) << c.gain << " x " << c.in;
    }
}

TEST_F(AgcTest, CommittedPeakReplacesFirstSmallestSlot) {
    const double peaks[4] = {8000, 3000, 3000, 9000};
    const int64_t ticks[4] = {g_ms, g_ms, g_ms, g_ms};
    agc.SetStateForTest(5.0, 5.0, peaks, ticks, 4);
    CommitPeak(5000);
    EXPECT_EQ(agc.GetPeak(0), 8000.0);
    EXPECT_EQ(agc.GetPeak(1), 5000.0);
    EXPECT_EQ(agc.GetPeak(2), 3000.0);
    EXPECT_EQ(agc.GetPeak(3), 9000.0);
    EXPECT_EQ(agc.GetPeakTick(1), g_ms);
    // The slots now hold 8000, 5000, 3000 and 9000, with a mean of 6250, so the target is 5.12.
    EXPECT_DOUBLE_EQ(agc.GetAgcDest(), 32000.0 / (0.25 * 25000));
}

// 6000 is below all four peaks, so no slot is replaced at first. Slots 1 and 3 tie as oldest. The
// three commits fall 2000, 2071 and 2142 ms after their time: the first changes nothing, the
// second zeroes slot 1, the third fills it. The mean is then 7875 and the target about 4.06.
TEST_F(AgcTest, OldestSlotIsZeroedWhenPeakIsNotLarger) {
    const int64_t t0 = g_ms;
    const double peaks[4] = {9000, 8000, 7000, 9500};
    const int64_t ticks[4] = {t0, t0 - 500, t0, t0 - 500};
    agc.SetStateForTest(5.0, 5.0, peaks, ticks, 4);

    // Within 2001 ms of the oldest placement: nothing changes.
    g_ms = t0 - 500 + 2000 - 71;
    CommitPeak(6000);  // committed at oldest + 2000
    EXPECT_EQ(agc.GetPeak(1), 8000.0);

    // 2001 ms or more: the first oldest slot is zeroed, its time kept, no new target.
    CommitPeak(6000);
    EXPECT_EQ(agc.GetPeak(1), 0.0);
    EXPECT_EQ(agc.GetPeakTick(1), t0 - 500);
    EXPECT_EQ(agc.GetPeak(3), 9500.0);
    EXPECT_EQ(agc.GetAgcDest(), 5.0);

    // The zero slot is the smallest and takes the next committed peak.
    CommitPeak(6000);
    EXPECT_EQ(agc.GetPeak(1), 6000.0);
    EXPECT_DOUBLE_EQ(agc.GetAgcDest(), 32000.0 / (0.25 * (9000 + 6000 + 7000 + 9500)));
}
