#include "presets/FactoryPresets.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

const std::vector<FactoryPreset>& getFactoryPresets()
{
    // Function-local static: built on first use from any thread (the language
    // guarantees one initialisation), then shared read-only by every instance.
    // If the allocation throws, nothing is kept and the next call tries again.
    static const std::vector<FactoryPreset> bank {
#include "presets/FactoryBank.inc"
    };
    return bank;
}

void VondrelAudioProcessor::applyFactoryPreset (int index)
{
    const auto& bank = getFactoryPresets();

    if (index < 0 || index >= static_cast<int> (bank.size()))
        return;

    const auto& p = bank[static_cast<size_t> (index)];

    // Order matters to hosts that record automation: lookahead goes between
    // hold and knee. No gesture brackets, and every value is written (and
    // notified) even when unchanged.
    const std::pair<const char*, float> writes[] {
        { ParamIDs::focus, p.focus },
        { ParamIDs::depth, p.depth },
        { ParamIDs::threshold, p.threshold },
        { ParamIDs::ratio, p.ratio },
        { ParamIDs::attack, p.attack },
        { ParamIDs::release, p.release },
        { ParamIDs::mix, p.mix },
        { ParamIDs::scHpf, p.scHpf },
        { ParamIDs::scLpf, p.scLpf },
        { ParamIDs::hold, p.hold },
        { ParamIDs::lookahead, p.lookahead },
        { ParamIDs::knee, p.knee },
        { ParamIDs::stereoLink, p.stereoLink },
        { ParamIDs::makeup, p.makeup },
        { ParamIDs::output, p.output },
        { ParamIDs::character, static_cast<float> (p.character) },
        { ParamIDs::autoGain, p.autoGain ? 1.0f : 0.0f },
        { ParamIDs::listen, p.listen ? 1.0f : 0.0f },
    };

    for (const auto& [id, value] : writes)
        if (auto* param = parameters.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
}
