#include "BulletinImage.h"

#include <QCoreApplication>
#include <QPointer>
#include <utility>
#include <vector>

#include "AccountSession.h"
#include "Background.h"
#include "SingleInstances.h"
#include "WebAPI.h"

namespace BulletinImage {

namespace {

struct Waiting {
    QPointer<QObject> context;
    std::function<void(const QImage&)> show;
};

// The state of this run's fetch. Tests that start afresh (SingleInstances) fetch again.
struct Fetch {
    unsigned run = 0;  // which fetch this is: one that was forgotten lands nowhere
    bool started = false;
    bool finished = false;
    QImage image;
    std::vector<Waiting> waiting;
};

Fetch& fetch() {
    static Fetch state;
    return state;
}

void finish(unsigned run, const QImage& image) {
    Fetch& state = fetch();
    if (state.run != run) return;
    state.finished = true;
    state.image = image;
    std::vector<Waiting> waiting = std::move(state.waiting);
    state.waiting.clear();
    if (image.isNull()) return;
    for (const Waiting& w : waiting)
        if (w.context) w.show(image);
}

}  // namespace

bool fetchStarted() {
    return fetch().started;
}

void show(QObject* context, std::function<void(const QImage&)> showImage,
          QImage (*download)(const QString& url)) {
    Fetch& state = fetch();
    if (state.finished) {
        if (!state.image.isNull()) showImage(state.image);
        return;
    }
    state.waiting.push_back({QPointer<QObject>(context), std::move(showImage)});
    if (state.started) return;
    state.started = true;
    SingleInstances::registerReset("BulletinImage", [] {
        // Only from the test's main thread, between cases.
        const unsigned next = fetch().run + 1;
        fetch() = Fetch();
        fetch().run = next;
    });
    // The application object outlives every login screen: the image lands even when the
    // screen that asked has gone (logged in, or replaced after a log-out).
    QObject* owner = QCoreApplication::instance();
    const unsigned run = state.run;
    runInBackground(
        owner,
        [] {
            QString reply;
            const bool ok = WebAPI::getBullinImageUrl(reply);
            return std::make_pair(ok, reply);
        },
        [owner, download, run](std::pair<bool, QString> result) {
            const QString url = result.first ? Session::contentOf(result.second) : QString();
            if (url.isEmpty()) {
                finish(run, QImage());
                return;
            }
            runInBackground(
                owner, [url, download] { return download(url); },
                [run](const QImage& image) { finish(run, image); });
        });
}

}  // namespace BulletinImage
