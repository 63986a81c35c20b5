// The dial pad, the Dial page and the in-call screen without a service: keys, the length
// limit, the back key, typing and pasting, the number check, the duration display and the
// dialling animation.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "CallingViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "ScreenTestSupport.h"
#include "ScreenTexts.h"
#include "ServiceHarness.h"

class KeypadTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void keys_data();
    void keys();
    void fullFieldPlaysNoTone();
    void backKey_data();
    void backKey();
    void typingAndPasting();
    void twoCharacterNumber();
    void whatTheKeysEnterIsDialled();
    void enterIsTheCallButton();
    void durationFormat();
    void callingAnimation();
    void refusalStaysUntilTheCallEnds();
    void unwritableRecordIsReported();
    void cleanupTestCase();

  private:
    // Keys are found by object name, "key1" to "key12". The data rows show what the last three
    // stand for: 10 is the star, 11 the zero and 12 the hash.
    QPushButton* key(int tag) const {
        return m_dial->findChild<QPushButton*>(QStringLiteral("key%1").arg(tag));
    }
    QLineEdit* field() const { return KeypadViewController::sharedInstance()->_textTel(); }
};

// The home is set up before the first page is built, so nothing the page reads or stores comes
// from the user's own folders.
void KeypadTest::initTestCase() {
    makeHome();
    m_dial = std::make_unique<DialViewController>();
    m_dial->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dial.get()));
}

// Qt Test calls this before each data row as well as each slot, so the expected tones and alerts
// count from zero.
void KeypadTest::init() {
    field()->clear();
    AlertRecorder::instance().texts.clear();
    ToneRecorder::instance().tags.clear();
}

void KeypadTest::keys_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QList<int>>("tags");
    QTest::addColumn<QString>("expected");
    // Kept apart from the pressed tags because a refused key must be silent: the tones list only
    // the presses that changed the text.
    QTest::addColumn<QList<int>>("tones");
    const QString n22 = QStringLiteral("1234567890123456789012");
    const QString n23 = n22 + QLatin1Char('3');
    QTest::newRow("1-2-3") << QString() << QList<int>{1, 2, 3} << "123" << QList<int>{1, 2, 3};
    QTest::newRow("star and zero") << QString() << QList<int>{10, 11} << "*0" << QList<int>{10, 11};
    QTest::newRow("hash") << "5" << QList<int>{12} << "5#" << QList<int>{12};
    // The limit looks at the length before the press: 22 characters still take one more, and 23
    // take no digit and no star.
    QTest::newRow("22 fill to 23") << n22 << QList<int>{9} << n22 + "9" << QList<int>{9};
    QTest::newRow("digit past 23") << n23 << QList<int>{4} << n23 << QList<int>{};
    QTest::newRow("star past 23") << n23 << QList<int>{10} << n23 << QList<int>{};
    // The hash is exempt from the 23-character limit, so it is both added and heard where the 4
    // and the star above are not.
    QTest::newRow("hash past 23") << n23 << QList<int>{12} << n23 + "#" << QList<int>{12};
    // No cap of its own below the design's: "#" goes on past 64 characters, each one heard.
    const QString n64 = n23 + QString(41, QLatin1Char('#'));
    // 23 characters and 41 hashes make 64, and both further presses still count.
    QTest::newRow("hash past 64") << n64 << QList<int>{12, 12} << n64 + "##" << QList<int>{12, 12};
}

void KeypadTest::keys() {
    QFETCH(QString, start);
    QFETCH(QList<int>, tags);
    QFETCH(QString, expected);
    QFETCH(QList<int>, tones);
    // Sets the starting text without any key press, so it leaves no tone in the recorder.
    field()->setText(start);
    for (int tag : tags) {
        QPushButton* k = key(tag);
        QVERIFY(k);
        // The name found the button; this checks that the button also carries the matching tag.
        QCOMPARE(k->property("tag").toInt(), tag);
        QTest::mouseClick(k, Qt::LeftButton);
    }
    QCOMPARE(field()->text(), expected);
    QCOMPARE(ToneRecorder::instance().tags, tones);
}

