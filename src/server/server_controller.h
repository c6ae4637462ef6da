#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/local_network_access.h"
#include "server/locked_flag.h"
#include "server/pairing_window.h"
#include "server/refusal_summary.h"
#include "server/server_environment.h"
#include "server/start_failure.h"
#include "session/device_info.h"

namespace corvalin {

// The one object that runs the server: settings, this computer's identity,
// the listener and its announcement, the open pairing code, the admission of
// connections and the table of client sessions.
//
// Queue: main queue only. Sessions are told what to do on their own queues;
// the TLS check reads only the paired-device store and `pairingOpen`, both
// behind their own locks.
//
// Published state is read through the getters; `onChange` is called after
// each change so a user interface can refresh.
class ServerController : public std::enable_shared_from_this<ServerController> {
 public:
  // Runs the start-up steps; call on the main queue.
  static std::shared_ptr<ServerController> create(ServerEnvironment environment);
  ~ServerController();

  // Published state.
  const std::string& status() const { return status_; }
  const std::vector<DeviceInfo>& devices() const { return devices_; }
  const std::vector<PairedDevice>& paired() const { return paired_; }
  const std::optional<PairingWindow>& pairing() const { return pairing_; }
  bool screenCaptureAvailable() const { return screenCaptureAvailable_; }
  bool inputAvailable() const { return inputAvailable_; }
  const std::optional<DesktopExtension>& desktopExtension() const { return desktopExtension_; }
  const std::vector<std::string>& addresses() const { return addresses_; }
  const std::string& identityDescription() const { return identityDescription_; }
  const std::optional<std::string>& bonjourProblem() const { return bonjourProblem_; }
  // Why the last pairing code closed early (strangers' wrong tries) or the
  // last pairing was not made (it could not be saved); cleared by the next
  // code.
  const std::optional<std::string>& pairingProblem() const { return pairingProblem_; }
  // Why the server could not start serving (no identity, no listener); the
  // status says the same. A headless host exits with it.
  const std::optional<std::string>& startProblem() const { return startProblem_; }
  // The same for a person: the state and what to do (none while serving).
  const std::optional<StartFailure>& startFailure() const { return startFailure_; }
  // Whether devices can reach this computer: a listener is up or on its way.
  bool serving() const { return listener_ && !startFailure_; }
  // Why the last change of a setting could not be saved (it holds for this
  // run); none once a save works.
  const std::optional<std::string>& settingsProblem() const { return settingsProblem_; }
  LocalNetworkAccess::State localNetwork() const { return localNetwork_; }
  bool allowPublicNetworks() const { return allowPublicNetworks_; }
  bool sharperWindows() const { return sharperWindows_; }
  bool advertiseNearby() const { return advertiseNearby_; }
  bool askEveryConnection() const { return askEveryConnection_; }
  std::size_t sessionCount() const { return sessions_.size(); }
  // Questions open or waiting to be answered (tests).
  std::size_t openQuestionCount() const { return questions_.size() + (resetQuestion_ ? 1 : 0); }
  std::uint16_t port() const;
  std::function<void()> onChange;

  // Settings; each is written to the settings file.
  void setAllowPublicNetworks(bool value);
  void setAskEveryConnection(bool value);
  void setSharperWindows(bool value);
  void setAdvertiseNearby(bool value);

  // Actions of the user interface.
  void openPairing();
  void cancelPairing();
  void disconnectAll();
  // The connected device's "Disconnect": nothing when its session is gone.
  void disconnect(const Uuid& sessionID);
  void removeDevice(const Fingerprint& fingerprint);
  // Asks first, then resets.
  void resetIdentity();
  // Resets without asking: the person already asked for it (the command
  // line's --reset-identity). False with the status set when no new
  // identity could be made.
  bool resetIdentityNow();

  // Says goodbye to every session and stops listening, for a clean exit.
  // `done` runs on the main queue once every session has closed or after
  // `grace`, whichever comes first.
  void shutdown(Duration grace, std::function<void()> done);

  // Admission (also driven directly by tests).
  void handleNewGroup(const ConnectionGroupPtr& group);
  void handleReady(const ClientSession::Ptr& session, const std::optional<Fingerprint>& fingerprint,
                   const std::optional<Endpoint>& endpoint);
  void handlePairRequest(const ClientSession::Ptr& session, const std::string& deviceName, const Bytes& proof);
  void handleHello(const ClientSession::Ptr& session);
  void handleUpdate(const DeviceInfo& info);
  void handleClose(const ClientSession::Ptr& session);

  ServerController(ServerEnvironment environment);  // use create()

