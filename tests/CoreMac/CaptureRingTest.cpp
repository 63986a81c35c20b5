#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "CaptureRing.h"
#include "MediaTestSupport.h"

namespace {

std::vector<std::uint8_t> counting(int n, int start) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = std::uint8_t((start + i) * 7 + (start + i) / 251);
    return v;
}

// RMS of the 8 kHz output for a tone at 48 kHz, after the filter has settled.
double outputLevel(double hz) {
    CaptureRing ring;
    EXPECT_TRUE(ring.open());
    const auto in = mediatest::tone(hz, 10000, 48000, 48000);
    std::vector<int16_t> out;
    for (std::size_t i = 0; i + 960 <= in.size(); i += 960) {
        EXPECT_TRUE(ring.write(reinterpret_cast<const std::uint8_t*>(in.data() + i), 1920));
        out.insert(out.end(), ring.frame(), ring.frame() + 160);
    }
    EXPECT_EQ(out.size(), 8000u);
    return mediatest::rms(out.data() + 800, out.size() - 800);
}

}  // namespace

TEST(CaptureRing, TwoPartialDeliveriesMakeOneFrameAndKeepTheRest) {
    CaptureRing ring;
    ASSERT_TRUE(ring.open());
    const auto bytes = counting(2000, 0);
    EXPECT_FALSE(ring.write(bytes.data(), 1000));
    EXPECT_EQ(ring.length(), 1000);
    EXPECT_TRUE(ring.write(bytes.data() + 1000, 1000));
    EXPECT_EQ(ring.length(), 80);
    EXPECT_EQ(0, std::memcmp(ring.piece(), bytes.data(), 1920));
}

TEST(CaptureRing, AWriteAcrossTheEndContinuesAtTheStart) {
    CaptureRing ring;
    ASSERT_TRUE(ring.open());
    // Two whole pieces move both positions to 3840.
    const auto first = counting(3840, 0);
    EXPECT_TRUE(ring.write(first.data(), 1920));
    EXPECT_TRUE(ring.write(first.data() + 1920, 1920));
    EXPECT_EQ(ring.length(), 0);
    // 1500 bytes from 3840 run past the end of the 5000-byte array.
    const auto next = counting(2000, 3840);
    EXPECT_FALSE(ring.write(next.data(), 1500));
    EXPECT_TRUE(ring.write(next.data() + 1500, 500));
    EXPECT_EQ(ring.length(), 80);
    // The piece read across the end holds the bytes in capture order.
    EXPECT_EQ(0, std::memcmp(ring.piece(), next.data(), 1920));
    EXPECT_FALSE(ring.write(next.data(), 1000));
    EXPECT_EQ(ring.length(), 1080);
}

TEST(CaptureRing, OversizedDeliveryIsCutToTheFreeSpace) {
    CaptureRing ring;
    ASSERT_TRUE(ring.open());
    const auto bytes = counting(6000, 0);
    EXPECT_TRUE(ring.write(bytes.data(), 6000));  // 5000 stored, one piece taken
    EXPECT_EQ(ring.length(), 5000 - 1920);
    EXPECT_EQ(0, std::memcmp(ring.piece(), bytes.data(), 1920));
}

TEST(CaptureRing, ResamplerKeepsTheSpeechBandAndRejectsWhatWouldAlias) {
    const double passband = outputLevel(1000);
    const double alias = outputLevel(5000);
    // A 1 kHz tone passes at its level (10000 peak = 7071 RMS).
    EXPECT_NEAR(passband, 7071, 7071 * 0.12);
    const double rejection = 20 * std::log10(passband / std::max(alias, 1e-9));
    EXPECT_GE(rejection, 40.0) << "5 kHz comes out only " << rejection << " dB down";
}