void KeypadTest::fullFieldPlaysNoTone() {
    // A field that takes no more characters: "#" neither appends nor sounds.
    const int cap = field()->maxLength();
    field()->setMaxLength(30);
    // 22 digits and 7 hashes make 29, which leaves room for one character. The first press fills
    // it and sounds; the second finds 30 and does neither, so the recorder still holds a single
    // 12.
    field()->setText(QStringLiteral("1234567890123456789012#######"));
    QTest::mouseClick(key(12), Qt::LeftButton);
    QCOMPARE(field()->text().size(), 30);
    QCOMPARE(ToneRecorder::instance().tags, QList<int32_t>{12});
    QTest::mouseClick(key(12), Qt::LeftButton);
    QCOMPARE(field()->text().size(), 30);
    QCOMPARE(ToneRecorder::instance().tags, QList<int32_t>{12});
    field()->setMaxLength(cap);
}

void KeypadTest::backKey_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("expected");
    QTest::newRow("123") << "123"
                         << "12";
    QTest::newRow("one character") << "7"
                                   << "";
    // Nothing to delete: the back key leaves an empty field empty.
    QTest::newRow("empty") << ""
                           << "";
}

void KeypadTest::backKey() {
    QFETCH(QString, start);
    QFETCH(QString, expected);
    field()->setText(start);
    // Looked up on the page by object name and clicked, so the button's connection to the keypad
    // is tested along with the deletion.
    auto* back = m_dial->findChild<QPushButton*>(QStringLiteral("_btnDelete"));
    QVERIFY(back);
    QVERIFY(!back->accessibleName().isEmpty());
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(field()->text(), expected);
    // Backspace in the number field is the back key.
    field()->setText(start);
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Backspace);
    QCOMPARE(field()->text(), expected);
}

void KeypadTest::typingAndPasting() {
    field()->setFocus();
    QTest::keyClicks(field(), QStringLiteral("139*#"));
    QCOMPARE(field()->text(), QStringLiteral("139*#"));
    // Typed characters sound like the keys on screen, the star as 10 and the hash as 12.
    QCOMPARE(ToneRecorder::instance().tags, (QList<int>{1, 3, 9, 10, 12}));
    // Letters are not taken.
    QTest::keyClicks(field(), QStringLiteral("ab"));
    QCOMPARE(field()->text(), QStringLiteral("139*#"));

    field()->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("+86 (139) 1234-5678"));
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    // Pasted text stays as it is, with plus sign, spaces, brackets and dashes. Separators are
    // removed only when the number is checked for a call.
    QCOMPARE(field()->text(), QStringLiteral("+86 (139) 1234-5678"));
}

void KeypadTest::twoCharacterNumber() {
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    QPushButton* call = keypad->_btnCall();
    QCOMPARE(call->property("image").toString(), QStringLiteral("d_num_call.png"));
    // The second pass shows that a refusal leaves nothing behind. Had the first press counted as a
    // started call, the second would be taken as a hang-up and give no alert.
    for (int press = 0; press < 2; ++press) {
        field()->setText(QStringLiteral("12"));
        QTest::mouseClick(call, Qt::LeftButton);
        QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("号码输入错误.")});
        QCOMPARE(call->property("image").toString(), QStringLiteral("d_num_call.png"));
        QCOMPARE(KeypadViewController::startCount(), 0);
        QVERIFY(!keypad->callManager());
        QVERIFY(!CallingViewController::sharedInstance()->isVisible());
        // Emptied so that the next press is again compared with a list of exactly one alert.
        AlertRecorder::instance().texts.clear();
    }
    // Separators that clean away to too few digits are refused the same way.
    field()->setText(QStringLiteral("1-2"));
    QTest::mouseClick(call, Qt::LeftButton);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("号码输入错误.")});
    // So is a pasted number longer than the digit keys can make (netphone-cli's rule too).
    AlertRecorder::instance().texts.clear();
    // 24 digits, one more than the 23 the digit keys allow. Pasting isn't held to that limit, so
    // the check has to be made at the call button.
    field()->setText(QString(24, u'1'));
    QTest::mouseClick(call, Qt::LeftButton);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("号码输入错误.")});
    QVERIFY(!keypad->callManager());
}