 private:
  void startUp();
  void finishShutdown();
  bool loadOrCreateIdentity();
  void refreshPermissions();
  void pairingTick();
  void pushRunningApps();
  void refreshPaired();
  void changed();
  void noteSettingSaved(const Result<void>& saved);
  void failStart(StartFailure failure);
  // The name approved when this admitted session's device paired, as stored
  // now; none for a session never admitted.
  std::optional<std::string> approvedName(const Uuid& sessionID) const;
  std::string hostNameOrMac() const;
  // Admission (admission.cpp).
  void askAboutPairing(const ClientSession::Ptr& session, const Fingerprint& fingerprint, const std::string& name,
                       TimePoint expires);
  void finishPairing(const Uuid& sessionID, const Fingerprint& fingerprint, const std::string& name, bool confirmed);
  void timeOutPairing(const Uuid& sessionID, const Fingerprint& fingerprint, const std::string& name);
  void finishHello(const Uuid& sessionID, const Fingerprint& fingerprint, bool allowed);
  void admit(const ClientSession::Ptr& session, const PairedDevice& entry);
  void sendAway(const ClientSession::Ptr& session, const std::string& reason);

  // Listener and announcement (server_listener.cpp).
  void startListener();
  void startAdvertising();
  void handleListenerState(const Listener* listener, ConnectionState state, const std::optional<Error>& error);
  void handleAdvertiserState(const AdvertiserState& state);
  void updateReadyStatus();
  void handleLocalNetworkChange(LocalNetworkAccess::State state);
  void showLocalNetworkAlert();

  ServerEnvironment environment_;

  std::string status_ = "Starting…";
  std::vector<DeviceInfo> devices_;
  std::vector<PairedDevice> paired_;
  std::optional<PairingWindow> pairing_;
  bool screenCaptureAvailable_ = false;
  bool inputAvailable_ = false;
  std::optional<DesktopExtension> desktopExtension_;
  std::vector<std::string> addresses_;
  std::string identityDescription_;
  std::optional<std::string> bonjourProblem_;
  std::optional<std::string> pairingProblem_;
  std::optional<std::string> startProblem_;
  std::optional<StartFailure> startFailure_;
  std::optional<std::string> settingsProblem_;
  LocalNetworkAccess::State localNetwork_ = LocalNetworkAccess::State::unknown;
  bool allowPublicNetworks_ = false;
  bool sharperWindows_ = true;
  bool advertiseNearby_ = false;
  bool askEveryConnection_ = false;

  std::shared_ptr<LocalNetworkAccess> localNetworkAccess_;
  bool askedForLocalNetwork_ = false;
  DeviceIdentityPtr identity_;
  ListenerPtr listener_;
  std::shared_ptr<RefusalSummary> refusals_;
  bool listenerReady_ = false;
  std::unique_ptr<ServiceAdvertiser::Advertisement> advertisement_;
  AdvertiserState::Kind advertiserKind_ = AdvertiserState::Kind::registering;
  std::map<Uuid, ClientSession::Ptr> sessions_;
  // Where each session's connection came from, for the log lines about it.
  std::map<Uuid, std::optional<Endpoint>> endpoints_;
  // The entry each admitted session was let in with: its name is the one
  // listed, whatever the device calls itself later.
  std::map<Uuid, PairedDevice> admitted_;
  // Sessions already sent away: their late hellos and pair requests are not
  // decided any more, so admissions never undo each other.
  std::set<Uuid> dismissed_;
  // One open question per session; dropping it withdraws the question.
  struct OpenQuestion {
    Prompter::PendingPtr pending;
    Timer timeout;
    std::string logWhenLeft;  // the outcome when the device leaves first
  };
  std::map<Uuid, OpenQuestion> questions_;
  Prompter::PendingPtr resetQuestion_;
  std::vector<Timer> timers_;
  Timer pairingTimer_;  // the 1-second expiry check, only while a code is open
  // Read by the TLS check on the QUIC thread, so shared and locked.
  std::shared_ptr<LockedFlag> pairingOpen_ = std::make_shared<LockedFlag>();
  // allowPublicNetworks_ for the QUIC loop, which judges a device's new
  // address when it moves.
  std::shared_ptr<LockedFlag> publicNetworksAllowed_ = std::make_shared<LockedFlag>();
  bool bonjourRefused_ = false;
  std::function<void()> shutdownDone_;
  Timer shutdownTimer_;
};

// "192.168.1.20:52400", "[fe80::1]:52400"; "nil" when there is none.
std::string endpointText(const std::optional<Endpoint>& endpoint);

}  // namespace corvalin
