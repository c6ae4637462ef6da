#include "app/host_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <chrono>

#include "server/server_controller.h"
#include "support/log.h"

namespace corvalin {

using namespace std::chrono_literals;

HostStop::HostStop(const std::shared_ptr<ServerController>& controller, std::function<void()> quit,
                   std::function<void()> beforeShutdown)
    : controller_(controller), quit_(std::move(quit)), beforeShutdown_(std::move(beforeShutdown)) {}

void HostStop::operator()() {
  if (stopping_ || !controller_) {
    quit_();  // a second request does not wait
    return;
  }
  stopping_ = true;
  notice("stopping: saying goodbye to the connected devices");
  if (beforeShutdown_) beforeShutdown_();
  controller_->shutdown(1500ms, quit_);
}

namespace {

gboolean callFunction(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

}  // namespace

HostSignals::HostSignals(std::function<void()> stop, std::function<void()> pairAgain)
    : stop_(std::move(stop)), pairAgain_(std::move(pairAgain)) {
  sources_[0] = g_unix_signal_add(SIGINT, callFunction, &stop_);
  sources_[1] = g_unix_signal_add(SIGTERM, callFunction, &stop_);
  sources_[2] = g_unix_signal_add(SIGHUP, callFunction, &stop_);
  sources_[3] = g_unix_signal_add(SIGUSR1, callFunction, &pairAgain_);
}

HostSignals::~HostSignals() {
  for (guint source : sources_) g_source_remove(source);
}

}  // namespace corvalin
