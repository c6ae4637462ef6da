#include "server/start_failure.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "protocol/transport.h"
#include "security/device_identity.h"
#include "security/secret_store.h"
#include "support/atomic_file.h"

namespace corvalin {

namespace {

// The parts of IdentityError::storage's text, "secret store: {operation}
// failed ({status}: {message})"; the status is the store's error number.
struct StorageFailure {
  std::string operation;
  int status = 0;
  std::string message;
};

std::optional<StorageFailure> storageFailure(const Error& error) {
  if (error.domain != IdentityError::kDomain || error.code != IdentityError::kStorage) return std::nullopt;
  constexpr std::string_view prefix = "secret store: ";
  constexpr std::string_view failed = " failed (";
  const std::string& text = error.text;
  const auto at = text.find(failed);
  if (!text.starts_with(prefix) || at == std::string::npos || !text.ends_with(")")) return std::nullopt;
  StorageFailure parts;
  parts.operation = text.substr(prefix.size(), at - prefix.size());
  const char* begin = text.data() + at + failed.size();
  const char* end = text.data() + text.size() - 1;
  auto [next, problem] = std::from_chars(begin, end, parts.status);
  if (problem != std::errc() || next == end || *next != ':') return std::nullopt;
  parts.message = std::string(next + 1, end);
  if (parts.message.starts_with(" ")) parts.message.erase(0, 1);
  return parts;
}

std::string folderText(const std::string& folder) {
  return folder.empty() ? std::string("its folder") : folder;
}

constexpr const char* kRestart = "then quit Corvalin Host and start it again.";

}  // namespace

std::string systemReason(const Error& error) {
  if (auto storage = storageFailure(error)) {
    return storage->status > 0 ? std::strerror(storage->status) : storage->message;
  }
  const bool system = error.domain == kFileErrorDomain || error.domain == kSecretStoreErrorDomain ||
                      error.domain == kTransportErrorDomain;
  if (system && error.code > 0) return std::strerror(error.code);
  return error.text;
}

StartFailure listenFailure(const Error& error, std::uint16_t port) {
  const std::string portText = std::to_string(port);
  if (error.code == EADDRINUSE) {
    return {"Devices can't connect: UDP port " + portText + " is in use",
            "Another program, perhaps another Corvalin Host, already uses UDP port " + portText +
                ", so no device can reach this computer. Quit that program, " + kRestart};
  }
  return {"Devices can't connect: Corvalin Host cannot listen",
          "Corvalin Host could not listen on UDP port " + portText + " (" + systemReason(error) +
              "), so no device can reach this computer. Quit Corvalin Host and start it again; if this "
              "comes back, its log has the details."};
}

StartFailure identityFailure(const Error& error, const std::string& folder) {
  const auto storage = storageFailure(error);
  if (storage && storage->operation.starts_with("store")) {
    return {"Devices can't connect: Corvalin Host cannot save its key",
            "Corvalin Host keeps its key, its paired devices and its settings in " + folderText(folder) +
                " and cannot write there (" + systemReason(error) +
                "). Make sure that folder belongs to you and you can write to it, " + kRestart};
  }
  if (storage || error.domain == kSecretStoreErrorDomain) {
    // A key that exists but must not be used is never replaced: say what is
    // wrong with it, in the store's own words (they name the file).
    return {"Devices can't connect: Corvalin Host cannot use its key",
            "Corvalin Host keeps its key in " + folderText(folder) +
                " and cannot use it: " + (storage ? storage->message : error.text) +
                ". Nothing was changed. Fix what is named here, " + kRestart};
  }
  return {"Devices can't connect: Corvalin Host has no key",
          "Corvalin Host could not make its key (" + error.text +
              "). Quit Corvalin Host and start it again; if this comes back, its log has the details."};
}

}  // namespace corvalin
