// Keys pressed during a call on the Dial page, against a real netphone-service that logs
// each key it is sent ("voip: call USER dtmf K at S.SS s"): sequences from the screen keys,
// from the keyboard in the number field and on the in-call screen, with held keys sending
// once, all in order; keys before the establishment, after the end and on a refused call
// send nothing and edit the field as always; the field and the call's record keep the
// dialled number, and a paste sends nothing; the in-call screen's line of sent keys and the
// keys' accessible descriptions, in Chinese and in English.
//
// That nothing was sent is read from the service's log once a later line of the same
// connection (the end of the call after its Bye) shows that a key sent before would have
// been logged by then.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <memory>

#include "CallManager.h"
#include "CallingViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "MyDb.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "Translation.h"

namespace {

const QString kNumber = QStringLiteral("13912345678");
// In the dialled form the Invite carries: 0086 139 0000 ... is refused (106), 0086 139 2222
// ... rings for three seconds before it is answered.
const char kRefusedPrefix[] = "00861390000";
const char kSlowPrefix[] = "00861392222";
const QString kRefusedNumber = QStringLiteral("13900001234");
const QString kSlowNumber = QStringLiteral("13922221234");

// How the keys of a row are pressed.
enum class Way { ScreenKeys, FieldKeyboard, CallScreenKeyboard };

int tagOf(QChar c) {
    if (c == QLatin1Char('*')) return 10;
    if (c == QLatin1Char('0')) return 11;
    if (c == QLatin1Char('#')) return 12;
    return c.digitValue();
}

Qt::Key qtKeyOf(QChar c) {
    if (c == QLatin1Char('*')) return Qt::Key_Asterisk;
    if (c == QLatin1Char('#')) return Qt::Key_NumberSign;
    return Qt::Key(Qt::Key_0 + c.digitValue());
}

// The paste entry of a field's context menu; null when it has none.
QAction* pasteAction(const QMenu& menu) {
    for (QAction* a : menu.actions())
        if (a->objectName() == QLatin1String("edit-paste") ||
            a->text().remove(QLatin1Char('&')).startsWith(QLatin1String("Paste")))
            return a;
    return nullptr;
}

void sendKeyEvent(QWidget* to, QEvent::Type type, QChar c, bool autoRepeat) {
    QKeyEvent event(type, qtKeyOf(c), Qt::NoModifier, QString(c), autoRepeat);
    QApplication::sendEvent(to, &event);
}

}  // namespace

class CallKeysTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void keysReachTheServiceInOrder_data();
    void keysReachTheServiceInOrder();
    void keysOutsideAnEstablishedCallSendNothing();
    void fieldRecordAndPasteStayDuringACall();
    void sentKeysLineAndDescriptions();
    void sentKeysLineInEnglish();
    void cleanupTestCase();

  private:
    QPushButton* key(int tag) const {
        return m_dial->findChild<QPushButton*>(QStringLiteral("key%1").arg(tag));
    }
    QLineEdit* field() const { return keypad()->_textTel(); }
    static QList<CallRecord> log() { return MyDb::sharedInstance()->readArrayFromDisk(); }

    // The service's log from here on.
    qsizetype logMark() const { return m_service->logText().size(); }
    // The keys the service logged for an established call since the mark, in order.
    QString keysSince(qsizetype mark) const {
        static const QRegularExpression line(
            QStringLiteral("voip: call dave_test dtmf (.) at \\d+\\.\\d\\d s"));
        QString keys;
        auto it = line.globalMatch(m_service->logText().mid(mark));
        while (it.hasNext()) keys += it.next().captured(1);
        return keys;
    }
    // Every dtmf line since the mark, whatever it says.
    int dtmfLinesSince(qsizetype mark) const {
        return int(m_service->logText().mid(mark).count(QStringLiteral(" dtmf ")));
    }
    // Whether the service has logged the end of a call since the mark: every request the
    // client wrote before its Bye has been logged by then.
    bool callEndedSince(qsizetype mark) const {
        return m_service->logText().mid(mark).contains(QStringLiteral(" ended ("));
    }

    // Dials the number on the field, presses the call button and waits until the call
    // takes keys.
    void startEstablishedCall(const QString& number = kNumber) {
        field()->setText(number);
        QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
        QVERIFY(keypad()->currentCall());
        QVERIFY(waitFor([] { return keypad()->keysGoToCall(); }));
    }
    // Hangs up, waits for the end-of-call handling and for the service's end line.
    void hangUpAndWaitForTheEnd(qsizetype mark) {
        QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
        QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
        QVERIFY(stopped.wait(20000));
        QVERIFY(waitFor([&] { return callEndedSince(mark); }));
    }
};

