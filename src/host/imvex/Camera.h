#pragma once
// The stand-in's camera: a pinhole at the scanner origin. Camera coordinates are x forward,
// y left, z up: c = P * Rz(-yaw) * p with P the image's pose (3 x 4 row-major); the pixel is
// u = cx - f * y / x, v = cy - f * z / x with f = (W / 2) / tan(hfov / 2), cx = (W - 1) / 2,
// cy = (H - 1) / 2.
#include "host/imvex/Imvex.h"

#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace host::imvex {

inline constexpr double DEFAULT_HFOV = 100.0 * std::numbers::pi / 180.0;

struct Camera {
    // The pose with the yaw folded in: rows of P * Rz(-yaw).
    std::array<double, 12> m{};
    double f = 1.0, cx = 0.0, cy = 0.0;
    int width = 0, height = 0;

    Camera(const std::array<double, 12>& pose, double yaw, int w, int h, double hfov = DEFAULT_HFOV)
        : width(w), height(h)
    {
        const double c = std::cos(yaw), s = std::sin(yaw);
        // Rz(-yaw) = [[c, s, 0], [-s, c, 0], [0, 0, 1]]
        for (int r = 0; r < 3; ++r) {
            const double a = pose[4 * r], b = pose[4 * r + 1];
            m[4 * r] = a * c - b * s;
            m[4 * r + 1] = a * s + b * c;
            m[4 * r + 2] = pose[4 * r + 2];
            m[4 * r + 3] = pose[4 * r + 3];
        }
        f = (w / 2.0) / std::tan(hfov / 2.0);
        cx = (w - 1) / 2.0;
        cy = (h - 1) / 2.0;
    }

    double3 toCamera(const double3& p) const
    {
        return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
    }

    // The pixel of a camera point in front of the camera; none behind it.
    std::optional<std::array<double, 2>> project(const double3& c) const
    {
        if (!(c.x > 0.0))
            return std::nullopt;
        return std::array<double, 2>{cx - f * c.y / c.x, cy - f * c.z / c.x};
    }

    // Inside the image, so that a bilinear sample has its four pixels.
    bool covers(const std::array<double, 2>& uv) const
    {
        return uv[0] >= 0.0 && uv[1] >= 0.0 && uv[0] <= width - 1 && uv[1] <= height - 1;
    }
};

} // namespace host::imvex
