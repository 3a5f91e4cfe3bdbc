# shellcheck shell=bash
# What .ci/fresh and .ci/debian share to make a Debian 12 root as a fresh machine has one,
# with mmdebstrap, to keep one between runs, and to work in it. Sourced, not run; the script
# that sources it names itself in what goes wrong.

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

# The archive that roots are made of, as mmdebstrap's sources: Debian 12 with its updates and
# security updates.
archive=("deb http://deb.debian.org/debian bookworm main"
    "deb http://deb.debian.org/debian bookworm-updates main"
    "deb http://security.debian.org/debian-security bookworm-security main")

# make_root ROOT: makes in ROOT the root that is kept: Debian 12 at its smallest (minbase),
# with apt's lists of the archive kept, for what is installed there next. Its packages are
# taken from and kept in this machine's apt cache, which one root at a time uses (apt in two
# at once would find it locked; the caller holds /run/lock/heap-explorer-root.lock, as
# with_apt_cache takes it). Its dpkg does not sync each file it unpacks, as syncs would hold
# up CI's other legs (the root is synced once, whole, before it is kept).
make_root() {
    mmdebstrap --quiet --skip=essential/unlink --dpkgopt=force-unsafe-io \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
        --setup-hook='mount --bind /var/cache/apt/archives "$1/var/cache/apt/archives"' \
        --customize-hook='umount "$1/var/cache/apt/archives"' \
        --variant=minbase --skip=cleanup/apt/lists bookworm "$1" "${archive[@]}"
}

# machine_files ROOT: copies into ROOT this machine's name servers, certificate authorities
# (/usr/local/share/ca-certificates) and npm settings (/etc/npmrc), for apt and npm to reach
# their registries as this machine does; and, as in a container, no package starts a service
# there.
machine_files() {
    local root=$1
    cp /etc/resolv.conf "$root/etc/resolv.conf" || return
    if [ -d /usr/local/share/ca-certificates ]; then
        mkdir -p "$root/usr/local/share/ca-certificates"
        cp -R /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    fi
    [ ! -f /etc/npmrc ] || cp /etc/npmrc "$root/etc/npmrc"
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
}

# Where the minimal root is kept between runs, as apt keeps its packages: in a folder named
# after how it is made and the archive's state.
kept_roots=/var/cache/heap-explorer

# kept_key: what names the kept root: how make_root makes it, of which archive, and the
# archive's state, as its suites' InRelease files say it today; fails where one cannot be read.
kept_key() {
    local index words state
    state=$(mktemp -d) || return
    { declare -f make_root && printf '%s\n' "${archive[@]}"; } >"$state/0"
    for index in "${!archive[@]}"; do
        read -r -a words <<<"${archive[$index]}"
        /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file \
            "${words[1]}/dists/${words[2]}/InRelease" "$state/$((index + 1))" >/dev/null || {
            rm -rf "$state"
            return 1
        }
    done
    cat "$state"/* | sha256sum | cut -c 1-16
    rm -rf "$state"
}

# copy_root ROOT: copies into ROOT, an empty folder, the kept root of the archive as it is
# today, which it makes first where there is none (and removes the others then), and this
# machine's files. Each use has a copy of its own, which no other use sees.
copy_root() {
    local key kept lock status=0
    key=$(kept_key) || fail "cannot read the state of the archive (${archive[*]})"
    kept=$kept_roots/root-$key
    mkdir -p "$kept_roots"
    exec {lock}>"$kept_roots/lock"
    # Copies share the lock; making and removing roots takes it alone.
    flock -s "$lock"
    if [ ! -d "$kept" ]; then
        flock "$lock"
        if [ ! -d "$kept" ]; then
            rm -rf --one-file-system "$kept_roots"/root-*
            echo "== making the minimal Debian 12 root, kept in $kept"
            with_apt_cache make_root "$kept.new" && sync -f "$kept.new" &&
                mv "$kept.new" "$kept" || status=$?
        fi
        flock -s "$lock"
    fi
    [ "$status" -ne 0 ] || cp -a "$kept/." "$1/" || status=$?
    exec {lock}>&-
    [ "$status" -ne 0 ] || machine_files "$1" || status=$?
    return "$status"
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

# in_root ROOT FOLDER COMMAND: runs COMMAND with bash in FOLDER of ROOT, as mount_root
# mounted it, as a fresh login would, with nothing of this machine's environment or CI's.
# The root is entered as a machine's own, in a mount namespace pivoted to it, where the kernel
# grants the user namespaces that it refuses in a chroot: this machine's root, which the pivot
# leaves on top of it, is detached (MNT_DETACH) by the same process, which needs no program of
# the root's to do so.
in_root() {
    unshare --mount --propagation private perl -e 'require "syscall.ph";
        my ($root, $folder, $command) = @ARGV;
        my ($new, $old, $here) = (".", ".", ".");
        chdir $root and syscall(&SYS_pivot_root, $new, $old) == 0
            and syscall(&SYS_umount2, $here, 2) == 0 and chdir "/" or die "in_root: $root: $!\n";
        exec "/usr/bin/env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "HOME=/root", "LANG=C.UTF-8", "TERM=dumb", "bash", "-c", "cd $folder && $command"
            or die "in_root: $!\n";' "$@" </dev/null
}
