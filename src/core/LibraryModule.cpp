#include "core/LibraryModule.h"

#include "core/EmbeddedResources.h"

Kr_1_1::Module& theModule()
{
    static Kr_1_1::Module module("kelvoscan");
    // The overwrite question of the raw scan writer (one argument, the path).
    static const bool strings = (module.addStringResource(524, Kr_1_1::String(L"Overwrite %ls?")), true);
    (void)strings;
    // The JSON schemas of src/resources/.
    static const bool resources = [] {
        for (const kelvo::EmbeddedResource& r : kelvo::embeddedResources())
            module.addResource(Kr_1_1::String(L"METADATA"), Kr_1_1::String(r.name),
                               std::vector<uint8_t>(r.bytes, r.bytes + r.size));
        return true;
    }();
    (void)resources;
    return module;
}
