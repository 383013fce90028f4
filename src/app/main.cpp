// dravenkol: the trader's workstation process.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/backend.hpp"
#include "runtime/runtime.hpp"

int main() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    std::fprintf(stderr, "dravenkol: no display: DISPLAY and WAYLAND_DISPLAY are unset, and the window needs one\n");
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  dk::Backend backend;
  std::printf("dravenkol 0.2.5 started with %zu commands\n", backend.router().size());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  dk::Runtime::shutdown();
  return 0;
}
