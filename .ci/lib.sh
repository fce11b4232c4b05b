# Helpers shared by the CI steps.  Sourced, never run.

# need_packages PKG...: installs the Debian packages that are missing.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "installing: ${missing[*]}"
        if [ -z "${TOLVANE_APT_UPDATED:-}" ]; then
            apt-get update -qq
            export TOLVANE_APT_UPDATED=1
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

jobs() { nproc 2>/dev/null || echo 2; }

# checker_flags: the configure option of the sanitizer builds.  Their
# reports need file and line, which line tables alone give (-g1): full debug
# information makes them take 40 % longer on two cores (275 s against 195 s
# for the sanitizer build).
checker_flags() { echo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"; }
