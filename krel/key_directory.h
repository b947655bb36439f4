// The directories the key generator writes in, each checked by its path and then reached again
// from "/" through descriptors (install_tree.h): the files go to the directory that was checked,
// whatever name on the way is swapped for a link afterwards. Refusals throw
// K3KeyForge::Exception.
#ifndef KREL_KEY_DIRECTORY_H
#define KREL_KEY_DIRECTORY_H

#include <sys/types.h>

#include <string>

#include "install_tree.h"

namespace krel {

// A directory new key files go to, named in refusals as what ("key directory"). They are made
// for this user alone (0600), and the install's programs, run as the directory's owner, must
// read them: so it must be this user's, writable by no other account (not even sticky, as
// /tmp), pass the readers' checks (file_trust.h) as the files in it will be checked, take new
// files, and hold nothing that a stopped run left.
DirFd openKeyDirectory(const std::string &dir, const char *what);

// The directory of a key file whose password changes, its links resolved: as a directory of new
// keys, it must be this user's, writable by no other account, take new files and hold nothing
// that a stopped run left.
DirFd openKeyFileDirectory(const std::string &keyFile);

}  // namespace krel

#endif
