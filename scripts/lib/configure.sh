# shellcheck shell=bash
# The settings every script configures a build folder with (sourced by
# scripts/build, demo, package, test and bench). One setting for all of
# them, so running one after another never rebuilds from scratch: the
# compiler launcher and the flags are part of every compile command, and a
# change to either rebuilds the whole tree. ccache is the launcher when it
# is installed (scripts/install-deps installs it).
corvalin_options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALIN_WERROR=ON)
if command -v ccache >/dev/null 2>&1; then
  corvalin_options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# configure_once DIR: configures DIR with those settings unless it was
# configured before; a configured folder keeps its own settings (ninja
# configures it again by itself when the lists change).
configure_once() {
  [[ -f "$1/CMakeCache.txt" ]] || cmake -S . -B "$1" "${corvalin_options[@]}" >/dev/null
}
