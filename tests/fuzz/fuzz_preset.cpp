// Writes each input to a preset file and loads it as the preset menu does, then changes
// the mappings. The mappings in force must survive every load: a file's own mappings never
// take effect.

#include "FuzzFixture.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = fuzz::fixture();
    auto& p = *f.processor;

    static const bool mapped = [&p]
    {
        p.midiLearn.mappings = { { 7, 1, "mix" } };
        p.midiLearn.saveToState();
        return true;
    }();
    (void) mapped;

    const auto file = f.home.getChildFile ("input.corv");
    if (! file.replaceWithData (data, size))
        fuzz::fail ("cannot write the input file");

    const auto inForce = p.midiLearn.mappings;
    p.presetManager.loadUserPreset (file);
    fuzz::checkState (p);

    if (! fuzz::sameMappings (p.midiLearn.mappings, inForce))
        fuzz::fail ("the mappings in force changed");

    fuzz::changeMappingsAndCheck (p, data, size);
    return 0;
}
