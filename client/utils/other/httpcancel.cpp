/*
 * Keeps a lasting flag and a set of sockets under one mutex, so that one thread can end the waits
 * of others.
 */
#include "other/httpcancel.h"

#include <sys/socket.h>

void HttpCancel::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCancelled = true;
    for (int socket : m_sockets) ::shutdown(socket, SHUT_RDWR);
}

bool HttpCancel::isCancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bCancelled;
}

bool HttpCancel::attach(int socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested under the same lock as the insert, so no cancel() can slip between them and miss this
    // socket.
    if (m_bCancelled) return false;
    m_sockets.insert(socket);
    return true;
}

void HttpCancel::detach(int socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(socket);
}
