#pragma once
// The bytes of one of the player's files as the carry moves them: copied with its holes kept as
// holes, and compared by its data alone. Any thread; the descriptors are the caller's.

#include <sys/types.h>

namespace tarvo::launcher::carry {

// Whether the two open regular files hold the same bytes. Only what is data in one of them is
// read: a hole in both is zeros in both, and a sparse file of hundreds of gigabytes holding a
// few kilobytes is compared by those kilobytes. Where one has data and the other a hole, the
// data must be zeros.
bool same_bytes(int a, int b);

// Copies the open regular file `from` (of `size` bytes) into `to` at its start, holes as
// holes: a sparse file takes no more room than it did. False on any failure.
bool copy_contents(int from, int to, off_t size);

}  // namespace tarvo::launcher::carry
