// netphone: the desktop client. One window of 300 x 500 with the login screen over the
// tabs "拨打", "通话记录" and "更多"; a tray icon with Show and Quit; a second start brings
// the running client's window back.
#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "AppDelegate.h"
#include "ShellOptions.h"
#include "SingleInstance.h"
#include "SoundPlayMixer.h"
#include "Theme.h"
#include "Translation.h"
#include "UserInfoManager.h"

namespace {

void addTrayIcon(QApplication& app, AppDelegate& delegate) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    auto* tray = new QSystemTrayIcon(app.windowIcon(), &app);
    tray->setToolTip(QStringLiteral("netphone"));
    auto* menu = new QMenu();
    QObject::connect(&app, &QObject::destroyed, menu, [menu] { delete menu; });
    menu->addAction(QCoreApplication::translate("Tray", "显示"), &delegate,
                    [&delegate] { delegate.applicationShouldHandleReopen(false); });
    menu->addAction(QCoreApplication::translate("Tray", "退出"), &app, &QCoreApplication::quit);
    tray->setContextMenu(menu);
    QObject::connect(tray, &QSystemTrayIcon::activated, &delegate,
                     [&delegate](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             delegate.applicationShouldHandleReopen(false);
                     });
    tray->show();
    delegate.setTrayIcon(tray);
}

// With NETPHONE_STARTUP_TRACE set, prints the wall-clock time (ms since the epoch) at
// which the window has been painted the first time, for start-up measurements.
class FirstPaintTrace : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::fprintf(stderr, "netphone: first paint at %lld\n",
                                 static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool m_done = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Translation::install(app);
    QApplication::setApplicationName(QStringLiteral("netphone"));
    QApplication::setQuitOnLastWindowClosed(false);

    QString problem;
    const std::optional<ShellOptions> options = ShellOptions::parse(app.arguments(), problem);
    if (!options) {
        std::fprintf(stderr, "netphone: %s\n%s", problem.toUtf8().constData(),
                     ShellOptions::usage());
        return 2;
    }
    if (options->help) {
        std::fputs(ShellOptions::usage(), stdout);
        return 0;
    }
    if (SingleInstance::askRunningToShow()) return 0;

    options->apply();
    // Preferences set on the GUI thread go to the file from the store's own thread, several
    // at once; quit writes what is left.
    UserInfoManager::sharedInstance()->preferences().setCoalescing(std::chrono::milliseconds(200));
    Theme::apply(app);
    app.setWindowIcon(QIcon(Theme::imagePath(QStringLiteral("netphone.png"))));

    MainWindow window;
    AppDelegate delegate(&window);
    delegate.catchTerminationSignals();
    delegate.applicationDidFinishLaunching();
    FirstPaintTrace trace;
    if (qEnvironmentVariableIsSet("NETPHONE_STARTUP_TRACE")) window.installEventFilter(&trace);
    window.show();

    SingleInstance instance;
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&] { delegate.applicationShouldHandleReopen(delegate.hasVisibleWindow()); });
    instance.listen();

    // After the first paint: the tray and the key-tone stream.
    QTimer::singleShot(0, &app, [&] {
        addTrayIcon(app, delegate);
        SoundPlayMixer::sharedInstance()->warmUp();
    });
    return app.exec();
}
