// The shell, offscreen: what launch builds (the page references, the login screen on top,
// the tabs in order, the fixed 300 x 500 content), page selection, close and reopen, the
// single instances, the alert presenter and the key-tone player.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "AlertBox.h"
#include "AppDelegate.h"
#include "CallLogViewController.h"
#include "CallingViewController.h"
#include "CaretBlinkLimit.h"
#include "CustomAlertSheet.h"
#include "CustomTabView.h"
#include "DialViewController.h"
#include "Log.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "Mp3Decoder.h"
#include "MyDb.h"
#include "ScreenReferences.h"
#include "ShellFixture.h"
#include "ShellOptions.h"
#include "SoundPlayMixer.h"
#include "Theme.h"
#include "UserInfoManager.h"
#include "VoipServerManager.h"

class LaunchTest : public ShellFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void afterLaunch();
    void loginScreenLeavesTheKeyringLibraryUnloaded();
    void labelsAreNotClipped();
    void selectPage();
    void closeHidesAndReopenShows();
    void singleInstances();
    void alert();
    void alertsComeInTurn();
    void alertLayout_data();
    void alertLayout();
    void resourcesReachTheShell();
    void keyToneMissingFileIsSkipped();
    void keyTonesOverlapAndAreDisposed();
    void caretStopsBlinkingWhenIdle();
    void diagnosticLogGoesToTheStateFolder();
    void cleanupTestCase();
};

void LaunchTest::initTestCase() {
    makeHome(NoRecorder);
    // Nothing listens there: the bulletin request fails at once.
    UserInfoManager::setDomainOverride(QStringLiteral("http://127.0.0.1:9"));
    launchShell();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void LaunchTest::afterLaunch() {
    QVERIFY(theCustomTabView);
    QVERIFY(theDialViewController);
    QVERIFY(theCallLogViewController);
    QVERIFY(theMoreViewController);
    CustomTabView* tabs = m_delegate->customTabView();
    QCOMPARE(static_cast<TabSelection*>(tabs), theCustomTabView);
    QCOMPARE(tabs->dialViewController(), theDialViewController);
    QCOMPARE(tabs->callLogViewController(), theCallLogViewController);
    QCOMPARE(tabs->moreViewController(), theMoreViewController);

    // The content is exactly 300 x 500 and fixed.
    QWidget* content = m_window->centralWidget();
    QCOMPARE(content->size(), QSize(300, 500));
    QCOMPARE(content->minimumSize(), content->maximumSize());
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());

    // The login screen covers the tabs: it is the topmost child and fills the content.
    LoginViewController* login = m_delegate->loginViewController();
    QVERIFY(login->isVisible());
    QCOMPARE(login->geometry(), content->rect());
    QWidget* top = content->childAt(150, 250);
    QVERIFY(top);
    QVERIFY(top == login || login->isAncestorOf(top));
    QCOMPARE(content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).last(),
             static_cast<QWidget*>(login));
    // Under it the tabs are hidden: nothing of them reaches a screen reader.
    QVERIFY(!tabs->isVisible());

    // The contacts page comes after the three of the design, which keep their places.
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tabLabel(0), QStringLiteral("拨打"));
    QCOMPARE(tabs->tabLabel(1), QStringLiteral("通话记录"));
    QCOMPARE(tabs->tabLabel(2), QStringLiteral("更多"));
    QCOMPARE(tabs->tabLabel(3), QStringLiteral("联系人"));
    QCOMPARE(tabs->currentIndex(), 0);
    // Each page is 300 x 500.
    for (QWidget* page : {static_cast<QWidget*>(theDialViewController),
                          static_cast<QWidget*>(theCallLogViewController),
                          static_cast<QWidget*>(theMoreViewController)})
        QCOMPARE(page->size(), QSize(300, 500));
    // Tab labels are not clipped.
    QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i)
        QVERIFY(bar->fontMetrics().horizontalAdvance(bar->tabText(i)) < bar->tabRect(i).width());
}

