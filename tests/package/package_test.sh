#!/usr/bin/env bash
# Makes the Debian packages from the current build into a scratch folder, unpacks them into a
# scratch root as dpkg would install them, and starts what they hold: the program's --version
# and --help with an empty environment, the practice site with its demo scenario.
#   package_test.sh <build dir> <version>
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tamarisk-package-XXXXXX")
sim_pid=""
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The debug packages are left out: they take the longest and hold nothing to start.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
    -D CPACK_DEBIAN_DEBUGINFO_PACKAGE=OFF -D CPACK_STRIP_FILES=ON >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack"; }
deb="$scratch/out/tamarisk_${version}_amd64.deb"
sim_deb="$scratch/out/tamarisk-sim_${version}_amd64.deb"
[ -s "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/out")"
[ -s "$sim_deb" ] || fail "no $(basename "$sim_deb")"

# Depends: what the linker found (shlibdeps) and the engine's helper program.
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libqt6webenginecore6 libqt6webenginecore6-bin libcurl4; do
    [[ ", $depends," == *", $d "* || ", $depends," == *", $d,"* ]] || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = tamarisk ] || fail "package name"
[ "$(dpkg-deb -f "$sim_deb" Package)" = tamarisk-sim ] || fail "sim package name"

root="$scratch/root"
dpkg -x "$deb" "$root"
files=$(cd "$root" && find . -type f | sort)
for f in ./usr/bin/tamarisk ./usr/share/applications/tamarisk.desktop \
    ./usr/share/icons/hicolor/scalable/apps/tamarisk.svg ./usr/share/icons/hicolor/48x48/apps/tamarisk.png \
    ./usr/share/metainfo/local.tamarisk.Tamarisk.metainfo.xml ./usr/share/man/man1/tamarisk.1.gz \
    ./usr/share/man/ja/man1/tamarisk.1.gz ./usr/share/doc/tamarisk/copyright ./usr/share/doc/tamarisk/changelog.gz; do
    grep -qxF "$f" <<<"$files" || fail "tamarisk lacks $f"
done
grep -q 'sim' <<<"$files" && fail "the practice site is in the user's package: $(grep sim <<<"$files")"

out=$(env -i "$root/usr/bin/tamarisk" --version) || fail "--version exited $?"
[ "$out" = "tamarisk $version" ] || fail "--version printed: $out"
env -i "$root/usr/bin/tamarisk" --help | grep -q "TAMARISK_ENDPOINTS" || fail "--help"
zcat "$root/usr/share/man/man1/tamarisk.1.gz" | grep -q '^\.TH TAMARISK 1' || fail "manual page"

# The practice site, unpacked beside the program, finds its scenarios where it was unpacked (the
# build's own copy in the source folder would hide a wrong path, so the miss must name the root).
dpkg -x "$sim_deb" "$root"
for tool in tamarisk-sim tamarisk-simctl; do
    zcat "$root/usr/share/man/man1/$tool.1.gz" 2>/dev/null | grep -q "^\.TH ${tool^^} 1" || fail "manual page of $tool"
done
miss=$(env -i "$root/usr/bin/tamarisk-sim" --scenario no-such --auto-ports --no-tls 2>&1) && fail "no-such scenario ran"
[[ "$miss" == *"$root/usr/bin/../share/tamarisk-sim/scenarios/no-such.json"* ]] || fail "scenario looked up in: $miss"
env -i "$root/usr/bin/tamarisk-sim" --scenario demo --auto-ports --no-tls >"$scratch/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q "tamarisk-sim ready" "$scratch/sim.log" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q "tamarisk-sim ready" "$scratch/sim.log" || { cat "$scratch/sim.log" >&2; fail "the practice site did not start"; }
echo "package test: tamarisk_${version} and tamarisk-sim_${version} unpacked and started"
