#include "platform/x11/x11_error.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/x11/x11_connection.h"

namespace corvalin {
namespace {

// The numbers reach logs; renumbering one breaks whoever reads them.
TEST(X11Error, CodesKeepTheirNumbers) {
  const std::pair<X11Error, int> codes[] = {
      {X11Error::cannotConnect, 1},       {X11Error::noScreen, 2},
      {X11Error::cannotInternAtom, 3},    {X11Error::cannotListenToRoot, 4},
      {X11Error::cannotCreateEventFd, 5}, {X11Error::connectionLost, 10},
      {X11Error::noSharedMemory, 20},     {X11Error::sharedMemoryRefused, 21},
  };
  for (const auto& [code, number] : codes) {
    const Error error = x11Error(code, "text");
    EXPECT_EQ(error.code, number);
    EXPECT_EQ(error.domain, "X11");
  }
}

TEST(X11Error, AnUnusableDisplayNameIsCannotConnect) {
  // Not a display name at all: refused before anything is dialled.
  const auto connection = x11::Connection::open(std::string("not a display"));
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().domain, kX11ErrorDomain);
  EXPECT_EQ(connection.error().code, static_cast<int>(X11Error::cannotConnect));
  EXPECT_EQ(connection.error().text, "Can't connect to the X server not a display");
}

}  // namespace
}  // namespace corvalin
