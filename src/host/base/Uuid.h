#pragma once
// A 16-byte universally unique identifier; nil (all zero) by default.
#include "host/base/String.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace Tz {

class Uuid {
public:
    using Bytes = std::array<uint8_t, 16>;

    constexpr Uuid() noexcept = default;
    constexpr explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // A fresh random (version 4) identifier.
    static Uuid generate();
    static constexpr Uuid nil() noexcept { return Uuid(); }

    // 36 lower-case characters, no braces: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
    Kr_1_1::String str() const;
    std::string text() const;
    // Accepts the 36-character form in either case, optionally inside braces; nothing else.
    static std::optional<Uuid> fromStr(std::string_view text);
    static std::optional<Uuid> fromStr(const Kr_1_1::String& text);

    bool isNil() const noexcept;
    const Bytes& bytes() const noexcept { return bytes_; }
    const uint8_t* data() const noexcept { return bytes_.data(); }

    friend bool operator==(const Uuid&, const Uuid&) noexcept = default;
    // Byte order.
    friend auto operator<=>(const Uuid&, const Uuid&) noexcept = default;

private:
    Bytes bytes_{};
};

// The 36-character form.
std::ostream& operator<<(std::ostream& os, const Uuid& u);

struct UuidHash {
    size_t operator()(const Uuid& u) const noexcept;
};

} // namespace Tz

template <>
struct std::hash<Tz::Uuid> {
    size_t operator()(const Tz::Uuid& u) const noexcept { return Tz::UuidHash{}(u); }
};
