#!/usr/bin/env bash
# Tries the README's commands on a new Debian 12 (bookworm) root, as a new user's machine would have them: each
# command's install step alone, then a small configure/build smoke, so that a package only this machine happens to
# have shows up as a failure here.
#   tools/fresh-root-check.sh            the quick mode (CI runs it): the run, test (and bench) and fuzz lists, the
#                                        Windows build's host packages and its dependency stage's resolution
#   tools/fresh-root-check.sh --full     also ./run-tests inside the root, and the Debian package that
#                                        tools/make-package.sh makes there, installed with apt in a second new root
#   tools/fresh-root-check.sh --deb FILE only that package, installed with apt in a new root
#   tools/fresh-root-check.sh --windows-build   the Windows steps, then a cold ./run-windows-build and
#                                        tools/windows/check.sh inside the root (about two hours on two cores: not
#                                        in CI)
#   --only run,test,fuzz,windows         only those purposes' steps (after changing their lists)
#   --keep                               leaves the root (and prints where) for a look inside
# The root is made with debootstrap --variant=minbase from the Debian archive this machine's apt uses, and cached bare
# as a tarball; the packages apt downloads are cached beside it. The current commit is cloned into the root (changes
# not committed are not in it). Runs as root (debootstrap, chroot, mounts); logs go to build/fresh-root/.
# LUMTA_FRESH_ROOT_CACHE moves the cache (default ~/.cache/lumta-fresh-root).
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"

