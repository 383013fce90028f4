/*
 * Wraps one accepted socket for the fakes, reading and writing through OpenSSL when given an SSL
 * object and through recv/send otherwise. The SSL object is freed with the stream; the fd is left
 * to its owner.
 */
#include "fakes/peer_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace dk::fakes {

void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

PeerStream::~PeerStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  // Clears this thread's OpenSSL error queue so errors from failed reads or writes do not outlive
  // the connection.
  ERR_clear_error();
}

std::size_t PeerStream::read(char* data, std::size_t size) {
  if (ssl_ != nullptr) {
    // SSL_read takes an int, so a request is capped at 1 GiB.
    const int got = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  for (;;) {
    const ssize_t got = ::recv(fd_, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

bool PeerStream::write(std::string_view data) {
  while (!data.empty()) {
    std::size_t sent = 0;
    if (ssl_ != nullptr) {
      const int wrote = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
      if (wrote <= 0) return false;
      sent = static_cast<std::size_t>(wrote);
    } else {
      // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE here; EINTR retries the send.
      const ssize_t wrote = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      sent = static_cast<std::size_t>(wrote);
    }
    data.remove_prefix(sent);
  }
  return true;
}

bool PeerStream::has_buffered() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

}  // namespace dk::fakes