void CallKeysTest::initTestCase() {
    makeHome();
    const std::string rules = m_home->path() + "/rules.txt";
    {
        QFile f(QString::fromStdString(rules));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kRefusedPrefix) + " 106\n" + kSlowPrefix + " ring=100 answer=3000\n");
    }
    QVERIFY(startService({"--account", "dave_test:secret1:50.00", "--ring-ms", "50", "--answer-ms",
                          "100", "--rules", rules}));
    CallManager::setAudioSettings(AudioSettings::files("", ""));
    makePages();
    m_dial->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dial.get()));
    m_dial->activateWindow();
    QVERIFY(logInThroughTheScreen(QStringLiteral("dave_test"), QStringLiteral("secret1")));
}

void CallKeysTest::init() {
    field()->clear();
    ToneRecorder::instance().tags.clear();
    QVERIFY(
        waitFor([] { return KeypadViewController::startCount() == 0 && !keypad()->callOpen(); }));
}

void CallKeysTest::keysReachTheServiceInOrder_data() {
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("held");  // the keys are held down (auto-repeat, or a long press)
    const struct {
        const char* name;
        Way way;
    } ways[] = {{"screen keys", Way::ScreenKeys},
                {"field keyboard", Way::FieldKeyboard},
                {"in-call screen keyboard", Way::CallScreenKeyboard}};
    for (const auto& w : ways) {
        auto row = [&](const char* what) -> QTestData& {
            return QTest::addRow("%s, %s", w.name, what);
        };
        row("one key") << w.way << QStringLiteral("5") << false;
        row("all twelve") << w.way << QStringLiteral("0123456789*#") << false;
        row("hash and star") << w.way << QStringLiteral("#*") << false;
        row("ten fast presses") << w.way << QStringLiteral("3141592653") << false;
        row("held keys") << w.way << QStringLiteral("7#") << true;
    }
}

void CallKeysTest::keysReachTheServiceInOrder() {
    QFETCH(Way, way);
    QFETCH(QString, keys);
    QFETCH(bool, held);
    const qsizetype mark = logMark();
    startEstablishedCall();
    Session::Call* call = keypad()->currentCall();
    QSignalSpy sent(call, &Session::Call::keySent);
    if (way == Way::FieldKeyboard) field()->setFocus();
    if (way == Way::CallScreenKeyboard) {
        // Clicked, the in-call screen takes the keyboard.
        QTest::mouseClick(calling(), Qt::LeftButton, {}, QPoint(150, 90));
        QVERIFY(waitFor([] { return calling()->hasFocus(); }, 5000));
    }
    QWidget* typedInto = way == Way::FieldKeyboard ? static_cast<QWidget*>(field()) : calling();

    for (QChar c : keys) {
        if (way == Way::ScreenKeys) {
            QPushButton* button = key(tagOf(c));
            QVERIFY(button);
            if (!held) {
                QTest::mouseClick(button, Qt::LeftButton);
                continue;
            }
            // Sent as it goes down: the service has it while the key is still held.
            const int before = int(sent.size());
            QTest::mousePress(button, Qt::LeftButton);
            QCOMPARE(sent.size(), before + 1);
            QVERIFY(waitFor([&] { return keysSince(mark).endsWith(c); }));
            QTest::mouseRelease(button, Qt::LeftButton);
        } else if (!held) {
            QTest::keyClick(typedInto, c.toLatin1());
        } else {
            sendKeyEvent(typedInto, QEvent::KeyPress, c, false);
            for (int i = 0; i < 5; ++i) {
                sendKeyEvent(typedInto, QEvent::KeyRelease, c, true);
                sendKeyEvent(typedInto, QEvent::KeyPress, c, true);
            }
            sendKeyEvent(typedInto, QEvent::KeyRelease, c, false);
        }
    }
    QCOMPARE(sent.size(), keys.size());
    QVERIFY2(waitFor([&] { return keysSince(mark).size() >= keys.size(); }),
             qPrintable(keysSince(mark)));
    // Each with its tone; the field keeps the dialled number.
    QList<int> tones;
    for (QChar c : keys) tones << tagOf(c);
    QCOMPARE(ToneRecorder::instance().tags, tones);
    QCOMPARE(field()->text(), kNumber);
    QCOMPARE(calling()->sentKeys(), keys);

    // Nothing more comes before the call's end: no key lost, doubled or merged.
    hangUpAndWaitForTheEnd(mark);
    // The in-call screen gone, its focus is the number field's.
    if (way == Way::CallScreenKeyboard) QVERIFY(field()->hasFocus());
    QCOMPARE(keysSince(mark), keys);
    QCOMPARE(dtmfLinesSince(mark), int(keys.size()));
    QCOMPARE(log().last()._phone(), kNumber);
}

