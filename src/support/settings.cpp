#include "support/settings.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/atomic_file.h"
#include "support/log.h"
#include "support/paths.h"

namespace corvalin {

struct Settings::Document {
  rapidjson::Document json;
};

Settings::Settings(std::filesystem::path file) : file_(std::move(file)), document_(std::make_unique<Document>()) {
  document_->json.SetObject();
  load();
}

Settings::~Settings() = default;

std::filesystem::path Settings::defaultFile() {
  return configDirectory() / "settings.json";
}

namespace {

void logFolderRepair(const std::filesystem::path& folder, const PrivateDirectory& checked) {
  if (checked.repairedFrom) {
    log("config folder " + folder.string() + " was open to other users (mode " + octalMode(*checked.repairedFrom) +
        "); set it to 0700");
  }
}

}  // namespace

void Settings::load() {
  auto folder = checkPrivateDirectory(file_.parent_path());
  if (!folder) {
    log("settings: " + folder.error().text + "; using defaults");
    return;
  }
  logFolderRepair(file_.parent_path(), *folder);
  // Not secret, but they change what the host does (askEveryConnection):
  // a file someone else could have written or planted is not used.
  auto contents = readPrivateFile(file_, 022);
  if (!contents) {
    keepAside(contents.error().text);
    return;
  }
  if (!contents->has_value()) return;
  const Bytes& bytes = **contents;
  rapidjson::Document parsed;
  parsed.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!parsed.HasParseError() && parsed.IsObject()) {
    document_->json.Swap(parsed);
    return;
  }
  keepAside(file_.string() + " is not a JSON object");
}

void Settings::keepAside(const std::string& problem) {
  // Keep what was there for the user instead of overwriting it later.
  auto kept = keepFileAside(file_);
  log("settings: " + problem + "; " +
      (kept && *kept ? "kept it as " + (*kept)->filename().string() + " and using defaults" : "using defaults"));
}

std::optional<bool> Settings::storedBool(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto& json = document_->json;
  const std::string name(key);
  if (!json.HasMember(name.c_str()) || !json[name.c_str()].IsBool()) return std::nullopt;
  return json[name.c_str()].GetBool();
}

Result<void> Settings::setBool(std::string_view key, bool value) {
  rapidjson::StringBuffer buffer;
  {
    std::lock_guard lock(mutex_);
    auto& json = document_->json;
    const std::string name(key);
    if (json.HasMember(name.c_str())) {
      json[name.c_str()].SetBool(value);
    } else {
      json.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), json.GetAllocator()),
                     rapidjson::Value(value), json.GetAllocator());
    }
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    json.Accept(writer);
  }
  std::string_view text(buffer.GetString(), buffer.GetSize());
  auto made = ensurePrivateDirectory(file_.parent_path());
  if (!made) {
    log("settings: " + made.error().text);
    return made.error();
  }
  logFolderRepair(file_.parent_path(), *made);
  auto bytes = BytesView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = writeFileAtomically(file_, bytes, 0600);
  if (!written) log("settings: " + written.error().text);
  return written;
}

}  // namespace corvalin
