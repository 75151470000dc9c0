// Feeds each input to the reading of a file's access list (the bytes of its
// system.posix_acl_access attribute), which decides what group bits a replaced file keeps:
// the entry it finds lies within the input and is the owning group's, and only a
// well-formed list with one such entry gives one.

#include "files/FileReplacement.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto group = corv::files::findAccessListGroup (data, size);
    if (! group)
        return 0;
    int groups = 0;
    for (std::size_t at = 4; at + 8 <= size; at += 8)
        groups += (data[at] | (data[at + 1] << 8)) == 0x04 ? 1 : 0;
    const bool wellFormed = size >= 4 && (size - 4) % 8 == 0 && data[0] == 2 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    const bool inside = group->offset >= 6 && group->offset + 2 <= size && (group->offset - 6) % 8 == 0;
    if (! wellFormed || groups != 1 || ! inside || data[group->offset - 2] != 0x04 || data[group->offset - 1] != 0
        || group->permissions != (data[group->offset] & 07))
    {
        std::fprintf (stderr, "fuzz check failed: an access list read wrong (%zu bytes)\n", size);
        std::abort();
    }
    return 0;
}
