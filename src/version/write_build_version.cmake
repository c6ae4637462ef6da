# Writes OUTPUT (a C++ source defining buildVersion()) when its text changes.
# Inputs: SOURCE_DIR, OUTPUT, PROJECT_VERSION.
set(version "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                  OUTPUT_VARIABLE description RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND description)
    set(version "${PROJECT_VERSION} (git ${description})")
  endif()
endif()

set(text "// Generated at build time by write_build_version.cmake.
#include \"version/build_version.h\"

namespace corvalin {
const char* buildVersion() { return \"${version}\"; }
const char* projectVersion() { return \"${PROJECT_VERSION}\"; }
}  // namespace corvalin
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
