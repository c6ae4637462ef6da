#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "security/secret_store.h"

namespace corvalin::testing {

// Secret items in memory. Records how many writes happened and can be told
// to fail reads or writes; names are checked like the real store's.
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<Bytes>> read(std::string_view name) const override;
  Result<void> write(std::string_view name, BytesView data) override;
  Result<void> remove(std::string_view name) override;
  Result<std::string> keepAside(std::string_view name) override;

  // Test controls and inspection.
  void put(std::string_view name, BytesView data);
  std::optional<Bytes> item(std::string_view name) const;
  std::optional<std::string> text(std::string_view name) const;
  int writeCount() const;
  void failReads(std::optional<Error> error);
  void failWrites(std::optional<Error> error);
  // Writes of this one item fail (none: they work again).
  void failWritesOf(std::string_view name, std::optional<Error> error);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Bytes, std::less<>> items_;
  int writes_ = 0;
  std::optional<Error> readFailure_;
  std::optional<Error> writeFailure_;
  std::map<std::string, Error, std::less<>> itemWriteFailures_;
};

}  // namespace corvalin::testing
