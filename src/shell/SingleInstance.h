// One netphone per user profile. A lock file decides which start is the client: the one
// that takes it listens on a local socket; a later start, finding the lock taken, hands
// its request (show the window, or a link's number for the Dial page) to the socket and
// ends. The socket is removed and made anew only by the holder of the lock, so a start
// that loses the race never takes a live client's socket away.
//
// The listener takes at most kMaxHandOvers connections at once (the rest wait in the
// backlog) and closes one idle for kIdleMs or open for kLifeMs. Out of descriptors, it
// keeps listening: it stops accepting for a moment, longer each time up to a second, and
// accepts again. A refused request is logged once per connection.
//
// Threads: the main thread.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalSocket;
class QSocketNotifier;

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket and the lock file of this user profile (in the runtime folder, named
    // after the preferences folder so that separate profiles run side by side).
    static QString socketPath();
    static QString lockPath();

    // What a later start asks of the running client: an empty number shows its window,
    // a number also goes into the Dial page's field.
    static QByteArray request(const QString& dialNumber);

    enum class Start {
        First,       // this process holds the lock and listens: it is the client
        HandedOver,  // the running client took the request: end this process
        NoAnswer,    // a client holds the lock but never took the request
        NoLock,      // the lock file cannot be made (an unwritable runtime folder): this
                     // process runs as a client, with nothing to keep a second one out
    };
    // Takes the lock, or hands the request to the client that holds it, waiting up to
    // `waitMs` for that client to listen (it may have started a moment ago).
    Start start(const QString& dialNumber, int waitMs = 10000);
    // The process id written in the lock by the client that holds it (0 when unknown).
    static qint64 holderPid();

    static constexpr int kMaxHandOvers = 16;  // connections taken at once
    static constexpr int kIdleMs = 2000;      // a connection idle this long is closed
    static constexpr int kLifeMs = 10000;     // and one open this long

  signals:
    // A later start asked for the window.
    void reopenRequested();
    // A later start handed over a link's number.
    void dialRequested(const QString& number);

  private:
    // Listens on the socket; false when it cannot be made (later starts then get no
    // answer, and say so).
    bool listen();
    void acceptPending();
    void adopt(int fd);
    void connectionEnded();
    static bool handOver(const QByteArray& request, int connectMs);
    // Acts on one request line; false when it was refused (logged unless `quiet`).
    bool handle(const QByteArray& line, bool quiet);

    std::unique_ptr<QLockFile> m_lock;
    int m_listenFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    int m_open = 0;             // connections taken and not yet ended
    bool m_backingOff = false;  // out of descriptors: accepting waits
    int m_backoffMs = 0;
    QDeadlineTimer m_outOfFilesSaid{0};  // expired: the next shortage is logged
    bool m_closing = false;
};
