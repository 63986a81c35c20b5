// The resources as a program that links netphone_resources sees them.
// Runs on the test's main thread only.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <mpg123.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Size of the plain file; its @2x companion is expected to be twice as large in both directions.
struct ImageCase {
    QString name;
    int width;
    int height;
};

// Builds 63 cases: 24 and 8 animation frames, 24 key faces and 7 single images. Each name stands
// for two files, and an image is tested only once it is listed here.
std::vector<ImageCase> imageCases() {
    std::vector<ImageCase> cases;
    for (int i = 1; i <= 24; ++i) cases.push_back({QString::number(i), 28, 28});
    for (int i = 1; i <= 8; ++i)
        cases.push_back({QStringLiteral("calling_status%1").arg(i), 120, 16});
    for (int tag = 1; tag <= 12; ++tag) {
        cases.push_back({QStringLiteral("key_%1").arg(tag), 80, 38});
        cases.push_back({QStringLiteral("key_%1_pressed").arg(tag), 80, 38});
    }
    cases.push_back({"d_num_call", 42, 42});
    cases.push_back({"d_num_hungup", 42, 42});
    cases.push_back({"p_tips_icon", 64, 64});
    cases.push_back({"d_num_delete", 28, 20});
    cases.push_back({"avatar", 56, 56});
    cases.push_back({"logo", 88, 88});
    cases.push_back({"netphone", 256, 256});
    return cases;
}

// A failed read shows up as a null image, not as an exception.
QImage load(const QString& path) {
    QImageReader reader(path);
    return reader.read();
}

TEST(Resources, EveryImageAtItsSizeAndAtTwice) {
    for (const ImageCase& c : imageCases()) {
        SCOPED_TRACE(c.name.toStdString());
        const QString one = ":/images/" + c.name + ".png";
        const QString two = ":/images/" + c.name + "@2x.png";
        // The assertions end the test at the first missing or unreadable file, since the size
        // checks need both images; the trace tells which name it was.
        ASSERT_TRUE(QFile(one).exists());
        ASSERT_TRUE(QFile(two).exists());
        const QImage a = load(one);
        const QImage b = load(two);
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        EXPECT_EQ(a.size(), QSize(c.width, c.height));
        EXPECT_EQ(b.size(), QSize(2 * c.width, 2 * c.height));
        EXPECT_TRUE(a.hasAlphaChannel());
    }
}

TEST(Resources, AnimationFramesAllDiffer) {
    const auto distinct = [](const QString& format, int count) {
        for (int i = 1; i <= count; ++i) {
            const QImage frame = load(format.arg(i));
            // Each frame is compared with its successor, and the modulo closes the loop: for i =
            // 24, 24 % 24 + 1 is 1, so the last frame must also differ from the first.
            const QImage next = load(format.arg(i % count + 1));
            EXPECT_NE(frame, next) << format.arg(i).toStdString();
        }
    };
    distinct(":/images/%1.png", 24);
    distinct(":/images/calling_status%1.png", 8);
}

TEST(Resources, KeysAtRestAndPressedDiffer) {
    for (int tag = 1; tag <= 12; ++tag) {
        SCOPED_TRACE(tag);
        const QImage rest = load(QStringLiteral(":/images/key_%1.png").arg(tag));
        const QImage pressed = load(QStringLiteral(":/images/key_%1_pressed.png").arg(tag));
        // Same glyph on another face: the centre of the edge differs, the key is opaque.
        EXPECT_NE(rest.pixel(6, 19), pressed.pixel(6, 19));
        // Row 19 is half of the 38 pixel height, well away from the corners.
        EXPECT_EQ(qAlpha(rest.pixel(6, 19)), 255);
        EXPECT_EQ(qAlpha(rest.pixel(0, 0)), 0);  // rounded corner
    }
}

// --- key tones ------------------------------------------------------------------------

struct Pcm {
    // Rate and channels stay 0 until the decoder announces a format, so the format assertions also
    // catch a failed decode.
    long rate = 0;
    int channels = 0;
    std::vector<double> samples;  // -1 .. 1
};

