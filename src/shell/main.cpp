// netphone: the desktop client. One window of 300 x 500 with the login screen over the
// tabs "拨打", "通话记录" and "更多"; a tray icon with Show and Quit; desktop notifications
// while the window is hidden. One client per user profile: a second start hands its
// request (a tel: link's number, or just "show the window") to the running one and ends.
#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "AppDelegate.h"
#include "CaretBlinkLimit.h"
#include "DesktopNotifier.h"
#include "DialViewController.h"
#include "InertText.h"
#include "ScreenReferences.h"
#include "ShellOptions.h"
#include "SingleInstance.h"
#include "SoundPlayMixer.h"
#include "Theme.h"
#include "Translation.h"
#include "UserInfoManager.h"

namespace {

QSystemTrayIcon* addTrayIcon(QApplication& app, AppDelegate& delegate) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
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
    return tray;
}

// With NETPHONE_STARTUP_TRACE set, prints the wall-clock time (ms since the epoch) at
// which the window has been painted the first time, the platform and the window's size,
// for start-up measurements and the window tests. The line goes to the standard error the
// client was started with, taken before any library's output is caught (the sound
// libraries' device probing, on another thread, may be under way at that moment).
class FirstPaintTrace : public QObject {
  public:
    FirstPaintTrace() : m_fd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {}
    ~FirstPaintTrace() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            auto* widget = static_cast<QWidget*>(watched);
            QMetaObject::invokeMethod(
                this,
                [this, widget] {
                    if (m_fd < 0) return;
                    ::dprintf(m_fd, "netphone: first paint at %lld on %s, %dx%d\n",
                              static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                              qPrintable(QGuiApplication::platformName()), widget->width(),
                              widget->height());
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    int m_fd;
    bool m_done = false;
};

// Neither an X display nor a Wayland one, and no platform chosen: Qt would abort.
bool noDisplay() {
    return qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer without a display.
    if (const std::optional<QString> answer = ShellOptions::earlyAnswer(argc, argv)) {
        std::fputs(answer->toLocal8Bit().constData(), stdout);
        return 0;
    }
    bool platformChosen = false;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0) platformChosen = true;
    if (noDisplay() && !platformChosen) {
        std::fputs(
            "netphone: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "netphone-cli places calls without one\n",
            stderr);
        return 1;
    }

    QApplication app(argc, argv);
    std::unique_ptr<FirstPaintTrace> trace;
    if (qEnvironmentVariableIsSet("NETPHONE_STARTUP_TRACE"))
        trace = std::make_unique<FirstPaintTrace>();
    Translation::install(app);
    QApplication::setApplicationName(QStringLiteral("netphone"));
    // The desktop file's name: Wayland compositors match the window to it (icon, name).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopNotifier::kDesktopEntry));
    QApplication::setQuitOnLastWindowClosed(false);

    QString problem;
    const std::optional<ShellOptions> options = ShellOptions::parse(app.arguments(), problem);
    if (!options) {
        std::fprintf(stderr, "netphone: %s\n%s", terminalText(problem).toUtf8().constData(),
                     ShellOptions::usage());
        return 2;
    }

    SingleInstance instance;
    switch (instance.start(options->dialNumber)) {
        case SingleInstance::Start::First:
            break;
        case SingleInstance::Start::HandedOver:
            return 0;
        case SingleInstance::Start::NoLock:
            std::fprintf(stderr,
                         "netphone: cannot make the lock file %s; starting without the check for a "
                         "running netphone\n",
                         qPrintable(SingleInstance::lockPath()));
            break;
        case SingleInstance::Start::NoAnswer:
            std::fprintf(stderr,
                         "netphone: another netphone of this profile (process %lld) holds %s but "
                         "does not answer\n",
                         static_cast<long long>(SingleInstance::holderPid()),
                         qPrintable(SingleInstance::lockPath()));
            return 1;
    }

    options->apply();
    // Preferences set on the GUI thread go to the file from the store's own thread, several
    // at once; quit writes what is left.
    UserInfoManager::sharedInstance()->preferences().setCoalescing(std::chrono::milliseconds(200));
    Theme::apply(app);
    app.setWindowIcon(QIcon(Theme::imagePath(QStringLiteral("netphone.png"))));

    CaretBlinkLimit caret;
    MainWindow window;
    AppDelegate delegate(&window);
    delegate.catchTerminationSignals();
    delegate.applicationDidFinishLaunching();
    if (trace) window.installEventFilter(trace.get());
    window.show();

    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&] { delegate.applicationShouldHandleReopen(delegate.hasVisibleWindow()); });
    QObject::connect(&instance, &SingleInstance::dialRequested, &delegate,
                     [&](const QString& number) {
                         delegate.fillDialNumber(number);
                         delegate.bringWindowForward();
                     });
    if (!options->dialNumber.isEmpty()) delegate.fillDialNumber(options->dialNumber);

    DesktopNotifier notifier(&window);
    // Every login screen's login, the first and those after a log-out.
    notifier.follow(theDialViewController, nullptr);
    QObject::connect(&delegate, &AppDelegate::loggedIn, &notifier, &DesktopNotifier::loggedIn);
    QObject::connect(&notifier, &DesktopNotifier::activated, &delegate,
                     [&] { delegate.bringWindowForward(); });

    // After the first paint: the tray and the key-tone stream.
    QTimer::singleShot(0, &app, [&] {
        notifier.setTray(addTrayIcon(app, delegate));
        SoundPlayMixer::sharedInstance()->warmUp();
    });
    return app.exec();
}
