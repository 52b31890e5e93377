#pragma once

namespace vl::installer {

// The fixed script the privileged copy runs as root. It takes everything as positional
// arguments ("$1" the destination, "$2" the target, "$3" the source, already resolved, "$4"
// the legacy destination) and does what directInstall (AppCopy.h) does, reading the payload
// with the rights of the user pkexec names (PKEXEC_UID) and their groups, then gives the
// tree to root, keeping its modes but for group and other write and set-id bits. It refuses
// a source that is a link or leads through one, and walks and makes the way to the
// destination as SafeWay (SafeWay.h) does, refusing what that refuses in the same words;
// root works on the staged tree only from inside its staging folder, once that is the one
// it made. It never exits with 126 or 127, which are pkexec's
// own answers for a dismissed or refused authorization.
extern const char* const kPrivilegedScript;

} // namespace vl::installer
