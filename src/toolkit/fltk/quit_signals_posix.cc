#include "toolkit/fltk/quit_signals.h"

#include <csignal>
#include <initializer_list>

namespace toolkit {
namespace {

// Set once, before any handler is installed, and only read by the handler.
EndProcess signalEndProcess = nullptr;

void EndOnSignal(int) { signalEndProcess(); }

}  // namespace

void EndOnQuitSignals(EndProcess endProcess) {
  signalEndProcess = endProcess;
  struct sigaction quit {};
  quit.sa_handler = EndOnSignal;
  sigemptyset(&quit.sa_mask);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &quit, nullptr);
}

}  // namespace toolkit
