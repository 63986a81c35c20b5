// The spoken menu of netphone-service (--menu), heard through bare signalling and a media
// socket: the prompt once the call is established, silence, and after each key the keys
// so far; a prompt from a WAV file; other numbers still echoed; and the same menu heard
// by netphone-cli in a recording.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "G729Codec.h"
#include "RawSignalClient.h"
#include "Signals.h"
#include "WavFile.h"

using namespace calltest;

namespace {

using Payload = std::array<std::uint8_t, 20>;

// A stretch of speech as the client hears it: its payloads from the first loud one to
// the last, and how many of them are loud.
struct Speech {
    std::vector<Payload> payloads;
    int loud = 0;
};

// The media of one call, decoded as the client decodes it (one decoder from the first
// payload on), cut into stretches of speech at quiet of kQuietRun payloads or more.
class MenuEar {
  public:
    static constexpr double kLoud = 300;  // a payload's level, decoded (RMS)
    static constexpr double kQuiet = 60;
    static constexpr int kQuietRun = 25;  // 0.5 s: longer than the pauses within a prompt

    // Sends one packet so that the service knows where to send the call's media.
    explicit MenuEar(int mediaPort) { m_media.sendTo(mediaPort, RawMedia::packet(0, 0)); }

    // The next stretch of speech, once kQuietRun quiet payloads followed it; no value when
    // none has ended within the time. `quietBefore`: the quiet payloads heard before it.
    std::optional<Speech> nextSpeech(int* quietBefore = nullptr, int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Speech speech;
        std::vector<Payload> since;  // after the last loud payload
        int quiet = 0, quietRun = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& packet : m_media.receive(100, 1)) {
                if (packet.size() != 47) continue;
                Payload p;
                std::copy(packet.begin() + 7, packet.begin() + 27, p.begin());
                const double level = decode(p);
                if (speech.payloads.empty() && level <= kLoud) {
                    quiet += level < kQuiet;
                    continue;
                }
                if (level > kLoud) {
                    speech.payloads.insert(speech.payloads.end(), since.begin(), since.end());
                    since.clear();
                    speech.payloads.push_back(p);
                    ++speech.loud;
                    quietRun = 0;
                    continue;
                }
                since.push_back(p);
                quietRun = level < kQuiet ? quietRun + 1 : 0;
                if (quietRun >= kQuietRun) {
                    if (quietBefore) *quietBefore = quiet;
                    return speech;
                }
            }
        }
        return std::nullopt;
    }
    // Quiet payloads only, `count` of them, within the time.
    bool hearsOnlyQuiet(int count, int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int heard = 0;
        while (heard < count && std::chrono::steady_clock::now() < deadline) {
            for (const auto& packet : m_media.receive(100, 1)) {
                Payload p;
                std::copy(packet.begin() + 7, packet.begin() + 27, p.begin());
                if (decode(p) >= kQuiet) return false;
                ++heard;
            }
        }
        return heard == count;
    }

  private:
    double decode(const Payload& p) {
        std::int16_t pcm[160];
        m_decoder.Decode(p.data(), false, pcm);
        m_decoder.Decode(p.data() + 10, false, pcm + 80);
        return testsupport::rms(pcm, 160);
    }

    RawMedia m_media;
    G729Decoder m_decoder;
};

// Whether `whole` holds the payloads of `part` within its first and last two (where the
// level of a payload, decoded after other sound, may fall either side of kLoud).
bool holds(const std::vector<Payload>& whole, const std::vector<Payload>& part) {
    if (part.size() < 8) return false;
    return std::search(whole.begin(), whole.end(), part.begin() + 2, part.end() - 2) != whole.end();
}

class VoipMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        home = std::make_unique<ScratchHome>();
    }
    std::unique_ptr<ServiceProcess> start(QStringList extra) {
        QStringList args{"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms",
                         "300"};
        args += extra;
        auto s = std::make_unique<ServiceProcess>(args);
        EXPECT_TRUE(s->ready());
        return s;
    }
    // Invites; the media port from the 104 (0 when it did not come).
    static int invite(RawSignalClient& c, const QString& to) {
        EXPECT_TRUE(c.invite("alice_test", "secret1", to));
        auto accepted = c.readAck();
        EXPECT_TRUE(accepted && accepted->rfind("104", 0) == 0) << accepted.value_or("none");
        return accepted ? portOfAck(*accepted) : 0;
    }
    static void key(RawSignalClient& c, char k) {
        ASSERT_TRUE(c.sendRequest(Signalling::buildDtmf(k)));
    }
    std::unique_ptr<ScratchHome> home;
};

