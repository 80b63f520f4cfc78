# Shared by the project's scripts: installing packages and building.
# shellcheck shell=bash

TARNVIK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
TARNVIK_BUILD="${TARNVIK_BUILD:-$TARNVIK_ROOT/build}"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs every package of scripts/debian-packages.txt that is not installed yet.
install_packages() {
    local wanted missing=()
    wanted=$(grep -v -E '^\s*(#|$)' "$TARNVIK_ROOT/scripts/debian-packages.txt")
    for package in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# Installs the npm packages the tests use, exactly as tests/epcis/package-lock.json pins them,
# when they are missing or older than the lock file.
install_test_node_packages() {
    local folder="$TARNVIK_ROOT/tests/epcis"
    if ! command -v npm >/dev/null; then
        echo "Installing: npm"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
    fi
    if [ ! -d "$folder/node_modules" ] || [ "$folder/package-lock.json" -nt "$folder/node_modules" ]; then
        echo "Installing the EPCIS schema validator (npm ci) in tests/epcis"
        (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
        touch "$folder/node_modules"
    fi
}

# Builds the given targets, or everything (programs, tests, benchmarks) without arguments.
build_project() {
    cmake -S "$TARNVIK_ROOT" -B "$TARNVIK_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVIK_WERROR=ON >/dev/null
    local targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$TARNVIK_BUILD" -j "$(nproc)" "${targets[@]}"
}

# Copies what the programs read at run time into a working directory, and makes it
# a site folder (one that holds a settings file), where the programs keep their
# settings and labels.
prepare_runtime_folder() {
    local folder="$1"
    mkdir -p "$folder/files/icon"
    [ -e "$folder/tarnvik.conf" ] ||
        printf '# Site settings: [label], [scale], [verification]; see README.md.\n' >"$folder/tarnvik.conf"
    cp "$TARNVIK_ROOT/files/icon/icone.ico" "$folder/files/icon/icone.ico"
    cp "$TARNVIK_ROOT/files/icon/icone.png" "$folder/icone.png"
    cp /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf "$folder/arial.ttf"
    cp /usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf "$folder/arialbd.ttf"
}
