#include "installer/PrivilegedScript.h"

#include <sys/syscall.h>

// A system call's number as text, for the script to hand to perl's syscall: the one of the
// machine the installer was built for, which is the one it runs on.
#define VL_TEXT(x) #x
#define VL_NUMBER(x) VL_TEXT(x)

namespace vl::installer {

const char* const kPrivilegedScript = R"sh(
fail() { printf '%s\n' "$1" >&2; exit 1; }
# pkexec hands on the caller's umask; what root makes here is never writable by others.
umask 022
dest=$1 target=$2 source=$3 legacy=$4
case $dest in /*) ;; *) fail "The install location must be an absolute folder." ;; esac
[ "$dest" != / ] || fail "Verseloom cannot be installed into the root folder."
[ "$target" = "$dest/verseloom" ] || fail "The install target does not match its location."
case $source in /*) ;; *) fail "The installer payload must be an absolute folder." ;; esac
[ -d "$source" ] || fail "The installer payload is missing its Verseloom application."
# The payload was resolved before the password was asked for. A link on its way now means
# it was changed while the prompt was up: refuse it rather than copy whatever it points at.
# Once entered, the copy reads from this folder whatever happens to its name meanwhile.
{ [ ! -L "$source" ] && cd -P -- "$source" && [ "$(pwd -P)" = "$source" ]; } 2>/dev/null ||
  fail "The installer payload changed while waiting for authorization; Verseloom was not installed."
marker=.verseloom-installation
self=$(id -u) selfgroup=$(id -g)
# The user who asked: the payload is read with their rights, and what their own direct
# copies left behind may be cleared.
user=${PKEXEC_UID:-$self}

# Root reaches the destination by its path, so no one else may change where that path
# leads: every folder holding a step of the way, the destination itself included, is
# root's alone (owned by root, writable by no other user, nor by a group with a member
# other than root, by mode or ACL, and by everyone only when sticky over an entry of
# root's). The asking user is someone else here. perl, which every Debian has, walks the
# path a name at a time as it names things, from the folder reached so far held open and
# entered (fchdir), never by a path: each entry is judged as itself (a link by its own
# owner, who may replace it in a sticky folder) in the folder that holds it, then a link
# is followed by what it says. A missing folder is made in the folder held above it and
# opened without following a link, so a link swapped in under its name at any moment is
# refused, never followed; an ACL it cannot read counts as writable by others. A step that
# is no folder is refused as such. In the destination it takes the lock installers take
# turns by: a file of one name only root may open, or one it makes new; anything else there
# is refused, left as it is, saying whose it is and who may remove it. It prints where the
# way leads, ending in "/" so that a name ending in a line break keeps it: from then on
# only root can change anything on that path, so it is used by name.
way='
use strict; use warnings;
use Fcntl qw(O_RDONLY O_DIRECTORY O_NOFOLLOW O_NONBLOCK O_CREAT O_EXCL S_ISLNK S_ISREG S_ISDIR);
use Errno qw(ENOENT EEXIST ENODATA ENOTSUP);
my ($dest, $lock, $asker) = @ARGV;
my $self = $> + 0;
$asker = $self unless defined $asker && $asker =~ /^[0-9]+$/;
my $start = "Verseloom cannot be installed into $dest with administrator rights: ";
my $choose = " Choose a folder only root can change, such as /opt.";
sub said { print STDERR $_[0], "\n"; exit 1 }
sub who { defined $_[0] ? (getpwuid($_[0]) // "user $_[0]") : "users other than root" }
sub folder_open { said($start . who($_[1]) . " can change $_[0], which holds it." . $choose) }
sub link_open { said($start . who($_[2]) . " can change the link $_[0] in $_[1], and so where it leads." . $choose) }
sub not_made { said("Could not create $dest.") }
sub ours { $_[0] == 0 || $_[0] == $self }
my $acl_name = "system.posix_acl_access";
# Reads the ACL of the open folder $_[0] into $_[1]: its length, or -1 with $! set.
sub acl_of { $_[1] = "\0" x 65536; syscall()sh" VL_NUMBER(SYS_fgetxattr) R"sh(, fileno($_[0]), $acl_name, $_[1], 65536) }
# Whether user $_[0] is in group $_[1]: its member list, or theirs as their primary group.
sub member {
  my ($uid, $gid) = @_;
  my @user = getpwuid($uid) or return 0;
  return 1 if $user[3] == $gid;
  my @group = getgrgid($gid) or return 0;
  return scalar grep { $_ eq $user[0] } split / /, $group[3];
}
# Whether user $_[1] may add and remove entries in the open folder $_[0], the sticky bit
# aside: its owner, or by mode, group or ACL. An ACL it cannot read lets no one.
sub may_write {
  my ($h, $uid) = @_;
  my @s = stat $h or return 0;
  return 1 if $uid == 0 || $s[4] == $uid || ($s[2] & 02);
  my $got = acl_of($h, my $acl);
  return ($! == ENODATA || $! == ENOTSUP) && ($s[2] & 020) && member($uid, $s[5]) if $got < 0;
  return 0 if $got < 4 || ($got - 4) % 8 || unpack("V", $acl) != 2;
  my ($mask, $owning, $granted) = (7, 0, 0);
  for (my $at = 4; $at < $got; $at += 8) {
    my ($tag, $perm, $id) = unpack "vvV", substr($acl, $at, 8);
    if ($tag == 2) { $granted = 1 if ($perm & 2) && $id == $uid }
    elsif ($tag == 8) { $granted = 1 if ($perm & 2) && member($uid, $id) }
    elsif ($tag == 4) { $owning = $perm }
    elsif ($tag == 16) { $mask = $perm }
    elsif ($tag != 1 && $tag != 32) { return 0 }
  }
  return 0 unless $mask & 2;
  return $granted || (($owning & 2) && member($uid, $s[5]));
}
# Whether user $_[2] may remove an entry of user $_[1] from the open folder $_[0].
sub may_remove {
  my ($h, $owner, $uid) = @_;
  my @s = stat $h or return $uid == 0;
  return 1 if $uid == 0 || $s[4] == $uid;
  return may_write($h, $uid) && (!($s[2] & 01000) || $owner == $uid);
}
# Adds to %{$_[1]} the members of group $_[0] but root: its member list, and the users whose
# primary group it is. False for a group the system does not know, which may have anyone.
sub members {
  my ($gid, $who) = @_;
  my @group = getgrgid($gid) or return 0;
  my $known = 1;
  for (split / /, $group[3]) {
    my $uid = getpwnam($_);
    if (!defined $uid) { $known = 0 } elsif (!ours($uid)) { $who->{$uid} = 1 }
  }
  setpwent();
  while (my @user = getpwent()) { $who->{$user[2]} = 1 if $user[3] == $gid && !ours($user[2]) }
  endpwent();
  return $known;
}
# Who besides root may change what the open folder $_[0] holds as its entry owned by $_[1]:
# nothing when no one, else 1 and the one user when it is one known by name.
sub others {
  my ($h, $owner) = @_;
  my @s = stat $h or return (1);
  my ($mode, $uid, $gid) = @s[2, 4, 5];
  my (%who, $anyone);
  $who{$uid} = 1 unless ours($uid);
  # In a folder sticky over an entry of ours, only the folder owner may rename or remove it.
  my $sticky = ($mode & 01000) && ours($owner);
  # With an extended ACL, the mode group bits are its mask.
  my $group_writes = $mode & 020;
  my $got = acl_of($h, my $acl);
  if ($got >= 0) {
    # A version, then entries of tag, permissions and id, little-endian.
    return (1) if $got < 4 || ($got - 4) % 8 || unpack("V", $acl) != 2;
    my ($mask, $owning, @users, @groups) = (7, 0);
    for (my $at = 4; $at < $got; $at += 8) {
      my ($tag, $perm, $id) = unpack "vvV", substr($acl, $at, 8);
      if ($tag == 2) { push @users, $id if $perm & 2 }
      elsif ($tag == 8) { push @groups, $id if $perm & 2 }
      elsif ($tag == 4) { $owning = $perm }
      elsif ($tag == 16) { $mask = $perm }
      elsif ($tag != 1 && $tag != 32) { return (1) }
    }
    if (($mask & 2) && !$sticky) {
      for (@users) { $who{$_} = 1 unless ours($_) }
      for (@groups) { $anyone = 1 unless members($_, \%who) }
    }
    $group_writes = $owning & $mask & 2;
  } elsif ($! != ENODATA && $! != ENOTSUP) {
    return (1);
  }
  if ($group_writes && !$sticky) { $anyone = 1 unless members($gid, \%who) }
  $anyone = 1 if ($mode & 02) && !$sticky;
  return () unless %who || $anyone;
  return (1) if $anyone || keys %who > 1;
  return (1, keys %who);
}
sub open_dir { my $h; sysopen($h, $_[0], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK) ? $h : undef }
my @held = (open_dir("/") || not_made());
my @at = ("/");
# The names still to walk, the next one last, each with the path the destination gives it.
my (@ahead, $typed);
for (grep { length } split m{/}, $dest, -1) { $typed .= "/$_"; unshift @ahead, [$_, $typed] }
my ($links, $tries) = (0, 0);
while (@ahead) {
  my ($name, $as_typed) = @{pop @ahead};
  next if $name eq ".";
  if ($name eq "..") { if (@held > 1) { pop @held; pop @at } next }
  my $entry = ($at[-1] eq "/" ? "" : $at[-1]) . "/$name";
  chdir $held[-1] or not_made();
  my @info = lstat $name;
  if (!@info) {
    folder_open($entry) unless $! == ENOENT;
    # Not there yet: made here, by root.
    my ($open, $user) = others($held[-1], $self);
    folder_open($at[-1], $user) if $open;
    unless (mkdir $name, 0755) {
      # Something took the name since: it is looked at as anything else there.
      if ($! == EEXIST && ++$tries < 100) { push @ahead, [$name, $as_typed]; next }
      not_made();
    }
    my $made = open_dir($name) or not_made();
    my @made = stat $made;
    # Readable by all, with no set-group-ID bit a folder above hands down.
    not_made() unless @made && $made[4] == $self && chmod(0755, $made);
    push @held, $made; push @at, $entry;
    next;
  }
  my ($open, $user) = others($held[-1], $info[4]);
  if ($open) {
    link_open(defined $as_typed ? $as_typed : $entry, $at[-1], $user) if S_ISLNK($info[2]);
    folder_open($at[-1], $user);
  }
  if (S_ISLNK($info[2])) {
    my $leads = readlink $name;
    folder_open($entry) unless defined $leads && length $leads && ++$links <= 40;
    if ($leads =~ m{^/}) { splice @held, 1; splice @at, 1 }
    push @ahead, map { [$_, undef] } reverse grep { length } split m{/}, $leads, -1;
    next;
  }
  said("Verseloom cannot be installed into $dest: $entry " . (S_ISREG($info[2]) ? "is a file, not a folder." : "is not a folder."))
    unless S_ISDIR($info[2]);
  my $h = open_dir($name) or not_made();
  my @opened = stat $h;
  unless (@opened && $opened[0] == $info[0] && $opened[1] == $info[1]) {
    # Replaced between the look and the open: looked at again.
    ++$tries < 100 or not_made();
    push @ahead, [$name, $as_typed];
    next;
  }
  push @held, $h; push @at, $entry;
}
# The folder that holds the install is a step of the way too.
my ($open, $user) = others($held[-1], $self);
if ($open) {
  said($start . "users other than root can change that folder itself, and with it what root would put there." . $choose)
    unless defined $user;
  my $who = who($user);
  said($start . "$who can change that folder, and with it what root would put there. Run the installer as $who, without sudo, to install there.");
}
chdir $held[-1] or not_made();
my ($l, $made);
for (1 .. 100) {
  my $h;
  if (sysopen($h, $lock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) { $l = $h; last }
  last if $! != ENOENT;
  if (sysopen($h, $lock, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600)) { ($l, $made) = ($h, 1); last }
  last if $! != EEXIST;
}
my @l = $l ? stat $l : ();
# Made here, it loses what a default ACL of the folder may have granted; found, it must
# have nothing to lose.
unless (@l && S_ISREG($l[2]) && $l[3] == 1 && ours($l[4]) && ($made ? chmod(0600, $l) : !($l[2] & 077))) {
  my $said = "Verseloom cannot be installed into $dest: $dest/$lock";
  my @e = lstat $lock or said("$said is not the lock of its installer. Remove it and try again.");
  my ($owner, $whose) = ($e[4], who($e[4]));
  $said .= ", which belongs to $whose, is not the lock of its installer. ";
  said($said . "Remove it and try again.") if may_remove($held[-1], $owner, $asker);
  said($said . "Ask $whose or the administrator to remove it, then try again.")
    if $owner != 0 && may_remove($held[-1], $owner, $owner);
  said($said . "Ask the administrator to remove it, then try again.");
}
print $at[-1], "/";
'
lock=.verseloom.lock
# Root's own perl, whatever the PATH holds.
real=$(/usr/bin/perl -e "$way" -- "$dest" "$lock" "$user") || exit 1
real=${real%/}
# One installer at a time in a folder, so a staging folder found here is no one's work.
exec 9<"$real/$lock" || fail "Could not open $dest."
flock -n 9 || fail "Another installer is installing into $dest right now. Try again once it has finished."
case $source/ in "$real/verseloom"/*) fail "Verseloom cannot be installed into $target: that folder holds the installer's own files." ;; esac
case $real/verseloom/ in "$source"/*) fail "Verseloom cannot be installed into $target: that folder lies inside the installer's own files." ;; esac
here=$real/verseloom

# A tree an earlier install left: it carries the marker, or it sits where installs went
# before the marker and holds the program's own layout and nothing else.
is_install() {
  { [ -d "$1" ] && [ ! -L "$1" ]; } || return 1
  { [ -f "$1/$marker" ] && [ ! -L "$1/$marker" ]; } && return 0
  { [ -n "$legacy" ] && [ "$target" = "$legacy/verseloom" ]; } || return 1
  { [ -f "$1/bin/verseloom" ] && [ -f "$1/share/applications/pro.quillmarsh.verseloom.desktop" ]; } || return 1
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    { [ -e "$entry" ] || [ -L "$entry" ]; } || continue
    case ${entry##*/} in bin|share) ;; *) return 1 ;; esac
  done
}
not_ours="$target is not a Verseloom installation, so the installer leaves it alone. Move it elsewhere or choose another folder."
check_target() {
  if [ -e "$here" ] || [ -L "$here" ]; then
    is_install "$here" || fail "$not_ours"
  fi
}
check_target

