#!/usr/bin/env bash
# Builds an NTFS test image: mkntfs on a sparse file, filled through an
# ntfs-3g (FUSE) mount with the shapes the file-table reader must handle, then
# unmounted with everything written back. Needs root and /dev/fuse; installs
# ntfs-3g and attr with apt when they are missing.
#
#   make_image.sh [-s SIZE_MB] [-n FILES] [-c CLUSTER] [-p] IMAGE
#
# -s  image size in MiB (sparse; default 256)
# -n  number of plain files spread over the folders (default 200)
# -c  cluster size in bytes (default: mkntfs's choice, 4096)
# -p  plain: no symbolic links and no reparse points, only folders, files
#     (sparse, compressed, with streams), hard links and names; a volume
#     that every way of reading it sees alike
#
# Prints "deleted record: N" for a record that the filling used and freed
# again, so that tests have a record known to be not in use.
set -euo pipefail

size=256
files=200
cluster=
plain=
while getopts "s:n:c:p" opt; do
  case $opt in
    s) size=$OPTARG ;;
    n) files=$OPTARG ;;
    c) cluster=$OPTARG ;;
    p) plain=1 ;;
    *) echo "usage: $0 [-s SIZE_MB] [-n FILES] [-c CLUSTER] [-p] IMAGE" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: $0 [-s SIZE_MB] [-n FILES] [-c CLUSTER] [-p] IMAGE" >&2; exit 2; }

if [ "$(id -u)" -ne 0 ]; then echo "make_image.sh: needs root (FUSE mount)" >&2; exit 1; fi
[ -e /dev/fuse ] || { echo "make_image.sh: no /dev/fuse" >&2; exit 1; }
if ! command -v mkntfs >/dev/null || ! command -v ntfs-3g >/dev/null || ! command -v setfattr >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ntfs-3g attr >/dev/null
fi

image=$(realpath -m "$1")
rm -f "$image"
truncate -s "${size}M" "$image"
mkntfs -F -f -q ${cluster:+-c "$cluster"} -L kestrune "$image" 2>/dev/null

mnt=$(mktemp -d /tmp/ks-ntfs-mnt-XXXXXX)
pid=
cleanup() {
  # Out of the mount first: a shell sitting in it would keep it busy.
  cd /
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true; fi
  # The daemon ends once the file system is gone; do not wait for ever.
  if [ -n "$pid" ]; then
    for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT

# no_detach keeps ntfs-3g a child of this script: a FUSE mount of a plain
# file returns from umount before the daemon has written everything back, so
# the script waits for the daemon itself to end.
ntfs-3g -o no_detach "$image" "$mnt" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  mountpoint -q "$mnt" && break
  kill -0 "$pid" 2>/dev/null || { echo "make_image.sh: ntfs-3g failed" >&2; exit 1; }
  sleep 0.05
done
mountpoint -q "$mnt" || { echo "make_image.sh: mount timed out" >&2; exit 1; }

cd "$mnt"

# Nested folders with plain files of varied sizes: empty, resident (a few
# hundred bytes fit in the record), and non-resident ones.
mkdir -p docs/reports/2024 media/photos media/video src/app/core many
sizes=(0 1 300 700 5000 70000)
for i in $(seq 1 "$files"); do
  case $((i % 5)) in
    0) dir=docs ;; 1) dir=docs/reports/2024 ;; 2) dir=media/photos ;; 3) dir=src/app/core ;; *) dir=many ;;
  esac
  head -c "${sizes[$((i % ${#sizes[@]}))]}" /dev/urandom >"$dir/file-$i.bin"
done
# A folder with enough entries to need an index outside its record.
for i in $(seq 1 120); do : >"many/entry-with-a-longish-name-$i.txt"; done

# Hard links across folders, and one file with so many long names that its
# record overflows into extension records ($ATTRIBUTE_LIST).
head -c 12345 /dev/urandom >docs/report.pdf
ln docs/report.pdf media/report-copy.pdf
ln docs/report.pdf src/report-third.pdf
mkdir links
head -c 4000 /dev/urandom >links/base.dat
long=$(printf 'n%.0s' $(seq 1 100))
for i in $(seq 1 24); do ln links/base.dat "links/$long-$i"; done

if [ -z "$plain" ]; then
# Symbolic links as ntfs-3g makes them (system files whose data is
# "IntxLNK\1" and the target): to a file and to a folder; with targets long
# enough that the data lies outside the record; absolute, off the volume; and
# dangling.
ln -s ../docs/report.pdf media/report-symlink
ln -s docs/reports link-to-reports
dots=$(printf './%.0s' $(seq 1 300))
ln -s "../${dots}docs/report.pdf" media/long-link-to-report
ln -s "${dots}docs" long-link-to-docs
ln -s / link-to-system-root
ln -s no/such/place dangling-link

# Real reparse points: a junction (mount point) and a Windows symbolic link,
# written as reparse data through ntfs-3g's extended attribute.
mkdir junction
: >winlink
hexJunction=$(python3 -c '
import struct
t = "C:\\Windows"
sub = ("\\??\\" + t).encode("utf-16-le"); pr = t.encode("utf-16-le")
body = struct.pack("<HHHH", 0, len(sub), len(sub) + 2, len(pr)) + sub + b"\0\0" + pr + b"\0\0"
print("0x" + (struct.pack("<IHH", 0xA0000003, len(body), 0) + body).hex())')
hexSymlink=$(python3 -c '
import struct
t = "docs\\report.pdf"
sub = t.encode("utf-16-le")
body = struct.pack("<HHHHI", 0, len(sub), len(sub), len(sub), 1) + sub + sub
print("0x" + (struct.pack("<IHH", 0xA000000C, len(body), 0) + body).hex())')
setfattr -n system.ntfs_reparse_data -v "$hexJunction" junction
setfattr -n system.ntfs_reparse_data -v "$hexSymlink" winlink
fi

# A sparse file: 64 MiB long, one block of data in the middle.
truncate -s 64M sparse.bin
printf 'data in the middle' | dd of=sparse.bin bs=4096 seek=4000 conv=notrunc status=none

# A compressed folder (attribute 0x800): files written into it are
# compressed by ntfs-3g.
mkdir compressed
setfattr -n system.ntfs_attrib_be -v 0x00000810 compressed
yes 'compressible line of text, again and again' | head -c 300000 >compressed/text.txt || true
head -c 50000 /dev/urandom >compressed/random.bin

# A named data stream (alternate data stream) beside the unnamed one.
echo "main stream" >with-stream.txt
setfattr -n user.note -v "a named stream" with-stream.txt

# Long and non-ASCII names: 255 UTF-16 units, accents, CJK and a character
# outside the BMP (a surrogate pair on disk).
: >"$(printf 'L%.0s' $(seq 1 255))"
mkdir "Ünïcödé folder"
echo hi >"Ünïcödé folder/日本語のファイル.txt"
echo smile >"Ünïcödé folder/emoji-😀.txt"

# A deep folder chain.
deep=deep
for i in $(seq 1 60); do deep="$deep/d$i"; done
mkdir -p "$deep"
echo bottom >"$deep/bottom.txt"

# A record that was used and freed again.
echo gone >deleted.txt
echo "deleted record: $(stat -c %i deleted.txt)"
rm deleted.txt

cd /
sync
umount "$mnt"
# cleanup (on exit) waits for the daemon to finish writing and end.
