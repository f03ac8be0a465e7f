// User-namespace id maps: the caller's own (for the namespaces of an ordinary user) and the
// ones of the idmapped drive mounts.
#pragma once

#include <sys/types.h>

#include <string>

namespace WslStandin {

// Maps one id of the parent user namespace onto one id of the user namespace this process has
// just made (all an ordinary user may map).
bool mapOwnIds(uid_t inside, uid_t outside, gid_t insideGroup, gid_t outsideGroup,
               std::string *error);

// A user namespace (as a descriptor for mount_setattr's MOUNT_ATTR_IDMAP) whose maps swap
// hostUid with shownUid and hostGid with shownGid and keep every other id: through a mount
// idmapped with it, files of hostUid show as shownUid's, and what shownUid creates is stored as
// hostUid's. Needs CAP_SETUID and CAP_SETGID. -1 on failure. Leaves a killed child to reap.
int makeSwappingUserNamespace(uid_t hostUid, uid_t shownUid, gid_t hostGid, gid_t shownGid,
                              std::string *error);

// A new user namespace (as a descriptor for setns) made in a child, whose only ids are inside
// and insideGroup, mapped to this process's effective ids. -1 on failure.
int makeOwnIdsUserNamespace(uid_t inside, gid_t insideGroup, std::string *error);

} // namespace WslStandin
