#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_reader.h"

namespace corvalin::x11 {

// The window list kept current from X events, so that a read costs one round
// trip instead of a dozen requests per window.
//
// It watches the root (its properties and its children: frames come and go,
// move and restack there; menus and tooltips are override-redirect children),
// every listed window (its properties and structure) and the windows between
// a managed window and the root (its frame: moving the frame moves the window
// without telling the window). An event only marks what it may have changed;
// refresh() does one round trip, so that every event the server sent before
// it is queued, takes those events and then reads again, pipelined, only what
// they marked. A change another client made before the read is therefore
// always seen by it.
//
// Not thread-safe: its owner serializes use, and no one else may take events
// from the connection.
class WindowTracker {
 public:
  explicit WindowTracker(const Connection& connection);

  // Asks for the root's events. False when the server refused.
  bool start();

  // Brings everything up to date; false when the connection is broken (then
  // nothing is known).
  bool refresh();

  // Takes the events xcb has read, or first reads whatever the socket holds
  // when `readSocket`. Keeps the queue short between reads.
  void takeEvents(bool readSocket);

  // As of the last refresh.
  const std::vector<xcb_window_t>& stackingBottomToTop() const { return stacking_; }
  const std::vector<xcb_window_t>& clientList() const { return clients_; }
  std::optional<std::uint32_t> currentDesktop() const { return currentDesktop_; }
  // Mapped override-redirect children of the root (menus, tooltips), front
  // to back, the window manager's check window left out.
  std::vector<xcb_window_t> popupsFrontToBack() const;
  // A listed window or popup; none when it is neither.
  const WindowState* find(xcb_window_t window) const;
  // Every child of the root, bottom to top: frames, popups and the rest.
  const std::vector<xcb_window_t>& rootChildrenBottomToTop() const { return rootOrder_; }
  // The child of the root that holds a listed window (its frame), the window
  // itself when it is one; none while that is not known yet.
  std::optional<xcb_window_t> topLevelOf(xcb_window_t window) const;

  // Sees every event this tracker takes from the connection, after the
  // tracker has, so another user of the connection (capture and its damage
  // events) gets the ones meant for it.
  void setEventObserver(std::function<void(const xcb_generic_event_t&)> observer) { observer_ = std::move(observer); }

  // What one read did, for tests and benchmarks: requests beyond the round
  // trip, windows read again.
  struct Counts {
    std::uint64_t refreshes = 0, requests = 0, windowsRead = 0;
  };
  const Counts& counts() const { return counts_; }

 private:
  // What a window's events may have changed, one bit per group of requests.
  enum Dirty : unsigned {
    kSelect = 1u << 0,    // its event mask is not set yet
    kGeometry = 1u << 1,  // size and root position
    kExtents = 1u << 2,
    kState = 1u << 3,
    kDesktop = 1u << 4,
    kType = 1u << 5,
    kPid = 1u << 6,
    kName = 1u << 7,
    kOpacity = 1u << 8,
    kAncestry = 1u << 9,  // the windows between it and the root
    kEverything = (1u << 10) - 1,
  };
  enum RootDirty : unsigned {
    kStacking = 1u << 0,
    kClientList = 1u << 1,
    kCurrentDesktop = 1u << 2,
    kWmCheck = 1u << 3,
    kTree = 1u << 4,  // the root's children and their order
  };

  struct Window {
    WindowState state;
    unsigned dirty = kEverything;
    bool gone = false;  // destroyed, or an X error said so
    std::optional<std::int32_t> netPid;
    std::optional<std::optional<std::int32_t>> resourcePid;  // asked once: a window's client never changes
    std::optional<std::array<std::uint32_t, 4>> extents;
    // Parent first, up to a child of the root; complete when kAncestry is clear.
    std::vector<xcb_window_t> ancestors;
  };

  struct RootChild {
    bool dirty = true;
    bool overrideRedirect = false;
    bool viewable = false;
    bool inputOnly = false;
  };

  void handle(const xcb_generic_event_t* event);
  void markWindow(xcb_window_t window, unsigned dirty);
  // Windows that have `ancestor` between them and the root.
  void markDependents(xcb_window_t ancestor, unsigned dirty);
  void markRootChild(xcb_window_t child);
  // A window id just (re)appeared as a new window: whatever was known under
  // that id belongs to a window that is gone.
  void forget(xcb_window_t window);
  void track(xcb_window_t window);

  bool pending() const;

  // One round of reads: every request is sent before the first reply is
  // awaited. The send phase takes the dirty marks; the apply phase reads the
  // replies into the model and marks what the next round still has to read.
  struct RootRequests;
  struct WindowRequests;
  struct Round;
  void fetchRound();
  Round sendRound();
  // Each returns or adds the number of requests it sent.
  std::uint64_t sendRootRequests(RootRequests& requests);
  WindowRequests sendWindowRequests(xcb_window_t window, Window& record, std::uint64_t& requests);
  void applyRound(const Round& round);
  void applyRoot(const RootRequests& requests);
  void applyRootChildren(const RootRequests& requests);
  void applyWindow(const WindowRequests& requests);
  // A window's next step towards the root; `failed` when the window is gone.
  void applyAncestry(const WindowRequests& requests, Window& record, bool& failed);
  void prune();
  void clear();

  const Connection& connection_;
  unsigned rootDirty_ = kStacking | kClientList | kCurrentDesktop | kWmCheck | kTree;
  std::vector<xcb_window_t> stacking_, clients_;
  std::optional<std::uint32_t> currentDesktop_;
  xcb_window_t wmCheck_ = XCB_NONE;
  std::vector<xcb_window_t> rootOrder_;  // bottom to top
  std::unordered_map<xcb_window_t, RootChild> rootChildren_;
  std::unordered_map<xcb_window_t, Window> windows_;
  bool membershipChanged_ = true;
  Counts counts_;
  std::function<void(const xcb_generic_event_t&)> observer_;
};

}  // namespace corvalin::x11
