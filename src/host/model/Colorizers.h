#pragma once
// The colorizer interfaces of the host: a picture's colorizer and a point set's colorizer.
// Their operations come with the colourisation runner; for now they are only deletable.
namespace Tz {

class IColorizer {
public:
    virtual ~IColorizer() = default;
};

class IPointSetColorizer {
public:
    virtual ~IPointSetColorizer() = default;
};

} // namespace Tz
