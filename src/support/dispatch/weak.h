#pragma once

#include <memory>
#include <utility>

namespace corvalin {

// Wraps `body` so that it holds `owner` weakly: once the owner is gone the
// callback does nothing. The body receives the owner as its first argument.
//   stream->receive(5, weakly(shared_from_this(), [](Self& self, Bytes d) {...}));
template <class Owner, class Body>
auto weakly(const std::shared_ptr<Owner>& owner, Body body) {
  return [weak = std::weak_ptr<Owner>(owner), body = std::move(body)](auto&&... args) mutable {
    if (auto strong = weak.lock()) body(*strong, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace corvalin
