// The key-tone player when its stream cannot run (an output device that does not exist):
// presses neither pile up nor play as a burst later; each tone that could not start within
// about 100 ms of its key is disposed of unheard.
#include <QTest>

#include "SoundPlayMixer.h"

class LateToneTest : public QObject {
    Q_OBJECT
  private slots:
    void lateTonesAreDropped();
};

void LateToneTest::lateTonesAreDropped() {
    SoundPlayMixer* player = SoundPlayMixer::sharedInstance();
    AudioSettings settings = AudioSettings::portAudio();
    settings.outputDevice = "no such device here";
    player->setAudioSettings(settings);
    player->warmUp();
    for (int i = 0; i < 5; ++i) player->playSoundKeytone(5);
    QCOMPARE(player->soundsStarted(), 5);
    QTest::qWait(300);
    QVERIFY(!player->streamRunning());
    // The next press finds the five late ones and lets them go.
    player->playSoundKeytone(6);
    QCOMPARE(player->soundsDropped(), 5);
    QCOMPARE(player->soundsPlaying(), 1);
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(20);
        player->playSoundKeytone(1 + i % 9);
    }
    // Never more than the presses of the last 100 ms or so wait.
    QVERIFY2(player->soundsPlaying() <= 8, qPrintable(QString::number(player->soundsPlaying())));
    QVERIFY(player->soundsDropped() >= 25);
}

QTEST_MAIN(LateToneTest)
#include "LateToneTest.moc"
