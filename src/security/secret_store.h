#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/result.h"

namespace corvalin {

inline constexpr const char* kSecretStoreErrorDomain = "SecretStore";

// Named items of secret bytes that survive restarts (this computer's key
// and certificate, the paired-device list). Implementations are safe to
// call from any thread; each call stands alone.
//
// Item names: 1 to 128 characters of [A-Za-z0-9._-], starting with a letter
// or digit and without "..", so a name can never point outside the store.
// Other names are refused with an error.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The item's bytes; none when there is no such item; an error when it
  // exists but cannot or must not be read.
  virtual Result<std::optional<Bytes>> read(std::string_view name) const = 0;
  // Creates or replaces the item; a reader sees the old bytes or the new,
  // never a mix.
  virtual Result<void> write(std::string_view name, BytesView data) = 0;
  // The item is gone afterwards; a missing item is no error.
  virtual Result<void> remove(std::string_view name) = 0;
  // Moves an item that could not be used out of the way, to "{name}.bad"
  // or, when that is taken, "{name}.bad.2", ".bad.3"...: the next write
  // destroys nothing and an older kept item is never replaced. Returns the
  // name it was kept under; empty when there was no such item.
  virtual Result<std::string> keepAside(std::string_view name) = 0;

  // Held while it lives: other processes using the same store wait before
  // changing `name` (two hosts on one folder must not undo each other's
  // changes by writing what they read earlier). Within one process the
  // caller serializes its own changes. The default holds nothing, for
  // stores no other process can see.
  class ItemLock {
   public:
    virtual ~ItemLock() = default;
  };
  virtual Result<std::unique_ptr<ItemLock>> lockItem(std::string_view name);
};

// Whether `name` is an acceptable item name (see above).
bool isValidSecretName(std::string_view name);

}  // namespace corvalin
