# Pristine Debian roots, as a new machine has them: a minimal debootstrap of one release, made once
# and kept as a tar in a cache, unpacked afresh for every use, with /proc, /sys and /dev of the
# host and a new, empty tmpfs on /dev/shm. Sourced by scripts/test-package and
# tests/release/fresh-machine; needs root (debootstrap, chroot, mounts).
#
#   pristine_root RELEASE       unpacks a fresh root of RELEASE, mounted, into $pristine (a new
#                               folder under /tmp); pristine_cleanup (set as the EXIT trap) undoes it
#   in_pristine COMMAND...      runs COMMAND in it with a new machine's plain environment

pristine_mirror=${TARVELO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
pristine_cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvelo-debian
pristine=

pristine_base() {
  local release=$1 base=$pristine_cache/$1-minbase.tar fresh
  if [[ ! -f $base ]]; then
    echo "making a pristine Debian $release (debootstrap, once, kept in $pristine_cache)" >&2
    mkdir -p "$pristine_cache"
    fresh=$(mktemp -d /tmp/tarvelo-debootstrap-XXXXXX)
    debootstrap --variant=minbase "$release" "$fresh" "$pristine_mirror" \
      >"$pristine_cache/$release-debootstrap.log" 2>&1 ||
      { tail -20 "$pristine_cache/$release-debootstrap.log" >&2; rm -rf "$fresh"; return 1; }
    tar -C "$fresh" -cf "$base.partial" . && mv "$base.partial" "$base"
    rm -rf "$fresh"
  fi
  echo "$base"
}

pristine_cleanup() {
  [[ -n $pristine && -d $pristine ]] || return 0
  local mount
  for mount in dev/shm dev/pts dev proc sys ""; do
    mountpoint -q "$pristine/$mount" && umount -l "$pristine/$mount"
  done
  # A folder bound in from the host is on the same file system: never delete through one.
  if grep -q " $pristine[/ ]" /proc/self/mounts; then
    echo "pristine root $pristine still has mounts; left in place" >&2
    return 0
  fi
  rm -rf --one-file-system "$pristine"
}

pristine_root() {
  local base
  base=$(pristine_base "$1") || return 1
  pristine=$(mktemp -d /tmp/tarvelo-pristine-XXXXXX)
  tar -C "$pristine" -xf "$base"
  # The root folder as debootstrap left it, not mktemp's: apt's own user must reach its lists.
  chmod 755 "$pristine"
  # A machine's root is a mount point of its own: what makes a private mount namespace there
  # (unshare --mount) needs that.
  mount --bind "$pristine" "$pristine"
  mount --bind /dev "$pristine/dev"
  mount --bind /dev/pts "$pristine/dev/pts"
  # A new machine's /dev/shm is empty: nothing the host's programs left there reaches the root.
  mount -t tmpfs tmpfs "$pristine/dev/shm"
  mount -t proc proc "$pristine/proc"
  mount --bind /sys "$pristine/sys"
  cp /etc/resolv.conf "$pristine/etc/resolv.conf"
  # The host's network may reach the internet through a proxy that signs with certificate
  # authorities of its own, which the host trusts (/usr/local/share/ca-certificates/): a machine on
  # that network trusts them too. The root gets them where ca-certificates' update takes them in,
  # when a package installs it (npm's TLS, for the hand models, needs them).
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    mkdir -p "$pristine/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$pristine/usr/local/share/ca-certificates/"
  fi
  # Packages in the root must not start services on the host's kernel.
  printf '#!/bin/sh\nexit 101\n' >"$pristine/usr/sbin/policy-rc.d"
  chmod 755 "$pristine/usr/sbin/policy-rc.d"
}

in_pristine() {
  chroot "$pristine" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
