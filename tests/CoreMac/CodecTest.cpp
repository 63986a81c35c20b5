#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "G729Codec.h"
#include "SpeexDsp.h"

TEST(G729CodecTest, RoundTripKeepsSpeechLikeTone) {
    G729Encoder enc;
    G729Decoder dec;
    ASSERT_TRUE(enc.IsValid());
    ASSERT_TRUE(dec.IsValid());
    double inEnergy = 0;
    double outEnergy = 0;
    for (int frame = 0; frame < 100; ++frame) {
        int16_t in[80];
        int16_t out[80];
        uint8_t bytes[10];
        for (int i = 0; i < 80; ++i) {
            const int n = frame * 80 + i;
            in[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 300.0 * n / 8000.0) +
                                         3000 * std::sin(2 * M_PI * 1100.0 * n / 8000.0));
        }
        ASSERT_TRUE(enc.Encode(in, bytes));
        dec.Decode(bytes, false, out);
        if (frame >= 20) {
            for (int i = 0; i < 80; ++i) {
                inEnergy += double(in[i]) * in[i];
                outEnergy += double(out[i]) * out[i];
            }
        }
    }
    const double ratioDb = 10 * std::log10(outEnergy / inEnergy);
    EXPECT_GT(ratioDb, -6.0);
    EXPECT_LT(ratioDb, 6.0);
}

TEST(G729CodecTest, ErasureConcealsWithoutInput) {
    G729Decoder dec;
    int16_t out[80];
    dec.Decode(nullptr, true, out);
    uint8_t zero[10] = {};
    dec.Decode(zero, true, out);
    SUCCEED();
}

TEST(G729CodecTest, MovedFromStatesAreEmptyAndSafe) {
    G729Encoder a;
    G729Encoder b(std::move(a));
    EXPECT_FALSE(a.IsValid());
    EXPECT_TRUE(b.IsValid());
    int16_t samples[80] = {};
    uint8_t bytes[10];
    EXPECT_FALSE(a.Encode(samples, bytes));
    a = std::move(b);
    EXPECT_TRUE(a.IsValid());
    EXPECT_FALSE(b.IsValid());

    G729Decoder d1;
    G729Decoder d2;
    d2 = std::move(d1);
    EXPECT_FALSE(d1.IsValid());
    int16_t out[80];
    for (auto& s : out) s = 5;
    d1.Decode(bytes, false, out);  // no state: silence
    for (int16_t s : out) EXPECT_EQ(s, 0);

    std::vector<G729Decoder> many;
    for (int i = 0; i < 10; ++i) many.emplace_back();  // moves on growth, no double release
    for (const auto& d : many) EXPECT_TRUE(d.IsValid());
}

TEST(SpeexDspTest, MoveOnlyOwners) {
    SpeexEcho e1(160, 2560);
    ASSERT_TRUE(e1.IsValid());
    SpeexEcho e2(std::move(e1));
    EXPECT_FALSE(e1.IsValid());
    EXPECT_TRUE(e2.IsValid());
    EXPECT_EQ(e1.Ctl(0, nullptr), -1);

    SpeexPreprocess p1(160, 8000);
    ASSERT_TRUE(p1.IsValid());
    SpeexPreprocess p2(160, 8000);
    p2 = std::move(p1);
    EXPECT_FALSE(p1.IsValid());
    EXPECT_TRUE(p2.IsValid());
    int16_t frame[160] = {};
    EXPECT_EQ(p1.Run(frame), 0);
    p2.Run(frame);
}
