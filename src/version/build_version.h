#pragma once

namespace corvalin {

// "0.1.0", the version the build was configured with (the package version).
const char* projectVersion();

// What --version prints: the project version, and the git description when
// the build came from a checkout ("0.1.0 (git 9e10dad)").
const char* buildVersion();

}  // namespace corvalin