# The staging folders of a run ($run) beside the target: ".verseloom.<run>.<kind>", kind new
# or old, which only root may enter, holding the tree as "verseloom" and, once it holds
# what it is for, a note naming the installer and the run. What a stopped run left is
# cleared only when it has both and belongs to root or the asking user (a direct copy's).
note_of() { printf 'verseloom-installer run %s %s\n' "$1" "$2"; }
clear_leftovers() {
  for left in "$real"/.verseloom.????????-????-????-????-????????????."$1"; do
    { [ -d "$left" ] && [ ! -L "$left" ]; } || continue
    owner=$(stat -c %u -- "$left") || continue
    { [ "$owner" = "$user" ] || [ "$owner" = "$self" ]; } || continue
    left_run=${left##*/.verseloom.}
    left_run=${left_run%."$1"}
    # Read without following a link or waiting on a pipe put there.
    said=$(dd if="$left/.verseloom-stage" iflag=nofollow,nonblock bs=256 count=1 2>/dev/null) || continue
    [ "$said" = "$(note_of "$left_run" "$1")" ] || continue
    rm -rf -- "$left"
  done
}
clear_leftovers new
run=$(cat /proc/sys/kernel/random/uuid 2>/dev/null) || run=
case $run in ????????-????-????-????-????????????) ;; *) fail "Could not prepare a folder in $dest." ;; esac
new=$real/.verseloom.$run.new old=$real/.verseloom.$run.old
# Makes the staging folder $1 and prints its identity once it is sure to be the one made:
# its maker's, in its maker's group, with no right for anyone else and no set-group-ID bit
# a folder above hands down, so that what is made in it is its maker's group too. One made
# but not settled is removed again, when it is still the one made and empty.
make_stage() {
  mkdir -m 700 -- "$1" 2>/dev/null || return
  (cd -P -- "$1" 2>/dev/null && [ "$(stat -c %u .)" = "$self" ] && made=$(stat -c %d:%i .) || exit 1
   { [ "$(stat -c %g .)" = "$selfgroup" ] || chgrp -- "$selfgroup" . 2>/dev/null; } && chmod 00700 . 2>/dev/null &&
     [ "$(stat -c %u:%g:%a .)" = "$self:$selfgroup:700" ] && [ -z "$(ls -A)" ] && { echo "$made"; exit 0; }
   [ "$(stat -c %d:%i -- "$1" 2>/dev/null)" != "$made" ] || rmdir -- "$1" 2>/dev/null
   exit 1)
}
# Runs a command inside the staging folder $1 whose identity is $2, in a subshell, so that
# what it does stays in that folder whatever is renamed or linked in its place meanwhile;
# 97 when that folder is no longer under its name. Everything root does to the tree it
# does in there.
inside() {
  (cd -P -- "$1" 2>/dev/null && [ "$(stat -c %d:%i .)" = "$2" ] || exit 97
   shift 2
   "$@")
}
moved="A folder the installer made in $dest was moved while Verseloom was being installed; Verseloom was not installed."
in_stage() {
  inside "$@"
  status=$?
  [ "$status" != 97 ] || fail "$moved"
  [ "$status" = 0 ] || exit 1
}
mark() { (set -C && note_of "$run" "$1" >.verseloom-stage) 2>/dev/null || fail "Could not prepare a folder in $dest."; }
# Removes the staging folder $1 ($2) with what it holds; a folder that took its name stays.
discard() { inside "$1" "$2" rm -rf -- verseloom .verseloom-stage && rmdir -- "$1" 2>/dev/null; }

