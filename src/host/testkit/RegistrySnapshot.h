#pragma once
// A copy of every host registry a plug-in may change: the operation registries, the polar
// point factories, the point-set factory's keys and the pictures' custom-data generators. Two snapshots compare entry by entry, so
// a test can check that unloading put everything back.
#include "host/base/TzClass.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace host::testkit {

class RegistrySnapshot {
public:
    using Entries = std::vector<std::pair<const Kr_1_1::TzClass*, const void*>>;

    // Takes the snapshot now.
    RegistrySnapshot();

    const std::map<std::string, Entries>& lists() const noexcept { return lists_; }
    // One line per registry that differs.
    std::vector<std::string> differences(const RegistrySnapshot& other) const;
    ::testing::AssertionResult sameAs(const RegistrySnapshot& other) const;

private:
    std::map<std::string, Entries> lists_;
};

} // namespace host::testkit
