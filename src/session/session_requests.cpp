// Requests of an admitted session: the dispatcher, the display and
// application lists, quitting applications.

#include <type_traits>
#include <utility>

#include "session/client_session.h"
#include "session/input_injector.h"
#include "session/stream_controller.h"
#include "support/dispatch/queue_check.h"
#include "support/dispatch/weak.h"

namespace corvalin {

std::vector<DisplayInfo> deviceDisplayList(SessionEnvironment& environment) {
  const auto virtualDisplay = environment.virtualDisplayID();
  std::vector<DisplayInfo> displays;
  for (auto& screen : environment.screens()) {
    // The 2x stage is an implementation detail of sharper windows, not a
    // display the device may pick.
    if (virtualDisplay && screen.id == *virtualDisplay) continue;
    displays.push_back(std::move(screen));
  }
  return displays;
}

void ClientSession::handle(const ClientMessage& message) {
  CORVALIN_DCHECK_ON(queue_);
  std::visit(
      [this, &message](const auto& request) {
        using Request = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<Request, ClientMessage::RequestApps>) {
          sendLists();
        } else if constexpr (std::is_same_v<Request, ClientMessage::Open>) {
          stream_->open(request.bundleID, request.viewport);
        } else if constexpr (std::is_same_v<Request, ClientMessage::StopStream>) {
          stream_->stopStream(StopOptions{true, std::nullopt, true});
        } else if constexpr (std::is_same_v<Request, ClientMessage::Quit>) {
          quit(request.bundleID);
        } else if constexpr (std::is_same_v<Request, ClientMessage::Viewport>) {
          stream_->setViewport(request.viewport);
        } else if constexpr (std::is_same_v<Request, ClientMessage::Mouse> ||
                             std::is_same_v<Request, ClientMessage::Scroll> ||
                             std::is_same_v<Request, ClientMessage::Key> ||
                             std::is_same_v<Request, ClientMessage::Text>) {
          injectInput(message);
        } else if constexpr (std::is_same_v<Request, ClientMessage::RequestKeyframe>) {
          stream_->requestKeyframe();
        } else {
          // pair, hello and ping: nothing to do once admitted; ping is never
          // answered.
          static_assert(std::is_same_v<Request, ClientMessage::Pair> || std::is_same_v<Request, ClientMessage::Hello> ||
                        std::is_same_v<Request, ClientMessage::Ping>);
        }
      },
      message.value);
}

void ClientSession::sendLists() {
  CORVALIN_DCHECK_ON(queue_);
  // The catalog scan (icons) runs on the list queue so that input keeps
  // flowing; screens are read on the main queue; the messages leave from the
  // session queue. Each step holds the session weakly, and steps stay in
  // request order because all three queues are serial.
  if (!listQueue_) listQueue_ = runtime_.queues->makeSerialQueue("corvalin.session.lists");
  listQueue_->post([weak = weak_from_this(), environment = environment_, main = runtime_.main, session = queue_] {
    if (weak.expired()) return;
    auto apps = environment->listApps();
    main->post([weak, environment, session, apps = std::move(apps)]() mutable {
      if (weak.expired()) return;
      auto displays = deviceDisplayList(*environment);
      session->post([weak, apps = std::move(apps), displays = std::move(displays)]() mutable {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        // The device always learns the displays before the applications.
        self->send(ServerMessage::Displays{std::move(displays)});
        self->send(ServerMessage::Apps{std::move(apps)});
      });
    });
  });
}

void ClientSession::quit(const std::string& bundleID) {
  // No reply: the device sees the change in the next running list.
  runtime_.main->post([environment = environment_, bundleID] { environment->quitApplication(bundleID); });
}

void ClientSession::injectInput(const ClientMessage& message) {
  CORVALIN_DCHECK_ON(queue_);
  const auto& streamer = stream_->streamer();
  if (!streamer) return;
  std::visit(
      [this, &streamer](const auto& request) {
        using Request = std::decay_t<decltype(request)>;
        if constexpr (std::is_constructible_v<InputInjector::Message, Request>) {
          input_->handle(InputInjector::Message{request}, streamer);
        }
      },
      message.value);
}

}  // namespace corvalin
