# shellcheck shell=bash
# What .ci/fresh and .ci/debian share to make a Debian 12 root as a fresh machine has one,
# with mmdebstrap, and to work in it. Sourced, not run; the script that sources it names
# itself in what goes wrong.

# fail MESSAGE: says, in the name of the script, what went wrong, and exits with status 1.
fail() {
    echo ".ci/${0##*/}: $1" >&2
    exit 1
}

# can_make_roots: stops, before anything is made and in words of its own, where a root cannot
# be made or kept to itself here: as another account than root, without mmdebstrap, where /
# is no mount point (a plain chroot), or where the kernel refuses new namespaces.
can_make_roots() {
    [ "$(id -u)" -eq 0 ] || fail "it runs as root: it makes a Debian root with mmdebstrap"
    command -v mmdebstrap >/dev/null || fail "it needs mmdebstrap (Debian's package mmdebstrap)"
    # A mount namespace copies how mounts spread from /, which it makes private first.
    mountpoint -q / ||
        fail "it needs / to be a mount point, as a machine's or a container's is, and not a plain chroot's: it keeps its mounts in namespaces of their own"
    unshare --mount --pid --fork true 2>/dev/null ||
        fail "it needs mount and process namespaces of its own, which this kernel refuses here (unshare: $(unshare --mount --pid --fork true 2>&1 | head -n 1))"
}

# make_root ROOT [MMDEBSTRAP OPTION...]: makes a Debian 12 root in ROOT, its packages taken
# from and kept in this machine's apt cache, which one root at a time uses (apt in two at once
# would find it locked; the caller holds /run/lock/heap-explorer-root.lock, as with_apt_cache
# takes it). Its dpkg does not sync each file it unpacks, as the root is thrown away, and syncs
# would hold up CI's other legs. As in a container, no package starts a service there; this
# machine's name servers, certificate authorities (/usr/local/share/ca-certificates) and npm
# settings (/etc/npmrc) are copied in, for apt and npm to reach their registries as this
# machine does.
make_root() {
    local root=$1
    mmdebstrap --quiet --skip=essential/unlink --dpkgopt=force-unsafe-io \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
        --setup-hook='mount --bind /var/cache/apt/archives "$1/var/cache/apt/archives"' \
        --customize-hook='umount "$1/var/cache/apt/archives"' \
        "${@:2}" bookworm "$root" || return
    cp /etc/resolv.conf "$root/etc/resolv.conf" || return
    if [ -d /usr/local/share/ca-certificates ]; then
        mkdir -p "$root/usr/local/share/ca-certificates"
        cp -R /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    fi
    [ ! -f /etc/npmrc ] || cp /etc/npmrc "$root/etc/npmrc"
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
}

# with_apt_cache COMMAND...: runs COMMAND, a function or a program, holding the lock of this
# machine's apt cache, which every root that make_root makes shares; its status. (As a
# function, COMMAND runs without errexit, as the shell runs whatever a || follows.)
with_apt_cache() {
    local lock status=0
    mkdir -p /run/lock
    exec {lock}>/run/lock/heap-explorer-root.lock
    flock "$lock"
    "$@" || status=$?
    exec {lock}>&-
    return "$status"
}

# mount_root ROOT: mounts, in the mount namespace of the caller (which takes them away
# however it ends), ROOT onto itself, as a machine's root is a mount point, apt's cache, and
# /proc, /sys and /dev.
mount_root() {
    local root=$1
    mount --bind "$root" "$root"
    mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
}

# in_root ROOT FOLDER COMMAND: runs COMMAND with bash in FOLDER of ROOT, as a fresh login
# would, with nothing of this machine's environment or CI's.
in_root() {
    chroot "$1" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
        HOME=/root LANG=C.UTF-8 TERM=dumb bash -c "cd $2 && $3" </dev/null
}
