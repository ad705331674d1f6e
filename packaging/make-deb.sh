#!/bin/sh
# Makes the Debian package of a build: BUILD/package/corvane_VERSION_ARCH.deb,
# from the build's install tree, its program stripped. Its bytes depend only
# on the source and the toolchain, not on the umask, the clock, the time zone,
# the locale or the folder: every mode is set, every file belongs to root, and
# every time stamp is SOURCE_DATE_EPOCH, or where that is not set the date of
# the changelog's top entry.
#
# Usage: make-deb.sh BUILD (needs dpkg-dev, for dpkg-shlibdeps and
# dpkg-parsechangelog)
set -eu
build=$(cd "$1" && pwd)
out=$build/package
root=$out/root
rm -rf "$root" "$out/shlibs"
mkdir -p "$root/DEBIAN" "$out/shlibs/debian"

# Stripped as Debian's own tools strip a program: its symbols, and the
# compiler's version notes in .comment.
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/corvane"

# The libraries the program needs, as dpkg-shlibdeps finds them; it reads the
# source package's control file, which an empty one stands for.
: >"$out/shlibs/debian/control"
depends=$(cd "$out/shlibs" && dpkg-shlibdeps -O "$root/usr/bin/corvane" |
  sed -n 's/^shlibs:Depends=//p')
rm -r "$out/shlibs"

# Installed-Size as dpkg-gencontrol counts it: KiB of each file, rounded up,
# and one for each folder.
installed_size=$(find "$root" -path "$root/DEBIAN" -prune -o \
  \( -type f -printf '%s\n' -o -printf '1024\n' \) |
  awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
architecture=$(dpkg --print-architecture)
{
  cat "$build/control"
  echo "Architecture: $architecture"
  echo "Installed-Size: $installed_size"
  echo "Depends: $depends"
} >"$root/DEBIAN/control"
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) \
  >"$root/DEBIAN/md5sums"

# The install gives its own files their modes; what this script made has
# those of the umask until it is set here.
chmod 0755 "$root" "$root/DEBIAN"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$build/changelog" -S Timestamp)}
find "$root" -exec touch -h -d "@$epoch" {} +
version=$(sed -n 's/^Version: //p' "$root/DEBIAN/control")
deb=$out/corvane_${version}_$architecture.deb
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zgzip --build \
  "$root" "$deb" >/dev/null
rm -r "$root"
echo "$deb"
