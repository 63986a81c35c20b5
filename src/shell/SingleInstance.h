// One netphone per user profile. A lock file decides which start is the client: the one
// that takes it listens on a local socket; a later start, finding the lock taken, hands
// its request (show the window, or a link's number for the Dial page) to the socket and
// ends. The socket is removed and made anew only by the holder of the lock, so a start
// that loses the race never takes a live client's socket away.
//
// Threads: the main thread.
#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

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

  signals:
    // A later start asked for the window.
    void reopenRequested();
    // A later start handed over a link's number.
    void dialRequested(const QString& number);

  private:
    // Listens on the socket; false when it cannot be made (later starts then get no
    // answer, and say so).
    bool listen();
    static bool handOver(const QByteArray& request, int connectMs);
    void handle(const QByteArray& line);

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