// With no account saved yet, the login screen has no password to look up: the keyring
// library (and the GIO and D-Bus stack below it) is not even loaded until it is needed;
// then it loads on first use.
void LaunchTest::loginScreenLeavesTheKeyringLibraryUnloaded() {
    auto mapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libsecret-1.so");
    };
    QTest::qWait(500);  // the login screen's background read of the saved account
    QCOMPARE(UserInfoManager::sharedInstance()->getUserName(), QString());
    QCOMPARE(UserInfoManager::sharedInstance()->getPassword(), QString(""));
    QVERIFY(!mapped());
    UserInfoManager::sharedInstance()->setAuthorizeToken(QStringLiteral("token-1"));
    QVERIFY(mapped());
    QCOMPARE(UserInfoManager::sharedInstance()->getAuthorizeToken(), QStringLiteral("token-1"));
}

void LaunchTest::labelsAreNotClipped() {
    // Every text of the login screen, the Dial page and the in-call screen fits its control.
    QList<QWidget*> views{m_delegate->loginViewController(), theDialViewController,
                          CallingViewController::sharedInstance()};
    CallingViewController::sharedInstance()->startCall(QStringLiteral("+86 139 1234 5678"));
    CallingViewController::sharedInstance()->showRefusal(
        QStringLiteral("您呼叫的号码有误,请检查后再拔"));
    int checked = 0;
    for (QWidget* view : views) {
        for (QWidget* w : view->findChildren<QWidget*>()) {
            QString text;
            int room = 0;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                text = label->text();
                room = label->contentsRect().width();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                text = button->text();
                room = button->width() - (qobject_cast<QCheckBox*>(w) ? 24 : 0);
            }
            if (text.isEmpty()) continue;
            ++checked;
            QVERIFY2(w->fontMetrics().horizontalAdvance(text) <= room,
                     qPrintable(w->objectName() + ": " + text));
            QVERIFY2(w->fontMetrics().height() <= w->height(), qPrintable(w->objectName()));
        }
    }
    QVERIFY(checked > 8);
    CallingViewController::sharedInstance()->stopAnimationTimer();
}

void LaunchTest::selectPage() {
    CustomTabView* tabs = m_delegate->customTabView();
    // The tabs take clicks once the login screen has gone (tests/shell/LoginCoverTest).
    QVERIFY(!tabs->isEnabled());
    QVERIFY(!tabs->isVisible());
    tabs->setEnabled(true);
    tabs->show();
    const auto covered = qScopeGuard([tabs] {
        tabs->setEnabled(false);
        tabs->hide();
    });
    for (int from : {2, 1, 0}) {
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(from).center());
        QCOMPARE(tabs->currentIndex(), from);
        theCustomTabView->setSelectItem(0);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabBar()->currentIndex(), 0);
    }
}

void LaunchTest::closeHidesAndReopenShows() {
    // Reopening with a visible window changes nothing.
    QVERIFY(m_delegate->applicationShouldHandleReopen(true));
    QVERIFY(m_window->isVisible());
    // Without a tray icon (none here) closing minimises the window, which the taskbar
    // still shows; the process goes on. (With a tray host: tests/shell/xvfb_desktop_test.sh.)
    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->isMinimized());
    QVERIFY(!m_delegate->hasVisibleWindow());
    QVERIFY(m_delegate->applicationShouldHandleReopen(false));
    QVERIFY(!m_window->isMinimized());
    // Hidden (as a close with a tray icon leaves it), a reopen shows it again.
    m_window->hide();
    QVERIFY(m_delegate->applicationShouldHandleReopen(false));
    QVERIFY(m_window->isVisible());
    QVERIFY(m_delegate->loginViewController()->isVisible());
}

