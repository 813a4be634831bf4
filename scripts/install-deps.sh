#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing: those
# the browser needs to build and run, and with --tests the tests' peers too.
# A package older than its ">=VERSION" is upgraded. System services that the
# new packages bring are disabled and stopped: the tests start instances of
# their own, and nothing of ours should serve the machine. Each use of sudo is
# announced first. Silent and quick when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
with_tests=0
[[ "${1:-}" == "--tests" ]] && with_tests=1

wanted=()
declare -A seen=() oldest=()
while read -r name rest; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  test_only=0
  for word in $rest; do
    [[ "$word" == test ]] && test_only=1
    [[ "$word" == ">="* ]] && oldest["$name"]=${word#>=}
  done
  ((test_only && !with_tests)) && continue
  [[ -n "${seen[$name]:-}" ]] && continue
  seen["$name"]=1
  wanted+=("$name")
done <"$here/packages.txt"

# One query for the whole list keeps the common case (nothing to do) fast.
declare -A version=()
while IFS=$'\t' read -r name status ver; do
  [[ "$status" == "install ok installed" ]] && version["$name"]=$ver
done < <(dpkg-query -W -f='${Package}\t${Status}\t${Version}\n' "${wanted[@]}" 2>/dev/null || true)
missing=() old=()
for p in "${wanted[@]}"; do
  if [[ -z "${version[$p]:-}" ]]; then
    missing+=("$p")
  elif [[ -n "${oldest[$p]:-}" ]] && dpkg --compare-versions "${version[$p]}" lt "${oldest[$p]}"; then
    old+=("$p")
  fi
done
((${#missing[@]} + ${#old[@]} == 0)) && exit 0

# sudo resets the environment, so the front end goes on its command line.
front=(env DEBIAN_FRONTEND=noninteractive)
as_root=("${front[@]}")
[[ $(id -u) -eq 0 ]] || as_root=(sudo "${front[@]}")
purpose="to build and run the browser"
((with_tests)) && purpose="to build, run and test the browser"
if ((${#missing[@]})); then
  echo "Kelvarin needs ${#missing[@]} Debian packages that are not installed, $purpose:"
  echo "  ${missing[*]}"
fi
for p in "${old[@]}"; do
  echo "$p ${version[$p]} is older than ${oldest[$p]}, the version Kelvarin is tested with; it will be upgraded."
done
if [[ "${as_root[0]}" == sudo ]]; then
  echo "Installing them with sudo apt-get update and sudo apt-get install (sudo may ask for your password)."
else
  echo "Installing them with apt-get update and apt-get install."
fi
"${as_root[@]}" apt-get update -qq

installed_now() {
  { dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' 2>/dev/null || true; } | awk '/^ii /{print substr($0, 4)}' | sort
}
installed_before=$(installed_now)
if ((${#missing[@]})); then
  size=$("${front[@]}" apt-get install --print-uris -qq --no-install-recommends "${missing[@]}" 2>/dev/null |
           awk '{n += $3} END {printf "%.0f", n / 1e6}')
  echo "apt-get downloads about ${size:-?} MB."
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if ((${#old[@]})); then
  # The whole family goes up together (chromium with chromium-common and
  # chromium-sandbox): their versions must match.
  declare -A source_of=()
  for p in "${old[@]}"; do source_of["$(dpkg-query -W -f='${source:Package}' "$p")"]=1; done
  family=()
  while IFS=$'\t' read -r status name source; do
    [[ "$status" == ii* && -n "${source_of[$source]:-}" ]] && family+=("$name")
  done < <(dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${source:Package}\n')
  "${as_root[@]}" apt-get install -y -qq --only-upgrade "${family[@]}" >/dev/null
  for p in "${old[@]}"; do
    now=$(dpkg-query -W -f='${Version}' "$p")
    if dpkg --compare-versions "$now" lt "${oldest[$p]}"; then
      echo "Warning: apt offers no $p newer than $now, and Kelvarin is tested with ${oldest[$p]}." >&2
      [[ "$p" == chromium* ]] &&
        echo "  With an older Chromium, clicks and keys may not reach pages. Debian 12 has the newer" \
             "one in its security suite (bookworm-security): add it to apt's sources and run this again." >&2
    fi
  done
fi

# Services of every package that is new now, dependencies included.
new=$(comm -13 <(echo "$installed_before") <(installed_now))
units=() scripts=()
for p in $new; do
  # A minimal root or container gets systemd, dbus and the like as
  # dependencies: they are the system's own (every standard Debian has them),
  # not servers of ours, and stay as their packages set them up.
  case "$(dpkg-query -W -f='${Priority}' "$p" 2>/dev/null)" in
    required|important|standard) continue ;;
  esac
  while read -r file; do
    case "$file" in
      /lib/systemd/system/*@.*|/usr/lib/systemd/system/*@.*) ;;
      /lib/systemd/system/*.service|/lib/systemd/system/*.socket|/lib/systemd/system/*.path|/lib/systemd/system/*.timer|\
      /usr/lib/systemd/system/*.service|/usr/lib/systemd/system/*.socket|/usr/lib/systemd/system/*.path|\
      /usr/lib/systemd/system/*.timer)
        units+=("${file##*/}") ;;
      /etc/init.d/*) scripts+=("${file##*/}") ;;
    esac
  done < <(dpkg -L "$p" 2>/dev/null)
done
((${#units[@]} + ${#scripts[@]} == 0)) && exit 0
echo "Disabling and stopping the system services these packages brought, as root (the tests start their own):"
echo "  ${units[*]} ${scripts[*]}"
booted=""
if command -v systemctl >/dev/null; then
  # "offline" in a chroot or container without systemd; disabling still works there.
  state=$(systemctl is-system-running 2>/dev/null || true)
  if [[ -n "$state" && "$state" != offline ]]; then booted=1; fi
  if ((${#units[@]})); then
    "${as_root[@]}" systemctl disable -q "${units[@]}" 2>/dev/null || true
    if [[ -n "$booted" ]]; then "${as_root[@]}" systemctl stop "${units[@]}" 2>/dev/null || true; fi
  fi
fi
for s in "${scripts[@]}"; do
  "${as_root[@]}" update-rc.d "$s" disable >/dev/null 2>&1 || true
  if [[ -z "$booted" ]]; then "${as_root[@]}" service "$s" stop >/dev/null 2>&1 || true; fi
done
exit 0
