#pragma once
// One emulator to a link: the link (and the mode-line socket beside it) is
// taken under an exclusive lock on LINK.lock, held while the emulator runs,
// so that a second emulator started on the same link is refused however
// close together they start, and a link or socket a stopped emulator left
// behind is replaced.
#include <string>

namespace LinkClaim {

// Locks link's lock file; the descriptor to keep open, or -1 (and *error)
// when another emulator holds it or it cannot be made.
int Lock(const std::string& link, std::string* error);
// Removes the lock file and lets go of it.
void Unlock(int fd, const std::string& link);

}  // namespace LinkClaim