# Read with the rights of the user who asked and the groups they are in, so root copies
# only what that user could read, whatever is swapped in under the payload meanwhile. A
# user the system has no name for has no groups to add.
if [ "$self" = 0 ] && [ "$user" != 0 ]; then
  group=$(id -g -- "$user" 2>/dev/null) || group=$user
  if getent passwd "$user" >/dev/null 2>&1; then groups=--init-groups; else groups=--clear-groups; fi
  as_user() { setpriv --reuid="$user" --regid="$group" "$groups" -- "$@"; }
else
  as_user() { "$@"; }
fi

# What the tree takes here: each file in whole blocks, a block for each folder and one for
# the marker. A tree that does not fit is refused before anything is copied; the installer
# words the refusal from the two numbers.
free_space() { set -- $(stat -f -c '%S %a' -- "$real") && [ $# = 2 ] && echo $(($1 * $2)); }
block=$(stat -f -c %S -- "$real") && free=$(free_space) || fail "Could not open $dest."
needed=$(as_user find . \( -type d -printf 'd\n' \) -o \( -type f -printf '%s\n' \) 2>/dev/null |
  awk -v b="$block" '$1 == "d" { n += b; next } { n += int(($1 + b - 1) / b) * b } END { printf "%.0f\n", n + b }')
[ "$needed" -le "$free" ] || fail "not-enough-space $needed $free"

new_id=$(make_stage "$new") || fail "Could not prepare a folder in $dest."
trap 'discard "$new" "$new_id"' EXIT
in_stage "$new" "$new_id" mark new
# What the two sides say is kept in memory, as a full disk has no room for it, each side
# adding a line of its own when it fails. The writing side speaks English, so a full disk
# is recognised whatever the user's language.
extract() { mkdir -- verseloom && LC_ALL=C tar -xpf - -C verseloom --no-same-owner; }
copied=$( { { as_user tar -cf - . 2>&3 || echo 'copy-failed: read' >&3; } |
            { inside "$new" "$new_id" extract 2>&3
              case $? in 0) ;; 97) echo 'copy-failed: moved' >&3 ;; *) echo 'copy-failed: write' >&3 ;; esac; }; } 3>&1 )