// 23 digits and then "#" keys, up to a full field: the call button takes the number as it
// is (the call goes to the default server, where nothing answers; the second press hangs
// it up).
void KeypadTest::whatTheKeysEnterIsDialled() {
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    for (const int hashes : {1, 105}) {
        field()->clear();
        for (int i = 0; i < 23; ++i) QTest::mouseClick(key(1 + i % 9), Qt::LeftButton);
        for (int i = 0; i < hashes + 3; ++i) QTest::mouseClick(key(12), Qt::LeftButton);
        const QString entered = field()->text();
        // The field stops the "#" key where a number to dial ends.
        QCOMPARE(entered.size(), std::min(23 + hashes + 3, 128));
        if (hashes == 1) {
            field()->backspace();
            field()->backspace();
            field()->backspace();
        }
        const QString dialled = field()->text();
        QSignalSpy stopped(keypad, &KeypadViewController::callStopped);
        QTest::mouseClick(keypad->_btnCall(), Qt::LeftButton);
        QCOMPARE(AlertRecorder::instance().texts, QStringList());
        QVERIFY(keypad->callManager());
        QCOMPARE(keypad->_callNumber(), dialled);
        QTest::mouseClick(keypad->_btnCall(), Qt::LeftButton);
        QVERIFY(stopped.wait(30000));
    }
    field()->clear();
}

void KeypadTest::enterIsTheCallButton() {
    field()->setText(QStringLiteral("12"));
    field()->setFocus();
    // Return must give the same refusal as a click on the call button, which shows that both go
    // through the number check.
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("号码输入错误.")});
}

void KeypadTest::durationFormat() {
    CallingViewController* calling = CallingViewController::sharedInstance();
    // Only the in-call screen is started, not the keypad's call, so no call is placed.
    calling->startCall(QStringLiteral("139 1234 5678"));
    QCOMPARE(calling->_labCallStatus()->text(), QStringLiteral("正在呼叫..."));
    QCOMPARE(calling->_labCallNumber()->text(), QStringLiteral("139 1234 5678"));
    // isVisibleTo asks whether the picture would show if the screen did; isVisible would be false
    // for a screen that isn't open.
    QVERIFY(calling->_imgCalling()->isVisibleTo(calling));
    QVERIFY(!calling->_imgCallingUser()->isVisibleTo(calling));
    // The change from dialling to talking: the pictures swap, the animation stops and the seconds
    // start at zero.
    calling->calling();
    QCOMPARE(calling->_labCallStatus()->text(), QStringLiteral("00:00:00"));
    QVERIFY(!calling->_imgCalling()->isVisibleTo(calling));
    QVERIFY(calling->_imgCallingUser()->isVisibleTo(calling));
    QVERIFY(calling->secondsRunning());
    QVERIFY(!calling->animationRunning());
    calling->onSecondsTimer();
    QCOMPARE(calling->_labCallStatus()->text(), QStringLiteral("00:00:01"));
    // Drive the counter instead of waiting: 3725 s is 1 h 2 min 5 s.
    while (calling->_directCallSeconds() < 3725) calling->onSecondsTimer();
    // The loop above doesn't return to the event loop, so the real timer can't add a second in
    // between and the count is exactly 3725.
    QCOMPARE(calling->_labCallStatus()->text(), QStringLiteral("01:02:05"));
    QCOMPARE(ScreenTexts::durationText(59), QStringLiteral("00:00:59"));
    QCOMPARE(ScreenTexts::durationText(3600), QStringLiteral("01:00:00"));
    // One second short of 100 hours, the largest value whose hours fit two digits.
    QCOMPARE(ScreenTexts::durationText(359999), QStringLiteral("99:59:59"));
    // The instance outlives the slot, and its seconds timer would go on counting into the next
    // test.
    calling->stopCall();
    QVERIFY(!calling->secondsRunning());
}