void CallKeysTest::keysOutsideAnEstablishedCallSendNothing() {
    const qsizetype mark = logMark();
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);

    // While it rings: the keys go into the field, as before any call, and nothing is sent.
    field()->setText(kSlowNumber);
    QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
    Session::Call* slow = keypad()->currentCall();
    QVERIFY(slow);
    QSignalSpy slowSent(slow, &Session::Call::keySent);
    QSignalSpy ringing(slow, &Session::Call::ringing);
    QVERIFY(ringing.wait(20000));
    QVERIFY(!slow->isEstablished());
    QTest::mouseClick(key(5), Qt::LeftButton);
    field()->setFocus();
    QTest::keyClick(field(), '6');
    QCOMPARE(field()->text(), kSlowNumber + QStringLiteral("56"));
    QCOMPARE(ToneRecorder::instance().tags, (QList<int>{5, 6}));
    QCOMPARE(key(5)->accessibleDescription(), QString());
    QVERIFY(!calling()->_labSentKeys()->isVisible());
    // Established, a key goes; the earlier ones would have come before it on the wire.
    QVERIFY(waitFor([slow] { return slow->takesKeys(); }));
    QTest::mouseClick(key(7), Qt::LeftButton);
    QCOMPARE(slowSent.size(), 1);
    QVERIFY(waitFor([&] { return !keysSince(mark).isEmpty(); }));
    QCOMPARE(keysSince(mark), QStringLiteral("7"));
    hangUpAndWaitForTheEnd(mark);
    // The record is the dialled number, not what the field grew to.
    QCOMPARE(log().last()._phone(), kSlowNumber);

    // After the end: the field takes the keys again.
    QVERIFY(field()->text().isEmpty());
    QTest::mouseClick(key(9), Qt::LeftButton);
    QTest::keyClick(field(), '#');
    QCOMPARE(field()->text(), QStringLiteral("9#"));
    QCOMPARE(slowSent.size(), 1);

    // A refused call never takes keys.
    field()->setText(kRefusedNumber);
    stopped.clear();
    QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
    Session::Call* refused = keypad()->currentCall();
    QVERIFY(refused && refused != slow);
    QSignalSpy refusedSent(refused, &Session::Call::keySent);
    QVERIFY(waitFor([refused] { return refused->isRefused(); }));
    QTest::mouseClick(key(3), Qt::LeftButton);
    QTest::keyClick(field(), '4');
    QCOMPARE(field()->text(), kRefusedNumber + QStringLiteral("34"));
    QCOMPARE(refusedSent.size(), 0);
    QVERIFY(stopped.wait(20000));
    QCOMPARE(log().last()._phone(), kRefusedNumber);

    // One more call, with one key: the service's log holds that key and the one before,
    // and no line of a key sent at any other time.
    const qsizetype last = logMark();
    startEstablishedCall();
    QTest::mouseClick(key(1), Qt::LeftButton);
    hangUpAndWaitForTheEnd(last);
    QCOMPARE(keysSince(mark), QStringLiteral("71"));
    QCOMPARE(dtmfLinesSince(mark), 2);
}

void CallKeysTest::fieldRecordAndPasteStayDuringACall() {
    const qsizetype mark = logMark();
    startEstablishedCall();
    QLineEdit* f = field();
    f->setFocus();
    QVERIFY(f->isReadOnly());
    QGuiApplication::clipboard()->setText(QStringLiteral("123"));
    // Ctrl+V, and the context menu, which offers no paste.
    QTest::keyClick(f, Qt::Key_V, Qt::ControlModifier);
    {
        std::unique_ptr<QMenu> menu(f->createStandardContextMenu());
        if (QAction* paste = pasteAction(*menu)) {
            QVERIFY(!paste->isEnabled());
            paste->trigger();
        }
    }
    // The back key and a key leave the number as it was dialled.
    QTest::keyClick(f, Qt::Key_Backspace);
    QTest::mouseClick(m_dial->findChild<QPushButton*>(QStringLiteral("_btnDelete")),
                      Qt::LeftButton);
    QTest::keyClick(f, '8');
    QCOMPARE(f->text(), kNumber);
    QCOMPARE(keypad()->currentCall()->number(), kNumber);
    // Enter is still the call button: it hangs up.
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
    QTest::keyClick(f, Qt::Key_Return);
    QVERIFY(stopped.wait(20000));
    QVERIFY(waitFor([&] { return callEndedSince(mark); }));
    // Only the one key went.
    QCOMPARE(keysSince(mark), QStringLiteral("8"));
    QCOMPARE(dtmfLinesSince(mark), 1);
    QCOMPARE(log().last()._phone(), kNumber);
    // Back to idle, the field takes typing and pasting again.
    QVERIFY(!f->isReadOnly());
    {
        std::unique_ptr<QMenu> menu(f->createStandardContextMenu());
        QAction* paste = pasteAction(*menu);
        QVERIFY(paste && paste->isEnabled());
    }
    QTest::keyClick(f, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f->text(), QStringLiteral("123"));
}

