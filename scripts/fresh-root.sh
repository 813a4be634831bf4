#!/usr/bin/env bash
# Makes a fresh Debian 12 root to try ./test.sh as a newcomer would: a minimal
# bookworm (with its security suite, where Chromium comes from), sudo and git
# only, an ordinary user "newbie" with passwordless sudo and a plain clone of
# BRANCH. Run as root; the root is entered with chroot, where Chromium uses its
# setuid sandbox since the kernel refuses user namespaces there.
#   scripts/fresh-root.sh ROOT [BRANCH]     make the root and the clone
#   scripts/fresh-root.sh --mount ROOT      mount /proc, /sys, /dev, /run again
#   scripts/fresh-root.sh --umount ROOT     take them down
# Then: chroot ROOT su - newbie -c 'cd kelvarin && ./test.sh'
# Not part of ./test.sh: it needs root and about 4 GB of downloads and disk.
set -euo pipefail
# The mirrors are this machine's own, as its apt sources name them.
sources_uri() {
  # Either file may be missing; awk stops at the first match.
  { cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true; } |
    awk -v want="$1" '$1 == "URIs:" || $1 ~ /^deb$/ { u = $2; if (u ~ want) { print u; exit } }'
}
mirror=${DEBIAN_MIRROR:-$(sources_uri '/debian$' || true)}
security=${DEBIAN_SECURITY_MIRROR:-$(sources_uri '/debian-security$' || true)}

mount_root() {
  local r=$1
  mountpoint -q "$r/proc" || mount -t proc proc "$r/proc"
  mountpoint -q "$r/sys" || { mount --rbind /sys "$r/sys" && mount --make-rslave "$r/sys"; }
  mountpoint -q "$r/dev" || mount --bind /dev "$r/dev"
  mountpoint -q "$r/dev/pts" || mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts"
  mountpoint -q "$r/dev/shm" || mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
  mountpoint -q "$r/run" || mount -t tmpfs -o mode=755 tmpfs "$r/run"
}

umount_root() {
  local r=$1 m
  for m in run dev/shm dev/pts dev sys proc; do
    mountpoint -q "$r/$m" && umount -R "$r/$m"
  done
  return 0
}

case "${1:-}" in
  --mount) mount_root "$2"; exit 0 ;;
  --umount) umount_root "$2"; exit 0 ;;
  ""|-*) sed -n '2,11p' "$0" >&2; exit 2 ;;
esac
root=$1
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
branch=${2:-$(git -C "$top" rev-parse --abbrev-ref HEAD)}
[[ -e "$root" ]] && { echo "$root exists already" >&2; exit 1; }

[[ -n "$mirror" && -n "$security" ]] || { echo "No Debian mirror in the apt sources: set DEBIAN_MIRROR and DEBIAN_SECURITY_MIRROR." >&2; exit 1; }
debootstrap --variant=minbase bookworm "$root" "$mirror"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The hosts file a Debian install writes (debootstrap writes none): the
# loopback names and the machine's own host name.
cat >"$root/etc/hosts" <<EOF
127.0.0.1 localhost
127.0.1.1 $(uname -n)
::1 localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
EOF
mount_root "$root"
chroot "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo git >/dev/null && apt-get clean'
chroot "$root" useradd -m -s /bin/bash newbie
echo "newbie ALL=(ALL) NOPASSWD:ALL" >"$root/etc/sudoers.d/newbie"
chmod 440 "$root/etc/sudoers.d/newbie"
# The user clones from a copy of their own, as from any remote.
git clone -q --bare --branch "$branch" "$top" "$root/srv/kelvarin.git"
chroot "$root" chown -R newbie:newbie /srv/kelvarin.git
chroot "$root" su - newbie -c "git clone -q --branch $branch /srv/kelvarin.git kelvarin"
echo "Ready: chroot $root su - newbie -c 'cd kelvarin && ./test.sh'"
