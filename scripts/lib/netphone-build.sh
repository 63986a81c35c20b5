# Sourced by the run and test commands, from the top of the source tree.
#
#   netphone_build PRESET [TARGET...]
#     installs the missing Debian packages (scripts/install-deps.sh: one dpkg-query when
#     nothing is missing), configures build/PRESET when it has never been configured, when
#     an earlier configure did not finish, or when the presets changed since (ninja itself
#     re-runs CMake when a CMakeLists.txt changed), then builds the given targets and what
#     they need, or everything without targets. Its lines go to stderr, so that the
#     stdout of what runs afterwards is only that program's. NETPHONE_JOBS sets the
#     build's parallel jobs (default: every CPU). NETPHONE_WERROR=ON (or OFF) sets that cache
#     variable, configuring again when the cache says otherwise.

netphone_build() {
  local preset=$1
  shift
  local dir=build/$preset
  bash scripts/install-deps.sh >&2
  local options=()
  [ -n "${NETPHONE_WERROR:-}" ] && options+=("-DNETPHONE_WERROR=$NETPHONE_WERROR")
  if [ ! -f "$dir/build.ninja" ] || [ ! -f "$dir/CMakeCache.txt" ] ||
    [ CMakePresets.json -nt "$dir/CMakeCache.txt" ] ||
    { [ -n "${NETPHONE_WERROR:-}" ] &&
      ! netphone_cache_says "$preset" NETPHONE_WERROR "$NETPHONE_WERROR"; }; then
    cmake --preset "$preset" "${options[@]}" >/dev/null
  fi
  local args=() target
  for target in "$@"; do args+=(--target "$target"); done
  cmake --build --preset "$preset" -j "${NETPHONE_JOBS:-$(nproc)}" "${args[@]}" >&2
}

# netphone_cache_says PRESET VARIABLE VALUE: whether build/PRESET's CMake cache holds
# VARIABLE with VALUE (ON/OFF as written there).
netphone_cache_says() {
  grep -q "^$2:[A-Z]*=$3\$" "build/$1/CMakeCache.txt" 2>/dev/null
}
