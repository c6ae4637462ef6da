#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/device_connection.h"
#include "device/known_hosts.h"
#include "device/video_receiver.h"
#include "support/dispatch/serial_queue.h"

namespace corvalin::viewer {

// One connection of the viewer to a paired computer. A reader thread dials,
// says hello and waits for messages; sends go through their own queue, so
// the window never blocks on the network. Every event is delivered on the
// GUI thread (the thread that made the session), never after the session
// is gone.
class ViewerSession {
 public:
  struct Events {
    std::function<void(const std::string& serverName)> connected;
    std::function<void(const std::vector<DisplayInfo>&)> displays;
    std::function<void(const std::vector<AppInfo>&)> apps;
    std::function<void(const std::vector<std::string>& bundleIDs)> running;
    std::function<void(const ServerMessage::StreamStarted&)> started;
    std::function<void(const ServerMessage::StreamStopped&)> stopped;
    std::function<void(const std::string& why)> ended;
  };
  struct Target {
    device::KnownHost host;
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;
    std::string deviceName;
  };

  // `onPicture` runs on the video queue for each decoded picture.
  ViewerSession(DeviceIdentityPtr identity, Target target, Events events,
                std::function<void(const DecodedFrame&, const device::PictureTimes&)> onPicture);
  ~ViewerSession();

  void start();
  void send(ClientMessage message);
  // Sends and waits (bounded) until the transport took it: for the last
  // messages before closing.
  void sendNow(const ClientMessage& message);
  device::VideoReceiver::Stats videoStats() const;
  // The connection's smoothed round trip, once measured.
  std::optional<std::chrono::microseconds> smoothedRoundTrip();

 private:
  void run();
  void deliver(std::function<void()> task);

  DeviceIdentityPtr identity_;
  Target target_;
  Events events_;
  std::unique_ptr<device::VideoReceiver> video_;
  std::unique_ptr<QObject> guard_ = std::make_unique<QObject>();
  std::shared_ptr<SerialQueue> sendQueue_ = SerialQueue::create("viewer.send");
  std::atomic<bool> stopping_{false};
  std::atomic<bool> streaming_{false};
  std::mutex connectionLock_;
  std::shared_ptr<device::DeviceConnection> connection_;  // once dialed
  std::thread reader_;
};

}  // namespace corvalin::viewer