// The menu's number is answered as any call; from the 102 on the service speaks the
// prompt, then sends silence; each key makes it speak the keys so far, giving up what it
// was saying. Another number on the same service still echoes.
TEST_F(VoipMenuTest, SpeaksThePromptThenTheKeysSoFarAndOtherNumbersStillEcho) {
    auto s = start({"--menu", "4000"});
    RawSignalClient call(s->voipPort());
    const int port = invite(call, "4000");
    ASSERT_GT(port, 0);
    MenuEar ear(port);  // heard from the 104 on, as the client is
    EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "103");
    EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "102");

    // The spoken prompt ("press one for the balance, two for a tone") is over two seconds
    // long; silence came before it, while the call rang.
    int quietBefore = 0;
    const auto prompt = ear.nextSpeech(&quietBefore);
    ASSERT_TRUE(prompt);
    EXPECT_GT(prompt->payloads.size(), 75u);
    EXPECT_GT(prompt->loud, 50);
    EXPECT_GT(quietBefore, 0);
    EXPECT_TRUE(ear.hearsOnlyQuiet(50)) << "silence after the prompt";

    key(call, '1');
    const auto one = ear.nextSpeech();
    ASSERT_TRUE(one);
    EXPECT_GT(one->loud, 5);
    EXPECT_LT(one->payloads.size(), prompt->payloads.size());
    key(call, '2');
    const auto oneTwo = ear.nextSpeech();
    ASSERT_TRUE(oneTwo);
    // "one two": the word "one" as before, and another after it.
    EXPECT_TRUE(holds(oneTwo->payloads, one->payloads));
    EXPECT_GT(oneTwo->loud, one->loud + 5);
    EXPECT_TRUE(ear.hearsOnlyQuiet(50)) << "silence after the keys";

    // Keys in quick succession: each stops what is being said; the last is heard in full
    // and holds the ones before it.
    for (char k : {'3', '#', '3'}) key(call, k);
    const auto five = ear.nextSpeech();
    ASSERT_TRUE(five);
    EXPECT_TRUE(holds(five->payloads, one->payloads));
    EXPECT_GT(five->loud, oneTwo->loud + 10);

    std::printf(
        "heard: prompt %zu payloads (%d loud), one %zu (%d), one two %zu (%d), "
        "one two three hash three %zu (%d)\n",
        prompt->payloads.size(), prompt->loud, one->payloads.size(), one->loud,
        oneTwo->payloads.size(), oneTwo->loud, five->payloads.size(), five->loud);

    // The menu call goes on as any call.
    ASSERT_TRUE(call.sendRequest(Signalling::kPing));
    EXPECT_EQ(call.readAck().value_or("").substr(0, 8), "100 Pong");
    EXPECT_EQ(s->countLogLines("voip: call alice_test dtmf "), 5);

    // Another number, on the same service at the same time: the echo.
    RawSignalClient other(s->voipPort());
    const int otherPort = invite(other, "008613912345678");
    ASSERT_GT(otherPort, 0);
    RawMedia media;
    for (std::uint32_t i = 0; i < 5; ++i) media.sendTo(otherPort, RawMedia::packet(i, 0x40 + i));
    const auto echoed = media.receive(5000, 5);
    ASSERT_EQ(echoed.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(echoed[i][7], 0x40 + i);

    ASSERT_TRUE(call.sendRequest(Signalling::kBye));
    EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "110");
    EXPECT_EQ(s->waitForLogLines("voip: call alice_test -> 4000 ended (bye)", 1), 1)
        << s->logText().toStdString();
    EXPECT_EQ(s->countLogLines("billed 10 cents"), 1);
}

// --menu-prompt: the prompt is the WAV's sound (here one second of a tone, 50 payloads);
// the keys are still spoken. The number given as dialled is the one the client sends
// with the country code.
TEST_F(VoipMenuTest, APromptFromAWavFileAndANumberInTheFormTheClientSends) {
    const std::string wav = (home->dir() + "/prompt.wav").toStdString();
    ASSERT_TRUE(writeWav(wav, 8000, testsupport::tone(440, 6000, 8000, 8000)));
    auto s = start({"--menu", "13900001111", "--menu-prompt", QString::fromStdString(wav)});
    RawSignalClient call(s->voipPort());
    const int port = invite(call, "008613900001111");
    ASSERT_GT(port, 0);
    MenuEar ear(port);
    EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "103");
    EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "102");
    const auto prompt = ear.nextSpeech();
    ASSERT_TRUE(prompt);
    EXPECT_GE(prompt->loud, 48);
    EXPECT_LE(prompt->payloads.size(), 52u);
    key(call, '9');
    const auto nine = ear.nextSpeech();
    ASSERT_TRUE(nine);
    EXPECT_GT(nine->loud, 5);
    EXPECT_NE(s->logText().indexOf("voip: menu on 008613900001111: prompt 1.00 s"), -1)
        << s->logText().toStdString();
}

// netphone-cli calls the menu's number with a recording for its loudspeaker: the
// recording holds the prompt, well above the silence around it.
TEST_F(VoipMenuTest, TheCliHearsThePromptInItsRecording) {
    auto s = start({"--menu", "4000"});
    const QString out = home->dir() + "/heard.wav";
    const clitest::CliRun r =
        clitest::runCli(clitest::account(s->baseUrl()) +
                            QStringList{"--audio-out", out, "call", "4000", "--seconds", "5"},
                        clitest::kPassword);
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_TRUE(r.lines.contains("established")) << r.lines.join("|").toStdString();
    WavAudio heard;
    std::string error;
    ASSERT_TRUE(readWav(out.toStdString(), heard, error)) << error;
    const auto levels = testsupport::envelope(
        heard.sampleRate == 8000 ? heard.samples
                                 : resampleAudio(heard.samples, heard.sampleRate, 8000));
    ASSERT_GT(levels.size(), 100u);
    // 10 ms hops: over half a second of speech, and the quietest stretch near silence.
    const auto loud =
        std::count_if(levels.begin(), levels.end(), [](double db) { return db > 45; });
    std::printf("recording: %zu hops of 10 ms, %td above 45 dB, quietest %.1f dB\n", levels.size(),
                loud, *std::min_element(levels.begin(), levels.end()));
    EXPECT_GT(loud, 50) << "hops above 45 dB";
    EXPECT_LT(*std::min_element(levels.begin(), levels.end()), 20.0);
}

}  // namespace
