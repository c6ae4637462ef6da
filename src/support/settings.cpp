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

std::filesystem::path Settings::defaultFile() { return configDirectory() / "settings.json"; }

void Settings::load() {
  auto contents = readWholeFile(file_);
  if (!contents) {
    if (contents.error().code != ENOENT) log("settings: " + contents.error().text + "; using defaults");
    return;
  }
  rapidjson::Document parsed;
  parsed.Parse(reinterpret_cast<const char*>(contents->data()), contents->size());
  if (!parsed.HasParseError() && parsed.IsObject()) {
    document_->json.Swap(parsed);
    return;
  }
  // Keep the broken file for the user instead of overwriting it later.
  const auto kept = std::filesystem::path(file_.string() + ".bad");
  std::error_code error;
  std::filesystem::rename(file_, kept, error);
  log("settings: " + file_.string() + " is not a JSON object; " +
      (error ? "using defaults" : "kept it as " + kept.filename().string() + " and using defaults"));
}

std::optional<bool> Settings::storedBool(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto& json = document_->json;
  const std::string name(key);
  if (!json.HasMember(name.c_str()) || !json[name.c_str()].IsBool()) return std::nullopt;
  return json[name.c_str()].GetBool();
}

void Settings::setBool(std::string_view key, bool value) {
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
  if (auto made = createPrivateDirectory(file_.parent_path(), 0700); !made) {
    log("settings: " + made.error().text);
    return;
  }
  auto bytes = BytesView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = writeFileAtomically(file_, bytes, 0600); !written) log("settings: " + written.error().text);
}

}  // namespace corvalin
