#pragma once
// Version numbers: a lead text, five numbers and a label. Only the numbers order versions.
#include "host/base/String.h"

#include <array>
#include <compare>

namespace Tz {

class VersionNum {
public:
    VersionNum() = default;
    VersionNum(int a, int b, int c, int d, int e, const Kr_1_1::String& label = {});
    VersionNum(const Kr_1_1::String& lead, int a, int b, int c, int d, int e, const Kr_1_1::String& label = {});

    // Reads 3 to 5 dot-separated non-negative integers ("2.5.0", "3.1.0.0.0"); missing ones
    // become 0. Anything else (blanks, signs, empty parts, overflow) fails and leaves the
    // version unchanged.
    bool setVersionNumbersFrom(const Kr_1_1::String& text);

    // "a.b.c.d.e"
    Kr_1_1::String getShortReleaseNumbers() const;
    // "a.b.c"
    Kr_1_1::String getUIReleaseNumbers() const;
    int getFormatNumber() const noexcept { return numbers_[0]; }
    // Number i (0..4); 0 outside.
    int getNumber(int i) const noexcept { return i >= 0 && i < 5 ? numbers_[i] : 0; }
    const std::array<int, 5>& numbers() const noexcept { return numbers_; }

    const Kr_1_1::String& getLead() const noexcept { return lead_; }
    const Kr_1_1::String& getLabel() const noexcept { return label_; }
    void setLead(const Kr_1_1::String& lead) { lead_ = lead; }
    void setLabel(const Kr_1_1::String& label) { label_ = label; }

    friend bool operator==(const VersionNum& a, const VersionNum& b) noexcept { return a.numbers_ == b.numbers_; }
    friend auto operator<=>(const VersionNum& a, const VersionNum& b) noexcept { return a.numbers_ <=> b.numbers_; }

private:
    Kr_1_1::String lead_;
    std::array<int, 5> numbers_{};
    Kr_1_1::String label_;
};

class Version {
public:
    // The host application's own version, 1.0.0.
    static const VersionNum& getAppVersion();
};

} // namespace Tz