void KeypadTest::callingAnimation() {
    CallingViewController* calling = CallingViewController::sharedInstance();
    // Starting a running animation keeps its frame, so it must be stopped first for the index to
    // begin at 0.
    calling->stopAnimationTimer();
    calling->startImageAnimation();
    QCOMPARE(calling->_animationImgIndex(), 0);
    for (int i = 1; i <= 8; ++i) {
        calling->onAnimationTimer();
        QCOMPARE(calling->_animationImgIndex(), i);
    }
    calling->onAnimationTimer();
    // After frame 8 comes 1, not 0: index 0 occurs only at the start and isn't part of the cycle.
    QCOMPARE(calling->_animationImgIndex(), 1);
    // A running animation goes on from the frame reached.
    calling->startImageAnimation();
    QCOMPARE(calling->_animationImgIndex(), 1);
    // The timer really ticks, ten frames a second.
    const int before = calling->_animationImgIndex();
    // waitFor lets the event loop run, so here the frame moves by the timer and not by a direct
    // call.
    QVERIFY(waitFor([&] { return calling->_animationImgIndex() != before; }, 5000));
    calling->stopAnimationTimer();
    QVERIFY(!calling->animationRunning());
}

void KeypadTest::refusalStaysUntilTheCallEnds() {
    CallingViewController* calling = CallingViewController::sharedInstance();
    calling->startCall(QStringLiteral("13900001234"));
    calling->showRefusal(QStringLiteral("您的话费不足本次通,请及时充值"));
    QCOMPARE(calling->_labCallStatus()->text(), QStringLiteral("您的话费不足本次通,请及时充值"));
    // Both calls would normally write a duration into the status label. While a refusal is shown
    // they must leave it alone, or the reason would be gone before the user could read it.
    calling->calling();
    calling->onSecondsTimer();
    QCOMPARE(calling->_labCallStatus()->text(), QStringLiteral("您的话费不足本次通,请及时充值"));
    calling->stopCall();
    // The next call starts afresh.
    calling->startCall(QStringLiteral("13912345678"));
    QCOMPARE(calling->_labCallStatus()->text(), QStringLiteral("正在呼叫..."));
    calling->stopAnimationTimer();
}

// A call whose record cannot be written (the documents folder is taken by a file, which
// holds even for the superuser) ends with an alert saying so. The call goes to the default
// server, where nothing answers: the second press hangs it up and the hang-up ends it.
void KeypadTest::unwritableRecordIsReported() {
    const QString documents = m_home->dir() + QStringLiteral("/home/Documents");
    // The folder has to go before a plain file can take its name.
    QVERIFY(QDir(documents).removeRecursively());
    {
        QFile blocker(documents);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    keypad->startCall(QStringLiteral("13912345678"));
    keypad->startCall(QStringLiteral("13912345678"));
    const QString text = QStringLiteral("本次通话未能写入通话记录.");
    QVERIFY(waitFor([&] { return AlertRecorder::instance().texts.contains(text); }, 30000));
    // The failure is reported once for the call, not once for each attempt to write.
    QCOMPARE(AlertRecorder::instance().texts.count(text), 1);
    // The failed write must not have replaced or changed the file in its way.
    QFile blocker(documents);
    QVERIFY(blocker.open(QIODevice::ReadOnly));
    QCOMPARE(blocker.readAll(), QByteArray("not a folder"));
    blocker.close();
    QVERIFY(QFile::remove(documents));
    // Puts the folder back, so what runs afterwards finds the home as makeHome() left it.
    QVERIFY(QDir().mkpath(documents));
}

void KeypadTest::cleanupTestCase() {
    closeScreens();
}

QTEST_MAIN(KeypadTest)
#include "KeypadTest.moc"
