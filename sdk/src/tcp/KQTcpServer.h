// A small TCP server that the clipboard manager's relay mode listens with:
// it accepts the one child process that connects back and exchanges bytes
// with it. One instance per process.
//
// Listens on 127.0.0.1 only, never on a network address: what it carries is
// the local clipboard and local files, and the only peer it expects is a
// child process on the same machine.
//
// Threads: Listen and Run are called from the manager's relay thread; Send
// from any thread that sends file-transfer packets. The client lock guards
// the client list: Run adds and removes clients under it and Send sends under
// it, so a client is never closed while a send to it is under way. Run and
// Listen must not be called from two threads at once.
//
// Lifetime: GetInstance creates the instance on first use; DeleteInstance
// (the manager's destructor) closes every socket and deletes it, and a later
// GetInstance makes a new one. Nobody may be inside Run or Send when
// DeleteInstance runs. Construction opens no socket.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class CKQTcpServer {
public:
    static CKQTcpServer* GetInstance();
    static void DeleteInstance();

    // Binds 127.0.0.1 and the first free port from port upwards (through
    // 65535) and listens. Returns the port; 0 when no port could be bound;
    // -1 when a socket cannot be made non-blocking.
    int Listen(int port);

    // One round: waits up to 10 ms. A pending connection is accepted (and
    // nothing read: 0). Else up to size bytes of the first readable client
    // are read into buffer and their count returned; 0 when nothing arrived;
    // -1 when that client closed or failed (it is dropped).
    int Run(char* buffer, int size);

    // Sends all length bytes to the one client. -1 unless exactly one client
    // is connected, or when sending fails (also when the client has taken
    // nothing for 5 seconds).
    int Send(const char* data, int length);

    // The address the server listens on: "127.0.0.1".
    static std::string GetLanAddress();

    int Port() const { return m_port; }
    size_t ClientCount();

    // At most this many clients at once (0: no limit, the default); a
    // connection beyond it is closed as soon as it is accepted. Called from
    // the relay thread only, like Run.
    void SetMaxClients(size_t count) { m_maxClients = count; }
    // Closes every client.
    void DropClients();
    // Closes the listening socket: nobody can connect any more. Relay thread only.
    void StopListening();

private:
    CKQTcpServer() = default;
    ~CKQTcpServer();
    CKQTcpServer(const CKQTcpServer&) = delete;
    CKQTcpServer& operator=(const CKQTcpServer&) = delete;

    void DropClient(int fd);

    int m_listenSocket = -1;
    int m_port = 0;
    std::vector<int> m_clients;  // in order of acceptance
    size_t m_maxClients = 0;
    std::mutex m_clientLock;
};