void CallKeysTest::sentKeysLineAndDescriptions() {
    const qsizetype mark = logMark();
    auto descriptions = [this] {
        QStringList d;
        for (int tag = 1; tag <= 12; ++tag) d << key(tag)->accessibleDescription();
        return d;
    };
    const QStringList idle = descriptions();
    QCOMPARE(idle, QStringList(12, QString()));
    QLabel* line = calling()->_labSentKeys();

    startEstablishedCall();
    QVERIFY(!line->isVisible());
    QStringList sending;
    for (const char* k : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"})
        sending << QStringLiteral("发送 %1").arg(QLatin1String(k));
    QCOMPARE(descriptions(), sending);
    // The names stay the keys'; the in-call screen, which takes typed keys, has its own.
    QCOMPARE(calling()->accessibleName(), QStringLiteral("通话"));
    QCOMPARE(key(1)->accessibleName(), QStringLiteral("1"));
    QCOMPARE(key(10)->accessibleName(), QStringLiteral("星号"));
    QCOMPARE(key(12)->accessibleName(), QStringLiteral("井号"));

    QTest::mouseClick(key(1), Qt::LeftButton);
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(), QStringLiteral("已发送 1"));
    QCOMPARE(line->accessibleDescription(), QStringLiteral("已发送 1"));
    // 25 keys: the last 20 are shown, spaced, in one line that fits.
    const QString pressed = QStringLiteral("1234567890*#123456789012");
    for (QChar c : pressed.mid(1)) QTest::mouseClick(key(tagOf(c)), Qt::LeftButton);
    QTest::mouseClick(key(tagOf(QLatin1Char('5'))), Qt::LeftButton);
    const QString all = pressed + QLatin1Char('5');
    QCOMPARE(calling()->sentKeys(), all.right(20));
    QStringList spaced;
    for (QChar c : all.right(20)) spaced << QString(c);
    QCOMPARE(line->text(), QStringLiteral("已发送 ") + spaced.join(QLatin1Char(' ')));
    QVERIFY2(line->sizeHint().width() <= line->width(), qPrintable(line->text()));
    QVERIFY(waitFor([&] { return keysSince(mark) == all; }));

    hangUpAndWaitForTheEnd(mark);
    QCOMPARE(descriptions(), idle);
    // The next call starts with an empty line.
    startEstablishedCall();
    QVERIFY(!line->isVisible());
    QVERIFY(line->text().isEmpty());
    QVERIFY(calling()->sentKeys().isEmpty());
    hangUpAndWaitForTheEnd(logMark());
}

void CallKeysTest::sentKeysLineInEnglish() {
    QTranslator english;
    QVERIFY(english.load(QString::fromLatin1(Translation::kEnglishResource)));
    QVERIFY(QCoreApplication::installTranslator(&english));
    const qsizetype mark = logMark();
    startEstablishedCall();
    QCOMPARE(key(1)->accessibleDescription(), QStringLiteral("Send 1"));
    QCOMPARE(key(10)->accessibleDescription(), QStringLiteral("Send *"));
    QCOMPARE(key(12)->accessibleDescription(), QStringLiteral("Send #"));
    for (int tag : {1, 2, 3}) QTest::mouseClick(key(tag), Qt::LeftButton);
    QCOMPARE(calling()->_labSentKeys()->text(), QStringLiteral("Sent 1 2 3"));
    QCOMPARE(CallingViewController::sentKeysText(QString(20, QLatin1Char('9'))),
             QStringLiteral("Sent ") + QStringList(20, QStringLiteral("9")).join(QLatin1Char(' ')));
    hangUpAndWaitForTheEnd(mark);
    QCOMPARE(key(1)->accessibleDescription(), QString());
    QCOMPARE(keysSince(mark), QStringLiteral("123"));
    QCoreApplication::removeTranslator(&english);
}

void CallKeysTest::cleanupTestCase() {
    // Let the last manager close before the service goes.
    QVERIFY(waitFor([] { return !keypad()->callOpen(); }));
    QTest::qWait(1500);
    closeScreens();
}

QTEST_MAIN(CallKeysTest)
#include "CallKeysTest.moc"