case $copied in *'copy-failed: moved'*) fail "$moved" ;; esac
case $copied in *'copy-failed: '*)
  # A full disk is said as such, with what is free once the stage is gone.
  case $copied in *'No space left on device'* | *'Disk quota exceeded'* | *'Wrote only'*)
    inside "$new" "$new_id" rm -rf -- verseloom
    fail "not-enough-space $needed $(free_space || echo 0)"
  esac
  reason=$(printf '%s\n' "$copied" | grep -v '^copy-failed: ' | head -n 1)
  reason=${reason#tar: }
  [ -z "$reason" ] || fail "Could not copy Verseloom into $dest ($reason)."
  fail "Could not copy Verseloom into $dest."
esac
settle() {
  odd=$(find verseloom ! -type f ! -type d ! -type l -print -quit) && [ -z "$odd" ] ||
    fail "The installer payload holds something other than files, folders and links; Verseloom was not installed."
  # Marked first, so that the marker is narrowed with the rest: the folder above may hand
  # down an ACL that lets others write to what is made in it.
  rm -rf -- "verseloom/$marker" && (set -C && printf 'Verseloom\n' >"verseloom/$marker") ||
    fail "Could not mark the installed files as Verseloom's."
  if [ "$self" = 0 ]; then
    chown -R -h root:root -- verseloom || fail "Could not give the installed files to root."
  fi
  # Modes stay as they are, only narrowed: no one but the owner writes, nothing runs as its owner.
  chmod -R ug-s,go-w -- verseloom || fail "Could not set the permissions of the installed files."
}
in_stage "$new" "$new_id" settle

# Puts the tree of staging folder $1 ($2) in place, only under a free name: a plain mv
# would replace an empty folder made after the check, -n never does (mv checks first where
# the file system cannot be asked for that).
gone() { [ ! -e verseloom ] && [ ! -L verseloom ]; }
put_in_place() {
  inside "$1" "$2" mv -n -T -- verseloom "$here" || return
  inside "$1" "$2" gone
}
# Swaps the tree of staging folder $1 ($2) with the installed one in one step, so the
# target is never missing. This coreutils cannot ask for that; perl, which every Debian
# has, asks the kernel itself (renameat2 with RENAME_EXCHANGE, by its number here). Fails
# where the file system or this machine cannot do it.
exchange() {
  case $(uname -m) in x86_64) nr=316 ;; aarch64) nr=276 ;; *) return 1 ;; esac
  inside "$1" "$2" perl -e 'exit(syscall($ARGV[0] + 0, -100, $ARGV[1], -100, $ARGV[2], 2) == 0 ? 0 : 1)' \
    "$nr" verseloom "$here" 2>/dev/null
}
# What is checked is what is moved aside: its identity is read first, and the check must
# have seen that very entry. A name taken after that is never moved aside.
checked=$(stat -c %d:%i -- "$here" 2>/dev/null) || checked=
check_target
[ "$(stat -c %d:%i -- "$here" 2>/dev/null)" = "$checked" ] || fail "$not_ours"
if [ -n "$checked" ] && exchange "$new" "$new_id"; then
  # The old tree is in the new tree's staging folder now, and goes with it.
  if [ "$(inside "$new" "$new_id" stat -c %d:%i verseloom 2>/dev/null)" != "$checked" ]; then
    # Not the install that was checked: it goes back where it was, untouched.
    exchange "$new" "$new_id" || {
      trap - EXIT
      fail "$target is not a Verseloom installation, and the installer moved it aside before it could tell: it could not be put back, and is in $new/verseloom."
    }
    fail "$not_ours"
  fi