// Feeds the whole MP3 at once, then calls the decoder without input until it has nothing more to
// give. If no handle can be made or opened, the result stays empty.
Pcm decode(const QByteArray& mp3) {
    Pcm pcm;
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (mh == nullptr) return pcm;
    mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    // Clearing the defaults first leaves just mono 16-bit output at 8 or 16 kHz; the cast to short
    // below depends on that encoding.
    mpg123_format_none(mh);
    for (long rate : {8000L, 16000L}) mpg123_format(mh, rate, MPG123_MONO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh) != MPG123_OK) {
        mpg123_delete(mh);
        return pcm;
    }
    // Room for 8192 samples a call. A tone of 120 ms at 8 kHz is 960 samples; longer output is
    // fetched by further rounds of the loop.
    std::vector<unsigned char> out(16384);
    size_t done = 0;
    int rc = mpg123_decode(mh, reinterpret_cast<const unsigned char*>(mp3.constData()),
                           static_cast<size_t>(mp3.size()), out.data(), out.size(), &done);
    for (;;) {
        if (rc == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(mh, &pcm.rate, &pcm.channels, &enc);
        }
        // Samples are taken before the result code is tested, because the call that ends the loop
        // may still have delivered output.
        const auto* s = reinterpret_cast<const short*>(out.data());
        for (size_t i = 0; i < done / sizeof(short); ++i) pcm.samples.push_back(s[i] / 32768.0);
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;  // all fed data decoded, or an error
        rc = mpg123_decode(mh, nullptr, 0, out.data(), out.size(), &done);
    }
    mpg123_delete(mh);
    return pcm;
}

// Power of one frequency in the signal (Goertzel), normalised by the signal's power.
double share(const Pcm& pcm, double hz) {
    // Phase step per sample; the rate must not be 0, which the caller asserts beforehand.
    const double w = 2.0 * std::numbers::pi * hz / static_cast<double>(pcm.rate);
    const double k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (double x : pcm.samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // A sine of amplitude 1 over 960 samples has a power near 230400 and an energy near 480, and 2
    // x 230400 / (480 x 960) is 1. Two equally strong tones thus get about 0.5 each.
    return energy > 0 ? 2.0 * power / (energy * static_cast<double>(pcm.samples.size())) : 0.0;
}

TEST(Resources, KeyTonesAreTheDtmfPairOfTheirKey) {
    const double rows[] = {697, 770, 852, 941};
    const double cols[] = {1209, 1336, 1477};
    // tag -> (row, column) of the keypad: 1-9 the digits, 10 "*", 11 "0", 12 "#".
    for (int tag = 1; tag <= 12; ++tag) {
        SCOPED_TRACE(tag);
        QFile file(QStringLiteral(":/sounds/%1_mus.mp3").arg(tag));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Pcm pcm = decode(file.readAll());
        // These come first because the later checks divide by the rate and read the first and last
        // sample.
        ASSERT_EQ(pcm.channels, 1);
        ASSERT_TRUE(pcm.rate == 8000 || pcm.rate == 16000) << pcm.rate;
        ASSERT_FALSE(pcm.samples.empty());

        // About 120 ms: the encoder's delay and padding are cut off (gapless decoding).
        const double seconds = static_cast<double>(pcm.samples.size()) / pcm.rate;
        // At 8 kHz the two bounds admit about 880 to 1040 samples.
        EXPECT_GE(seconds, 0.11);
        EXPECT_LE(seconds, 0.13);

        // Sound within the first 10 ms: a key press is heard at once.
        size_t first = 0;
        double peak = 0;
        for (size_t i = 0; i < pcm.samples.size(); ++i) {
            // A tone that stays below 0.02 leaves first at 0; it is the lower bound on peak that
            // fails it.
            if (first == 0 && std::abs(pcm.samples[i]) > 0.02) first = i;
            peak = std::max(peak, std::abs(pcm.samples[i]));
        }
        EXPECT_LT(static_cast<double>(first) / pcm.rate, 0.010);
        // A moderate level: well clear of clipping, well above a whisper.
        EXPECT_GT(peak, 0.2);
        EXPECT_LT(peak, 0.6);
        // Soft edges: the first and last samples are near silence.
        EXPECT_LT(std::abs(pcm.samples.front()), 0.05);
        EXPECT_LT(std::abs(pcm.samples.back()), 0.05);

        // For tag 11, 10 / 3 is row 3 and 10 % 3 is column 1, so 941 and 1336 Hz are expected.
        const int row = (tag - 1) / 3;
        const int col = (tag - 1) % 3;
        // Each of two equal tones has a share near 0.5, so 0.3 tolerates an uneven pair, while the
        // other rows must be nearly absent.
        for (int r = 0; r < 4; ++r) {
            if (r == row)
                EXPECT_GT(share(pcm, rows[r]), 0.3) << rows[r];
            else
                EXPECT_LT(share(pcm, rows[r]), 0.05) << rows[r];
        }
        for (int c = 0; c < 3; ++c) {
            if (c == col)
                EXPECT_GT(share(pcm, cols[c]), 0.3) << cols[c];
            else
                EXPECT_LT(share(pcm, cols[c]), 0.05) << cols[c];
        }
    }
}

}  // namespace
