// The list of VoIP servers a call can be placed through. It starts with the four
// built-in servers of the build and is replaced by the servers a login reply names
// (their addresses arrive encrypted with the server-list key). Each call start takes one
// entry at random.
//
// A server entry is a map with "ip" (host text) and "port" (a number, or a text whose
// leading decimal digits give the port).
//
// Threads: the main thread. `sharedInstance` creates the one instance under a lock.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

class VoipServerManager {
  public:
    // The one manager, created on first use. Never null.
    static VoipServerManager* sharedInstance();
    // Creates the instance if none exists yet and returns it; nullptr once it exists.
    // Tests start afresh through SingleInstances::resetForTests().
    static VoipServerManager* create();

    VoipServerManager(const VoipServerManager&) = delete;
    VoipServerManager& operator=(const VoipServerManager&) = delete;

    // Appends the four built-in servers, each with the port of the build.
    void addLocalVoIPServer();
    // Appends one entry; with needDecode the "ip" text is decrypted first (an address
    // that does not decrypt is kept as received). An entry without an "ip" text is
    // skipped when decoding is asked for.
    void addVoIPToList(const QVariantMap& entry, bool needDecode);
    void clearVoIPServerList();
    // One entry chosen uniformly at random. The list is never empty.
    QVariantMap getListVoipServer() const;

    const QList<QVariantMap>& m_listVoipServer() const { return m_list; }
    void setM_listVoipServer(const QList<QVariantMap>& list) { m_list = list; }

    // Replaces the list with the "server" array of a login reply, in order; a reply
    // without servers (absent, not an array, or empty) leaves the list as it is.
    // Returns whether the list was replaced.
    bool voipServerProcess(const QString& replyText);

    // The "ip" text of an entry, or the empty text.
    static QString hostOf(const QVariantMap& entry);
    // The entry's port as an integer: a number as it is; a text by its leading decimal
    // digits after optional white space and sign; 0 when there is none.
    static int portOf(const QVariantMap& entry);

  private:
    VoipServerManager();
    static VoipServerManager* makeInstance();
    QList<QVariantMap> m_list;
};

// The single instance once created.
extern VoipServerManager* theVoipServerManager;
