#pragma once
// What the loopback fakes share below their protocols: one accepted connection's byte stream, plain or TLS, and
// the signal mask that keeps a write to a peer that has gone from killing the test process.
#include <cstddef>
#include <string_view>

struct ssl_st;

namespace dk::fakes {

// Blocks SIGPIPE on the calling thread (a fake's serving threads call it first).
void block_sigpipe();

class PeerStream {
 public:
  // `ssl` (may be null for a plain connection) is owned from here on; the socket is not.
  PeerStream(int fd, ssl_st* ssl) : fd_(fd), ssl_(ssl) {}
  PeerStream(const PeerStream&) = delete;
  PeerStream& operator=(const PeerStream&) = delete;
  ~PeerStream();

  // Bytes read, 0 at the end of the stream or on an error.
  std::size_t read(char* data, std::size_t size);
  // The whole of `data`, or false when the peer has gone.
  bool write(std::string_view data);
  // TLS may hold bytes already read from the socket.
  bool has_buffered() const;

 private:
  int fd_;
  ssl_st* ssl_;
};

}  // namespace dk::fakes