elif [ -n "$checked" ]; then
  # Refused: the old tree is moved aside first, then the new one in.
  old_id=$(make_stage "$old") || fail "Could not prepare a folder in $dest."
  if ! inside "$old" "$old_id" mv -- "$here" ./; then
    discard "$old" "$old_id"
    fail "Could not move the installed Verseloom aside."
  fi
  if [ "$(inside "$old" "$old_id" stat -c %d:%i verseloom 2>/dev/null)" != "$checked" ]; then
    # Not the install that was checked: it goes back where it was, untouched.
    put_in_place "$old" "$old_id" ||
      fail "$target is not a Verseloom installation, and the installer moved it aside before it could tell: it could not be put back, and is in $old/verseloom."
    discard "$old" "$old_id"
    fail "$not_ours"
  fi
  # From here the old tree is aside: whatever fails, it is put back.
  inside "$old" "$old_id" mark old 2>/dev/null
  status=$? failed="Could not prepare a folder in $dest."
  if [ "$status" = 0 ]; then
    put_in_place "$new" "$new_id"
    status=$? failed="Could not put the new Verseloom in place."
  fi
  if [ "$status" != 0 ]; then
    # The old tree is all the user has left: it stays, put back or where it was moved.
    put_in_place "$old" "$old_id" ||
      fail "Could not put the new Verseloom in place, nor the old one back: it is kept in $old/verseloom."
    discard "$old" "$old_id"
    [ "$status" != 97 ] || fail "$moved"
    fail "$failed"
  fi
  discard "$old" "$old_id"
else
  put_in_place "$new" "$new_id"
  status=$?
  [ "$status" != 97 ] || fail "$moved"
  [ "$status" = 0 ] || { check_target; fail "Could not put the new Verseloom in place."; }
fi
clear_leftovers old
exit 0
)sh";

} // namespace vl::installer
