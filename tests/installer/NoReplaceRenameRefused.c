// Preloaded by the installer tests into the privileged script and the tools it runs: a
// rename that asks not to replace fails as on a file system that cannot do that (NFS, 9p,
// eCryptfs, FUSE without rename2), and other renames go on as usual.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return renameat(fromFolder, from, toFolder, to);
}