full=0
windows_build=0
only=""
keep=0
deb=""
while [ $# -gt 0 ]; do
  case "$1" in
    --full) full=1; shift ;;
    --windows-build) windows_build=1; only=windows; shift ;;
    --keep) keep=1; shift ;;
    --only)
      [[ "${2:-}" =~ ^(run|test|fuzz|windows)(,(run|test|fuzz|windows))*$ ]] ||
        { echo "fresh-root-check: --only takes run, test, fuzz, windows, separated by commas (got \"${2:-}\")" >&2; exit 2; }
      only="$2"; shift 2 ;;
    --deb)
      [ $# -ge 2 ] && [ -f "$2" ] || { echo "fresh-root-check: --deb needs a .deb file (got \"${2:-}\")" >&2; exit 2; }
      deb="$(readlink -f "$2")"; shift 2 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "fresh-root-check: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "fresh-root-check: runs as root (debootstrap, chroot, mounts)" >&2; exit 2; }
  exec sudo LUMTA_FRESH_ROOT_CACHE="${LUMTA_FRESH_ROOT_CACHE:-$HOME/.cache/lumta-fresh-root}" "$0" "$@"
fi

suite=bookworm
cache="${LUMTA_FRESH_ROOT_CACHE:-$HOME/.cache/lumta-fresh-root}"
logs="$top/build/fresh-root"
commit="$(git rev-parse HEAD)"
mkdir -p "$cache/archives/partial"
# One check at a time: the roots share the downloaded packages, and apt's lock with them.
exec 9>"$cache/lock"
flock -n 9 || { echo "waiting for another fresh-root-check to end"; flock 9; }
rm -rf "$logs"
mkdir -p "$logs"
started=$(date +%s)

failed=()
# One line per step: its result, its time and what it ran; a failure's log ends are shown below it.
report() {
  local result="$1" seconds="$2" name="$3" log="$4"
  printf '%-4s %3d:%02d  %s\n' "$result" $((seconds / 60)) $((seconds % 60)) "$name"
  if [ "$result" != ok ]; then
    failed+=("$name")
    tail -n 15 "$log" | sed 's/^/       | /'
    echo "       | (the whole log: $log)"
  fi
}
# Runs a step on this machine: host_step NAME COMMAND...
host_step() {
  local name="$1" log began status=0
  shift
  log="$logs/$(printf '%02d' $((${#step_logs[@]} + 1)))-$(printf '%s' "${name%%:*}" | tr -cs 'a-zA-Z0-9' '-').log"
  step_logs+=("$log")
  began=$(date +%s)
  "$@" >"$log" 2>&1 || status=$?
  report "$([ $status -eq 0 ] && echo ok || echo FAIL)" $(($(date +%s) - began)) "$name" "$log"
  return $status
}
step_logs=()
wanted() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

# ------------------------------------------------------------------ this machine's Debian archive
# The entries of this machine's apt sources that serve Debian 12 and are signed by Debian's keyring (one-line and
# deb822 forms); a third party's archive needs keys a new root does not have. Prints deb822 stanzas.
debian_sources() {
  python3 - "$suite" /etc/apt/sources.list /etc/apt/sources.list.d/* <<'EOF'
import os, re, sys
suite, files = sys.argv[1], sys.argv[2:]
entries = []
for path in files:
    if not os.path.isfile(path):
        continue
    text = open(path, encoding="utf-8", errors="replace").read()
    if path.endswith(".list"):
        for line in text.splitlines():
            line = line.split("#", 1)[0].strip()
            options = {}
            match = re.match(r"^deb\s+\[([^\]]*)\]\s+(.*)$", line)
            if match:
                for option in match.group(1).split():
                    key, _, value = option.partition("=")
                    options[key.lower()] = value
                words = match.group(2).split()
            elif line.startswith("deb "):
                words = line.split()[1:]
            else:
                continue
            if len(words) >= 3:
                entries.append((words[0:1], words[1:2], words[2:], options.get("signed-by", "")))
    elif path.endswith(".sources"):
        for stanza in re.split(r"\n\s*\n", text):
            fields, key = {}, None
            for line in stanza.splitlines():
                if line.startswith("#"):
                    continue
                if line[:1] in (" ", "\t") and key:
                    fields[key] += " " + line.strip()
                elif ":" in line:
                    key, _, value = line.partition(":")
                    key = key.strip().lower()
                    fields[key] = value.strip()
            if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes").lower() == "no":
                continue
            entries.append((fields.get("uris", "").split(), fields.get("suites", "").split(),
                            fields.get("components", "").split(), fields.get("signed-by", "")))
for uris, suites, components, signed_by in entries:
    suites = [s for s in suites if s == suite or s.startswith(suite + "-") or s.startswith(suite + "/")]
    if not uris or not suites or not components:
        continue
    if signed_by and "debian-archive-keyring" not in signed_by:
        continue
    print("Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n"
          "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n" % (" ".join(uris), " ".join(suites),
                                                                          " ".join(components)))
EOF
}
sources="$(debian_sources)"
mirror="$(printf '%s\n' "$sources" | awk -v suite="$suite" '
  /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) { print uri; exit } }')"
if [ -z "$mirror" ]; then
  echo "fresh-root-check: this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d/) have no" \
    "entry for Debian's $suite signed by Debian's keyring" >&2
  exit 1
fi
# A proxy apt uses here is used by the root's apt too.
proxy="$(apt-config dump Acquire::http::Proxy | sed -n 's/^Acquire::http::Proxy "\(.*\)";$/\1/p')"
[ -n "$proxy" ] && export http_proxy="$proxy"

echo "fresh Debian $suite root for commit ${commit:0:7} (archive: $mirror)"
[ -z "$(git status --porcelain --untracked-files=no)" ] || echo "note: changes not committed are not in the root"
host_step "this machine: debootstrap (tools/install-deps.sh fresh-root)" tools/install-deps.sh fresh-root || exit 1

# ------------------------------------------------------------------ the bare root, cached
key="$(printf '%s %s minbase %s' "$mirror" "$suite" "$(dpkg-query -W -f='${Version}' debootstrap)" | sha256sum | cut -c1-12)"
tarball="$cache/$suite-minbase-$key.tar.gz"
make_bare_root() {
  local dir="$cache/bare-$key.tmp"
  # (called in a test of its status, where set -e does not hold: hence the chain)
  rm -rf --one-file-system "$dir" &&
    debootstrap --variant=minbase "$suite" "$dir" "$mirror" &&
    rm -f "$dir"/var/cache/apt/archives/*.deb &&
    tar -C "$dir" --numeric-owner -czf "$tarball.tmp" . &&
    mv "$tarball.tmp" "$tarball" &&
    rm -rf --one-file-system "$dir"
}
if [ ! -f "$tarball" ]; then
  host_step "this machine: debootstrap --variant=minbase $suite, cached as $(basename "$tarball")" make_bare_root ||
    exit 1
fi

# ------------------------------------------------------------------ the root, its mounts and its cleaning up
roots=()
mounted=()
cleanup() {
  local status=$? root index
  # Every process still running inside a root (a server a step left), then the mounts in reverse order.
  for root in "${roots[@]}"; do
    for process in /proc/[0-9]*; do
      if [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ]; then kill -9 "${process#/proc/}" 2>/dev/null || true; fi
    done
  done
  for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
    umount "${mounted[index]}" 2>/dev/null || umount -l "${mounted[index]}" 2>/dev/null ||
      echo "fresh-root-check: could not unmount ${mounted[index]}" >&2
  done
  for root in "${roots[@]}"; do
    if grep -q " $root/" /proc/mounts; then
      echo "fresh-root-check: $root still has mounts; left in place" >&2
    elif [ $keep -eq 1 ]; then
      echo "root kept: $root (chroot $root /bin/bash)"
    else
      rm -rf --one-file-system "$root"
    fi
  done
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

bind() {
  mkdir -p "$2" && mount "${@:3}" "$1" "$2" && mounted+=("$2")
}
# Unpacks the bare root into a new folder, points its apt at this machine's Debian archive and mounts what a
# system has; sets $root. (Called as a step, where set -e does not hold: hence the chain.)
new_root() {
  root="$(mktemp -d "$cache/root.XXXXXX")" || return 1
  roots+=("$root")
  tar -C "$root" --numeric-owner -xzf "$tarball" &&
    rm -f "$root/etc/apt/sources.list" &&
    printf '%s\n' "$sources" >"$root/etc/apt/sources.list.d/debian.sources" &&
    { [ -z "$proxy" ] || printf 'Acquire::http::Proxy "%s";\n' "$proxy" >"$root/etc/apt/apt.conf.d/90proxy"; } &&
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" &&
    # No service starts inside a chroot (a server started there would outlive the check).
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" &&
    chmod +x "$root/usr/sbin/policy-rc.d" &&
    bind proc "$root/proc" -t proc &&
    bind sysfs "$root/sys" -t sysfs &&
    bind /dev "$root/dev" --bind &&
    bind /dev/pts "$root/dev/pts" --bind &&
    bind "$cache/archives" "$root/var/cache/apt/archives" --bind
}
# Runs a step inside the root as root, in the clone: in_root NAME COMMANDS
in_root() {
  local name="$1" commands="$2"
  host_step "$name" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -euo pipefail -c "cd /src/lumta && $commands"
}

# A new root with the commit cloned into it, for one purpose's steps: new_root_with_clone PURPOSE
new_root_with_clone() {
  host_step "$1: new root ($(basename "$tarball") unpacked, /proc /sys /dev /dev/pts mounted)" new_root || exit 1
  host_step "$1: clone ${commit:0:7} into the root" clone || exit 1
}
clone() {
  git clone -q --no-checkout "$top" "$root/src/lumta" &&
    git -C "$root/src/lumta" checkout -q --detach "$commit"
}

# Each purpose's list is installed alone in a root of its own, so that another list cannot bring what it lacks; the
# test list holds the run list, so the run steps come first in the test's root.
if [ -z "$deb" ]; then
  if wanted run || wanted test || [ $full -eq 1 ]; then
    new_root_with_clone "run, test"
    test_root="$root"
  fi

  # ./run: its list alone, the program's build as ./run configures it, and what the configurator loads at run time:
  # a serial number from the production store's SQLite file (Qt's SQLite driver), Qt's Russian texts, the form's font.
  if wanted run; then
    in_root "run: tools/install-deps.sh run" "tools/install-deps.sh run" || true
    in_root "run: Qt's translation, the font; build lumta-ctl, allocate a serial number from a new SQLite store" '
      test -f /usr/share/qt5/translations/qtbase_ru.qm
      ls /usr/share/fonts/truetype/liberation*/LiberationSans-Regular.ttf
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMTA_BUILD_TESTS=OFF
      cmake --build build -j"$(nproc)" --target lumta-ctl
      work="$(mktemp -d)"
      number="$(cd "$work" && /src/lumta/build/lumta-ctl production allocate)"
      echo "allocated: $number"
      [ "$number" = 1 ]' || true
  fi

  # ./run-tests and ./run-bench: the test list, the test build configured as ./run-tests does, one test built and
  # run, and the Python modules, programs and server the tests and the benchmark's peer master use.
  if wanted test; then
    in_root "test: tools/install-deps.sh test" "tools/install-deps.sh test" || true
    in_root "test: the tests' and bench's tools; configure (ASan, UBSan), build and run core_settings" '
      python3 -c "import openpyxl, pymodbus.client, serial_asyncio"
      python3 bench/peer_upload.py --help >/dev/null
      command -v soffice mbpoll Xvfb
      ls /usr/lib/postgresql/*/bin/pg_ctl
      cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMTA_SANITIZE=ON
      cmake --build build/tests -j"$(nproc)" --target core_settings
      ctest --test-dir build/tests -R "^core_settings\$" --output-on-failure' || true
  fi

  if [ $full -eq 1 ]; then
    in_root "full: ./run-tests" "./run-tests" || true
    in_root "full: tools/make-package.sh" "tools/make-package.sh" || true
    deb="$(find "$test_root/src/lumta/build/package" -name 'lumta-configurator_*.deb' 2>/dev/null | head -1)"
  fi

  # ./run-fuzz: its list alone, then the README's own command for one target.
  if wanted fuzz; then
    new_root_with_clone fuzz
    in_root "fuzz: tools/install-deps.sh fuzz" "tools/install-deps.sh fuzz" || true
    in_root "fuzz: ./run-fuzz --replay fuzz_settings" "./run-fuzz --replay fuzz_settings" || true
  fi

  # ./run-windows-build: its host packages alone, then the dependency stage's resolution of every source and host
  # package (nothing is built).
  if wanted windows; then
    new_root_with_clone windows
    in_root "windows: tools/windows/host-packages.sh" "tools/windows/host-packages.sh" || true
    in_root "windows: tools/windows/deps.sh --key" "tools/windows/deps.sh --key" || true
    if [ $windows_build -eq 1 ]; then
      in_root "windows: ./run-windows-build (every library from its Debian source)" "./run-windows-build" || true
      in_root "windows: tools/windows/check.sh" "tools/windows/check.sh" || true
    fi
  fi
fi

# The Debian package alone in a new root: apt installs what it depends on, and its lumta-ctl allocates a number.
if [ -n "$deb" ]; then
  host_step "package: new root ($(basename "$tarball") unpacked, /proc /sys /dev /dev/pts mounted)" new_root || exit 1
  mkdir -p "$root/src/lumta"
  cp "$deb" "$root/tmp/"
  in_root "package: apt-get install ./$(basename "$deb"), lumta-ctl production allocate" '
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/'"$(basename "$deb")"'
    work="$(mktemp -d)"
    number="$(cd "$work" && lumta-ctl production allocate)"
    echo "allocated: $number"
    [ "$number" = 1 ]' || true
fi

total=$(($(date +%s) - started))
if [ ${#failed[@]} -eq 0 ]; then
  printf 'fresh root: PASSED, %d steps in %d:%02d\n' ${#step_logs[@]} $((total / 60)) $((total % 60))
else
  printf 'fresh root: FAILED (%s), %d steps in %d:%02d\n' "$(IFS=';'; echo "${failed[*]}")" ${#step_logs[@]} \
    $((total / 60)) $((total % 60))
  exit 1
fi
