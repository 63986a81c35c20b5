// One netphone per user profile: the first start listens on a local socket; a later start
// finds it, asks it to show its window and ends.
//
// Threads: the main thread.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QObject* parent = nullptr);

    // The socket of this user profile (in the runtime folder, named after the preferences
    // folder so that separate profiles run side by side).
    static QString socketPath();
    // True when another netphone of this profile answered and was asked to show itself.
    static bool askRunningToShow();
    // Starts listening; false when the socket cannot be made.
    bool listen();

  signals:
    // A later start asked for the window.
    void reopenRequested();

  private:
    QLocalServer* m_server = nullptr;
};
