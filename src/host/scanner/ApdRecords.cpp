/*
 * Collects the nodes in a container's fields into a list and links the artifact record to its
 * attribute table.
 */
#include "host/scanner/ApdRecords.h"

#include "host/scanner/ScannerDefinitions.h"

TZ_HOST_CLASS_DEFINE(Tz::ArrayContainer, Tz::AttrContainer, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ApdArtifactParams, Tz::ScannerFieldBase, "KelvoDataStructures")

namespace Tz {

std::vector<Kr_1_1::SmartPtr<Observer>> ArrayContainer::elements() const
{
    std::vector<Kr_1_1::SmartPtr<Observer>> out;
    // Indices without a node are skipped, so nodes at 0 and 2 land at positions 0 and 1.
    for (uint32_t i : getFieldIndices())
        if (Observer* f = getFieldNode(i))
            out.emplace_back(f);
    return out;
}

const AttrDefinition* ApdArtifactParams::definitions() const { return host::scanner::defs::apdArtifactParams(); }

} // namespace Tz
