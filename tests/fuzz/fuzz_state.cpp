// Feeds each input to setStateInformation as a host's state block, then changes the mappings.

#include "FuzzFixture.h"

#include <climits>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = *fuzz::fixture().processor;
    p.setStateInformation (data, (int) std::min<std::size_t> (size, INT_MAX));
    fuzz::checkState (p);
    fuzz::changeMappingsAndCheck (p, data, size);
    return 0;
}
