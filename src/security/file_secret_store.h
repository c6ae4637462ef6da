#pragma once

#include <filesystem>

#include "security/secret_store.h"

namespace corvalin {

// Secret items as files in one folder, by default $XDG_CONFIG_HOME/corvalin.
// The folder is made mode 0700 and every item mode 0600, written through a
// temporary file, fsync and rename. Reading refuses (with an error naming
// the file) an item that is a symbolic link or not a regular file, belongs
// to another user, or can be read or written by group or others: such a
// file may have been seen or planted by someone else, so it is never used.
// A folder of another user is refused the same way; a folder of this user
// that group or others may use is set to 0700 with a log line.
// Item locks are flock(2) locks on "{name}.lock" beside the item.
// Stateless apart from its folder: callable from any thread.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path folder);
  // The store in configDirectory(), worked out now.
  static FileSecretStore inConfigDirectory();

  const std::filesystem::path& folder() const { return folder_; }

  Result<std::optional<Bytes>> read(std::string_view name) const override;
  Result<void> write(std::string_view name, BytesView data) override;
  Result<void> remove(std::string_view name) override;
  Result<std::string> keepAside(std::string_view name) override;
  Result<std::unique_ptr<ItemLock>> lockItem(std::string_view name) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace corvalin
