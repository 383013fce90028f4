// A stand-in for llama.cpp's server: records its argv beside itself, logs lines, and answers /health on its
// --port with 503 first and 200 after. A file "mode" beside it picks: "ok", "exit" (ends at once), "quiet-exit"
// (ends at once without a word), "ignore-term" (serves, ignoring SIGTERM), "never-healthy" (503 forever);
// an optional second word is the number of log lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  {
    std::ofstream out(dir / "argv.txt", std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << (i + 1 < argc ? " " : "\n");
  }
  {
    // What it inherited: every open descriptor beyond the standard three, and where stdin points.
    std::ostringstream out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::atoi(e.path().filename().c_str());
      if (fd > 2 && std::filesystem::exists(e.path())) out << fd << " ";
    }
    out << "\nstdin " << std::filesystem::read_symlink("/proc/self/fd/0").string() << "\n";
    out << "group " << (::getpgrp() == ::getpid() ? "own" : "shared") << "\n";
    std::ofstream(dir / "fds.txt") << out.str();
  }
  std::string mode = "ok";
  int lines = 3;
  {
    std::ifstream in(dir / "mode");
    in >> mode >> lines;
  }
  if (mode == "quiet-exit") return 1;
  for (int i = 1; i <= lines; ++i) std::printf("line %d\n", i);
  std::fflush(stdout);
  if (mode == "exit") return 1;
  if (mode == "ignore-term") ::signal(SIGTERM, SIG_IGN);
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::printf("cannot listen on %d\n", port);
    return 2;
  }
  int served = 0;
  while (true) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buffer[4096];
    [[maybe_unused]] auto n = ::read(c, buffer, sizeof buffer);
    const bool healthy = mode != "never-healthy" && served++ > 0;
    const char* reply = healthy ? "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}"
                                : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] auto w = ::write(c, reply, std::strlen(reply));
    ::close(c);
  }
}
