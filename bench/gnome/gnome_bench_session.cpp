// gnome_bench_session ENV_FILE [WxH]
//
// Starts a private, headless GNOME Shell session on Wayland (the GNOME
// tests' fixture: its own buses, PipeWire, our extension, Xwayland), writes
// what a client needs into ENV_FILE as `export NAME='value'` lines plus
// GNOME_SHELL_PID, and keeps the session until it is told to end (SIGTERM or
// SIGINT); then it ends everything it started.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gnome_session.h"

namespace {

std::string quoted(const std::string& value) {
  std::string out = "'";
  for (const char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gnome_bench_session ENV_FILE [WxH]\n");
    return 2;
  }
  corvalin::testing::GnomeSession::Options options;
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &options.width, &options.height) != 2) {
    std::fprintf(stderr, "gnome_bench_session: the size is WxH\n");
    return 2;
  }
  // Told to end: the wait below returns and the session is taken down.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, nullptr);

  std::string whyNot;
  auto session = corvalin::testing::GnomeSession::start(options, &whyNot);
  if (!session) {
    std::fprintf(stderr, "gnome_bench_session: no GNOME session: %s\n", whyNot.c_str());
    return 1;
  }
  {
    std::ofstream out(argv[1]);
    for (const auto& [name, value] : session->environment()) out << "export " << name << "=" << quoted(value) << "\n";
    out << "GNOME_SHELL_PID=" << session->shellPid() << "\n";
  }
  int signal = 0;
  sigwait(&ending, &signal);
  return 0;
}
