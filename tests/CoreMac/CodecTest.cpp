/*
 * Tests the owners of the G.729 and Speex states and the helper that filters what libraries print
 * on standard error. A G.729 frame is 80 samples in and 10 bytes out, and the decoder turns those
 * bytes back into 80 samples. The owners can be moved, and one that has been moved from must
 * report itself invalid and answer calls harmlessly. The Speex notice test relies on
 * LibraryChatter::capture, which returns the text written to standard error while its function
 * runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "AecProcessor.h"
#include "G729Codec.h"
#include "LibraryChatter.h"
#include "SpeexDsp.h"

extern "C" {
#include <speex/speex_preprocess.h>
}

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
        // The first 20 frames, 200 ms at 8 kHz, are left out so that the codec's start-up does not
        // weigh on the comparison.
        if (frame >= 20) {
            for (int i = 0; i < 80; ++i) {
                inEnergy += double(in[i]) * in[i];
                outEnergy += double(out[i]) * out[i];
            }
        }
    }
    // Energies are compared instead of samples, because the codec is lossy and delays the signal.
    // The limits of 6 dB allow about a factor of four in energy either way.
    const double ratioDb = 10 * std::log10(outEnergy / inEnergy);
    EXPECT_GT(ratioDb, -6.0);
    EXPECT_LT(ratioDb, 6.0);
}

TEST(G729CodecTest, ErasureConcealsWithoutInput) {
    G729Decoder dec;
    int16_t out[80];
    // With the erasure flag set the input may be null, and a pointer that is given makes no
    // difference to the call being allowed.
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
    // Moving into an emptied encoder makes it usable again, so being empty is not a final state.
    a = std::move(b);
    EXPECT_TRUE(a.IsValid());
    EXPECT_FALSE(b.IsValid());

    G729Decoder d1;
    G729Decoder d2;
    d2 = std::move(d1);
    EXPECT_FALSE(d1.IsValid());
    int16_t out[80];
    // Filled with a non-zero value first, so the zeros checked below must have been written by
    // Decode.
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
    // p2 already owns a state here, so this covers move assignment onto an owner in use, not only
    // onto an empty one.
    SpeexPreprocess p2(160, 8000);
    p2 = std::move(p1);
    EXPECT_FALSE(p1.IsValid());
    EXPECT_TRUE(p2.IsValid());
    int16_t frame[160] = {};
    EXPECT_EQ(p1.Run(frame), 0);
    p2.Run(frame);
}

// The preprocessor's voice activity request is made as asked, without the library's
// notice about it on standard error; what else is printed meanwhile stays.
TEST(SpeexDspTest, VoiceActivityIsOnWithoutTheLibrarysNotice) {
    const std::string notice = "VAD has been replaced by a hack";
    // The library's own call prints it (else there is nothing to keep quiet).
    const std::string raw = LibraryChatter::capture([] {
        SpeexPreprocess p(160, 8000);
        int on = 1;
        speex_preprocess_ctl(p.Get(), SPEEX_PREPROCESS_SET_VAD, &on);
    });
    if (raw.find(notice) == std::string::npos) GTEST_SKIP() << "this speexdsp prints no notice";

    const std::string said = LibraryChatter::capture([] {
        SpeexPreprocess p(160, 8000);
        int on = 1;
        EXPECT_EQ(p.Ctl(SPEEX_PREPROCESS_SET_VAD, &on), 0);
        // Reading the setting back shows that the request itself got through and was not dropped
        // along with its notice.
        int vad = 0;
        p.Ctl(SPEEX_PREPROCESS_GET_VAD, &vad);
        EXPECT_EQ(vad, 1);
        AecProcessor processor;  // the call's own set-up
        EXPECT_TRUE(processor.IsValid());
    });
    EXPECT_EQ(said, "");
}

// The text is written straight to the descriptor, so the filter has to work below the C and C++
// streams. A line is dropped when it contains the given word anywhere, and a last line without a
// newline is passed on as it is.
TEST(LibraryChatterTest, DropsOnlyTheNamedLine) {
    auto say = [](const char* text) {
        const std::string s = text;
        EXPECT_EQ(::write(STDERR_FILENO, s.data(), s.size()), ssize_t(s.size()));
    };
    const std::string kept = LibraryChatter::capture([&] {
        LibraryChatter::dropLine("noise", [&] {
            say("first\n");
            say("some noise here\n");
            say("last, unended");
        });
    });
    EXPECT_EQ(kept, "first\nlast, unended");
    // Nested captures hand the inner text to the outer one.
    const std::string outer = LibraryChatter::capture([&] {
        say("a\n");
        EXPECT_EQ(LibraryChatter::capture([&] { say("b\n"); }), "b\n");
        say("c\n");
    });
    // The inner text is missing here: it went only to the inner capture's result. The c line shows
    // that the outer capture is in force again once the inner one ends.
    EXPECT_EQ(outer, "a\nc\n");
}