void LaunchTest::singleInstances() {
    QVERIFY(CustomAlertSheet::sharedInstance());
    QCOMPARE(CustomAlertSheet::create(), nullptr);
    QCOMPARE(static_cast<CustomAlertView*>(CustomAlertSheet::sharedInstance()),
             CustomAlertView::sharedInstance());
    QVERIFY(SoundPlayMixer::sharedInstance());
    QCOMPARE(SoundPlayMixer::create(), nullptr);
    QCOMPARE(static_cast<SoundPlay*>(SoundPlayMixer::sharedInstance()),
             SoundPlay::sharedInstance());
    QVERIFY(VoipServerManager::sharedInstance());
    QCOMPARE(VoipServerManager::create(), nullptr);
    QVERIFY(UserInfoManager::sharedInstance());
    QCOMPARE(UserInfoManager::create(), nullptr);
    QVERIFY(MyDb::sharedInstance());
    QCOMPARE(MyDb::create(), nullptr);
    QCOMPARE(VoipServerManager::sharedInstance(), theVoipServerManager);
}

void LaunchTest::alert() {
    QElapsedTimer clock;
    clock.start();
    CustomAlertView::sharedInstance()->showAlertView(QStringLiteral("号码输入错误."));
    // It returns at once, before anyone answers.
    QVERIFY(clock.elapsed() < 1000);
    QMessageBox* box = CustomAlertSheet::sharedInstance()->currentAlert();
    QVERIFY(box);
    QCOMPARE(box->parentWidget(), static_cast<QWidget*>(m_window.get()));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->text(), QStringLiteral("号码输入错误."));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY(box->informativeText().isEmpty());
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().first()->text(), QStringLiteral("确定"));
    QVERIFY(QTest::qWaitFor([box] { return box->isVisible(); }));
    QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return !CustomAlertSheet::sharedInstance()->currentAlert(); }));
}

void LaunchTest::alertsComeInTurn() {
    auto shownAlerts = [] {
        QStringList texts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                texts << box->text();
        return texts;
    };
    auto dismiss = [] {
        QMessageBox* box = CustomAlertSheet::sharedInstance()->currentAlert();
        QVERIFY(box);
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    };
    CustomAlertView::sharedInstance()->showAlertView(QStringLiteral("绑定成功"));
    CustomAlertView::sharedInstance()->showAlertView(QStringLiteral("来电显示已开通"));
    // The first stays on screen until it is dismissed; the second waits behind it.
    QVERIFY(
        QTest::qWaitFor([&] { return shownAlerts() == QStringList{QStringLiteral("绑定成功")}; }));
    QTest::qWait(200);
    QCOMPARE(shownAlerts(), QStringList{QStringLiteral("绑定成功")});
    dismiss();
    QVERIFY(QTest::qWaitFor(
        [&] { return shownAlerts() == QStringList{QStringLiteral("来电显示已开通")}; }));
    dismiss();
    QVERIFY(QTest::qWaitFor([&] { return shownAlerts().isEmpty(); }));
    QVERIFY(!CustomAlertSheet::sharedInstance()->currentAlert());
    QVERIFY(CustomAlertSheet::sharedInstance()->pendingAlerts().isEmpty());
}

// Each alert is as wide as the window's content, whatever its text: the title fits, the
// text wraps inside (a long run without a break too) and shows whole; a failure has the
// error icon; the button has the keyboard and its ring, and keeps the keyboard after a
// click on the main window.
void LaunchTest::alertLayout_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("short") << false << QStringLiteral("绑定成功");
    QTest::newRow("short error") << true << QStringLiteral("号码输入错误.");
    QTest::newRow("long Chinese") << false << QString(80, QChar(0x7535));
    QTest::newRow("long English") << true
                                  << QStringLiteral(
                                         "The number you called is wrong. Please check it and "
                                         "dial again, or call the service number for help.");
    QTest::newRow("300 characters without a break") << true << QString(300, QLatin1Char('x'));
}

void LaunchTest::alertLayout() {
    QFETCH(bool, error);
    QFETCH(QString, message);
    if (error)
        CustomAlertView::sharedInstance()->showErrorAlert(message);
    else
        CustomAlertView::sharedInstance()->showAlertView(message);
    QMessageBox* box = CustomAlertSheet::sharedInstance()->currentAlert();
    QVERIFY(box);
    QVERIFY(QTest::qWaitFor([box] { return box->isVisible(); }));
    QCOMPARE(box->width(), AlertBox::kWidth);
    QVERIFY(box->width() <= m_window->centralWidget()->width());
    QVERIFY(box->fontMetrics().horizontalAdvance(box->windowTitle()) + 120 < box->width());
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QVERIFY(label->wordWrap());
    QVERIFY(box->geometry().contains(label->geometry().translated(box->pos())));
    QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
             qPrintable(QStringLiteral("%1 > %2")
                            .arg(label->heightForWidth(label->width()))
                            .arg(label->height())));
    QCOMPARE(QString(box->text()).remove(QChar(0x200B)), message);
    QCOMPARE(box->accessibleDescription(), message);
    const QString icon =
        error ? QStringLiteral("p_error_icon.png") : QStringLiteral("p_tips_icon.png");
    QCOMPARE(box->iconPixmap().toImage(), Theme::pixmap(icon, QSize(40, 40)).toImage());
    QPushButton* ok = qobject_cast<QPushButton*>(box->buttons().first());
    QVERIFY(QTest::qWaitFor([ok] { return ok->hasFocus(); }));
    // The ring on the blue button: a dark outline, the light ring, then the fill.
    const QImage drawn = ok->grab().toImage();
    QCOMPARE(drawn.pixelColor(0, ok->height() / 2), QColor(Theme::kFocusOnPrimary));
    QCOMPARE(drawn.pixelColor(5, ok->height() / 2), QColor(Theme::kPrimaryText));
    // A click on the main window: the box takes the keyboard back, and Enter dismisses it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }));
    QVERIFY(QTest::qWaitFor([ok] { return QApplication::focusWidget() == ok; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([] { return !CustomAlertSheet::sharedInstance()->currentAlert(); }));
}

void LaunchTest::resourcesReachTheShell() {
    // The twelve key tones decode, and the images the screens name are there.
    for (int tag = 1; tag <= 12; ++tag) {
        QFile tone(QStringLiteral(":/sounds/%1_mus.mp3").arg(tag));
        QVERIFY2(tone.open(QIODevice::ReadOnly), qPrintable(tone.fileName()));
        const auto pcm = decodeMp3(tone.readAll(), SoundPlayMixer::kRate);
        QVERIFY(pcm && pcm->size() > SoundPlayMixer::kRate / 20);
        QVERIFY(!Theme::pixmap(QStringLiteral("key_%1.png").arg(tag), {80, 38}).isNull());
    }
    for (const char* name : {"d_num_call.png", "d_num_hungup.png", "p_tips_icon.png",
                             "d_num_delete.png", "avatar.png", "logo.png", "netphone.png", "1.png",
                             "24.png", "calling_status1.png", "calling_status8.png"})
        QVERIFY2(!Theme::pixmap(QString::fromLatin1(name), {40, 40}).isNull(), name);
}

void LaunchTest::keyToneMissingFileIsSkipped() {
    SoundPlayMixer* player = SoundPlayMixer::sharedInstance();
    player->setAudioSettings(AudioSettings::files({}, {}));
    player->setTonePattern(m_home->path().c_str() + QStringLiteral("/none/%1_mus.mp3"));
    const int before = player->soundsStarted();
    SoundPlay::sharedInstance()->playSoundKeytone(3);
    SoundPlay::sharedInstance()->playSoundKeytone(0);
    SoundPlay::sharedInstance()->playSoundKeytone(13);
    QCOMPARE(player->soundsStarted(), before);
}

void LaunchTest::keyTonesOverlapAndAreDisposed() {
    // A real mp3, made the way the key tones are (the DTMF pair of "5").
    QTemporaryDir dir;
    const QString wav = dir.path() + "/tone.wav";
    const QString mp3 = dir.path() + "/5_mus.mp3";
    if (QProcess::execute("sox", {"-n", "-r", "16000", "-c", "1", wav, "synth", "0.2", "sine",
                                  "770", "sine", "1336"}) != 0 ||
        QProcess::execute("lame", {"--quiet", wav, mp3}) != 0)
        QSKIP("sox and lame are needed to make a tone");
    SoundPlayMixer* player = SoundPlayMixer::sharedInstance();
    player->setTonePattern(dir.path() + "/%1_mus.mp3");
    player->warmUp();
    QVERIFY(QTest::qWaitFor([&] { return player->streamRunning(); }, 10000));
    const int started = player->soundsStarted();
    const int disposed = player->soundsDisposed();
    for (int i = 0; i < 10; ++i) SoundPlay::sharedInstance()->playSoundKeytone(5);
    QCOMPARE(player->soundsStarted(), started + 10);
    // Ten sounds at once: they overlap instead of cutting each other off.
    QVERIFY(player->soundsPlaying() >= 1);
    QVERIFY(QTest::qWaitFor([&] { return player->soundsDisposed() == disposed + 10; }, 10000));
    QCOMPARE(player->soundsPlaying(), 0);
    QVERIFY(player->lastStartLatencyUs() >= 0);
}

// After a spell without input the caret of a focused field is drawn steadily (no redraw
// timer); a key brings the blinking back, and it stops again after the next spell.
void LaunchTest::caretStopsBlinkingWhenIdle() {
    const int platformFlash = QGuiApplication::styleHints()->cursorFlashTime();
    QVERIFY(platformFlash > 0);
    QWidget window;
    auto* field = new QLineEdit(&window);
    field->resize(200, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    {
        CaretBlinkLimit limit(std::chrono::milliseconds(300));
        QVERIFY(limit.blinking());
        QTRY_VERIFY_WITH_TIMEOUT(!limit.blinking(), 10000);
        // Drawn the same way twice, longer than a blink apart: the caret stays put.
        const QImage first = field->grab().toImage();
        QTest::qWait(platformFlash);
        QCOMPARE(field->grab().toImage(), first);

        QTest::keyClick(field, Qt::Key_5);
        QCOMPARE(field->text(), QStringLiteral("5"));
        QVERIFY(limit.blinking());
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), platformFlash);
        QTRY_VERIFY_WITH_TIMEOUT(!limit.blinking(), 10000);
    }
    // Gone: the platform's blinking is back.
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), platformFlash);
}

// Last: from here on the log of this process goes to the file.
void LaunchTest::diagnosticLogGoesToTheStateFolder() {
    QTemporaryDir state;
    QVERIFY(state.isValid());
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    const QString path = state.path() + QStringLiteral("/netphone/netphone.log");
    // NETPHONE_VERBOSE=1 keeps the lines on stderr: no file.
    qputenv("NETPHONE_VERBOSE", "1");
    ShellOptions::routeDiagnosticLog();
    diagLog("launch test: a line for stderr");
    QVERIFY(!QFile::exists(path));
    qunsetenv("NETPHONE_VERBOSE");
    ShellOptions::routeDiagnosticLog();
    diagLog("launch test: a line for the file");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("launch test: a line for the file\n"));
    QCOMPARE(ShellOptions::kLogFileBytes, 1024L * 1024L);
    QCOMPARE(ShellOptions::kLogFilesKept, 3);
    qunsetenv("XDG_STATE_HOME");
}

void LaunchTest::cleanupTestCase() {
    closeScreens();
}

QTEST_MAIN(LaunchTest)
#include "LaunchTest.moc"
