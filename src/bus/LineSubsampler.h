#pragma once
// Line processing that reduces stored scan lines by groups of o lines and o points: every o
// lines that arrive are combined into one output line of ceil(longest ÷ o) points, output
// point k standing for the points [k o, (k + 1) o) of each buffered line. samplePoint picks or
// computes the one point of such a group.
//
// LineSubsampler takes the middle point of the middle line's run (else the first point of the
// first non-empty run); for Tz::ScanLinePt and Kr_1_1::ScanPtColor<int> it takes the first
// valid point in run order. LineMeanSubsampler averages the valid points (instances for
// ScanPtColor<double>, ScanPtColorExt<double>, ScanLinePt and ScanPtColor<int>),
// LineMedianSubsampler takes the median of each field on its own (ScanLinePt and
// ScanPtColor<double>). Valid: a distance not 0 for the integer types, above 0 for the double
// types (and for the median of ScanLinePt).
#include "bus/ScanLineBase.h"
#include "host/base/PointTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace Tz {

template <class P>
class LineProcess {
public:
    virtual ~LineProcess() = default;
    virtual void reset() { ready = false; }

protected:
    bool ready = false;
};

template <class P>
class LineSubsampler : public LineProcess<P> {
public:
    using Line = ScanLineBase<P>;
    using Run = std::pair<const P*, const P*>;

    explicit LineSubsampler(int groupSize) : groupSize_(groupSize > 0 ? groupSize : 1) {}
    ~LineSubsampler() override = default;
    LineSubsampler(const LineSubsampler&) = delete;
    LineSubsampler& operator=(const LineSubsampler&) = delete;

    void reset() override
    {
        lines_.clear();
        output_.setNumPoints(0);
        scratch_ = P{};
        this->ready = false;
    }
    // Buffers a copy of the line; the o-th line combines the group and answers ready.
    virtual bool process(const Line& line, int column)
    {
        if (lines_.empty()) {
            output_.setNumPoints(0);
            this->ready = false;
        }
        lines_.push_back(line);
        outputIndex_ = column / groupSize_;
        if (static_cast<int>(lines_.size()) < groupSize_)
            return false;
        combine();
        return true;
    }
    // Combines what is buffered; resets when nothing is.
    virtual bool flush()
    {
        if (lines_.empty()) {
            reset();
            return false;
        }
        combine();
        return true;
    }
    virtual const Line& getOutputLine() const { return output_; }
    virtual int getOutputIndex() const { return outputIndex_; }
    int getGroupSize() const noexcept { return groupSize_; }
    bool isReady() const noexcept { return this->ready; }
    size_t bufferedLines() const noexcept { return lines_.size(); }

protected:
    // The output line's size and header from the middle buffered line.
    virtual void prepareOutput()
    {
        int32_t longest = 0;
        for (const Line& l : lines_)
            longest = std::max(longest, l.getNumPoints());
        const int32_t n = (longest + groupSize_ - 1) / groupSize_;
        if (output_.getCapacity() < n)
            output_.setCapacity(n);
        const Line& middle = lines_[lines_.size() / 2];
        const int32_t capacity = output_.getCapacity();
        output_.header() = middle.header();
        output_.header().capacity = capacity;
        output_.setNumPoints(n);
        output_.setLineIndex(middle.getLineIndex() / groupSize_);
        output_.setHorEncoderStart(middle.getHorEncoderStart() / groupSize_);
    }
    virtual const P& samplePoint(const std::vector<Run>& runs) const
    {
        if (runs.empty())
            return zero();
        const Run& m = runs[runs.size() / 2];
        if (m.first != m.second)
            return m.first[(m.second - m.first) / 2];
        for (const Run& r : runs)
            if (r.first != r.second)
                return *r.first;
        return zero();
    }
    static const P& zero()
    {
        static const P z{};
        return z;
    }

    mutable P scratch_{};

private:
    void combine()
    {
        prepareOutput();
        const int32_t n = output_.getNumPoints();
        std::vector<Run> runs(lines_.size());
        for (int32_t k = 0; k < n; ++k) {
            const int64_t from = int64_t(k) * groupSize_;
            for (size_t i = 0; i < lines_.size(); ++i) {
                const Line& l = lines_[i];
                const int64_t size = l.getNumPoints();
                const int64_t b = std::min(from, size);
                const int64_t e = std::min(from + groupSize_, size);
                runs[i] = Run(l.points() + b, l.points() + e);
            }
            output_[static_cast<size_t>(k)] = samplePoint(runs);
        }
        lines_.clear();
        this->ready = true;
    }

    std::vector<Line> lines_;
    Line output_;
    int groupSize_;
    int outputIndex_ = 0;
};

namespace subsample {

// Round half away from zero.
inline long roundHalfAway(double v) { return std::lround(v); }

inline unsigned pointReflectance(const Kr_1_1::Color4d<unsigned char>& c)
{
    if (!c.hasColor())
        return c.rawReflectance();
    const unsigned lo = std::min({c.r, c.g, c.b});
    const unsigned hi = std::max({c.r, c.g, c.b});
    return (lo + hi) * 8u;
}

inline unsigned char roundByte(double v) { return static_cast<unsigned char>(std::clamp<long>(std::lround(v), 0, 255)); }

} // namespace subsample

template <class P>
class LineMeanSubsampler : public LineSubsampler<P> {
public:
    using typename LineSubsampler<P>::Run;
    using LineSubsampler<P>::LineSubsampler;

protected:
    const P& samplePoint(const std::vector<Run>& runs) const override;
};

// Colour averaging when the first point of the last non-empty run carries a colour; otherwise
// the mean reflectance in bytes 0-1 with bytes 2 and 3 zero.
template <>
inline const Kr_1_1::ScanPtColor<double>& LineMeanSubsampler<Kr_1_1::ScanPtColor<double>>::samplePoint(
    const std::vector<Run>& runs) const
{
    bool colourMode = false;
    for (const Run& r : runs)
        if (r.first != r.second)
            colourMode = r.first->color.hasColor();
    double value = 0.0;
    uint64_t bytes[4] = {0, 0, 0, 0};
    int64_t refl = 0;
    int64_t count = 0;
    for (const Run& r : runs)
        for (const auto* p = r.first; p != r.second; ++p) {
            if (!(p->value > 0.0))
                continue;
            value += p->value;
            if (colourMode) {
                bytes[0] += p->color.r;
                bytes[1] += p->color.g;
                bytes[2] += p->color.b;
                bytes[3] += p->color.flags;
            } else {
                refl += subsample::pointReflectance(p->color);
            }
            ++count;
        }
    auto& out = scratch_;
    if (count == 0) {
        out.value = 0.0;
        out.color = Kr_1_1::Color4d<unsigned char>();
        return out;
    }
    out.value = value / double(count);
    if (colourMode) {
        out.color = Kr_1_1::Color4d<unsigned char>(
            subsample::roundByte(double(bytes[0]) / count), subsample::roundByte(double(bytes[1]) / count),
            subsample::roundByte(double(bytes[2]) / count), subsample::roundByte(double(bytes[3]) / count));
    } else {
        const long v = std::lround(static_cast<float>(refl) / static_cast<float>(count));
        out.color = Kr_1_1::Color4d<unsigned char>();
        out.color.setRawReflectance(static_cast<uint16_t>(std::clamp<long>(v, 0, 65535)));
    }
    return out;
}

// The value and the four colour bytes averaged, and the grey value.
template <>
inline const Kr_1_1::ScanPtColorExt<double>& LineMeanSubsampler<Kr_1_1::ScanPtColorExt<double>>::samplePoint(
    const std::vector<Run>& runs) const
{
    double value = 0.0;
    uint64_t bytes[4] = {0, 0, 0, 0};
    uint64_t grey = 0;
    int64_t count = 0;
    for (const Run& r : runs)
        for (const auto* p = r.first; p != r.second; ++p) {
            if (!(p->value > 0.0))
                continue;
            value += p->value;
            bytes[0] += p->color.r;
            bytes[1] += p->color.g;
            bytes[2] += p->color.b;
            bytes[3] += p->color.flags;
            grey += p->grey;
            ++count;
        }
    auto& out = scratch_;
    if (count == 0) {
        out.value = 0.0;
        out.color = Kr_1_1::Color4d<unsigned char>();
        out.grey = 0;
        return out;
    }
    out.value = value / double(count);
    out.color = Kr_1_1::Color4d<unsigned char>(
        subsample::roundByte(double(bytes[0]) / count), subsample::roundByte(double(bytes[1]) / count),
        subsample::roundByte(double(bytes[2]) / count), subsample::roundByte(double(bytes[3]) / count));
    const long g = std::lround(static_cast<float>(grey) / static_cast<float>(count));
    out.grey = static_cast<uint16_t>(std::clamp<long>(g, 0, 65535));
    return out;
}

// The first valid point in run order; none: a zero point.
template <>
inline const ScanLinePt& LineSubsampler<ScanLinePt>::samplePoint(const std::vector<Run>& runs) const
{
    for (const Run& r : runs)
        for (const ScanLinePt* p = r.first; p != r.second; ++p)
            if (p->distance != 0)
                return *p;
    return zero();
}

template <>
inline const Kr_1_1::ScanPtColor<int>& LineSubsampler<Kr_1_1::ScanPtColor<int>>::samplePoint(
    const std::vector<Run>& runs) const
{
    for (const Run& r : runs)
        for (const auto* p = r.first; p != r.second; ++p)
            if (p->value != 0)
                return *p;
    return zero();
}

// Distance and reflectance each rounded from their means.
template <>
inline const ScanLinePt& LineMeanSubsampler<ScanLinePt>::samplePoint(const std::vector<Run>& runs) const
{
    int64_t distance = 0;
    uint64_t refl = 0;
    int64_t count = 0;
    for (const Run& r : runs)
        for (const ScanLinePt* p = r.first; p != r.second; ++p) {
            if (p->distance == 0)
                continue;
            distance += p->distance;
            refl += p->reflectance;
            ++count;
        }
    auto& out = scratch_;
    if (count == 0) {
        out = ScanLinePt{};
        return out;
    }
    out.distance = static_cast<int32_t>(subsample::roundHalfAway(double(distance) / double(count)));
    out.reflectance = static_cast<uint16_t>(std::clamp<long>(subsample::roundHalfAway(double(refl) / double(count)), 0, 65535));
    return out;
}

// The value and each colour byte rounded from their means, whatever the colour flag says.
template <>
inline const Kr_1_1::ScanPtColor<int>& LineMeanSubsampler<Kr_1_1::ScanPtColor<int>>::samplePoint(
    const std::vector<Run>& runs) const
{
    int64_t value = 0;
    uint64_t bytes[4] = {0, 0, 0, 0};
    int64_t count = 0;
    for (const Run& r : runs)
        for (const auto* p = r.first; p != r.second; ++p) {
            if (p->value == 0)
                continue;
            value += p->value;
            bytes[0] += p->color.r;
            bytes[1] += p->color.g;
            bytes[2] += p->color.b;
            bytes[3] += p->color.flags;
            ++count;
        }
    auto& out = scratch_;
    if (count == 0) {
        out.value = 0;
        out.color = Kr_1_1::Color4d<unsigned char>();
        return out;
    }
    const double n = double(count);
    out.value = static_cast<int>(subsample::roundHalfAway(double(value) / n));
    out.color = Kr_1_1::Color4d<unsigned char>(subsample::roundByte(double(bytes[0]) / n), subsample::roundByte(double(bytes[1]) / n),
                                               subsample::roundByte(double(bytes[2]) / n), subsample::roundByte(double(bytes[3]) / n));
    return out;
}

// The median of every field on its own: the element at count / 2 of its sorted values (the
// upper middle one for an even count). The work vectors are kept between calls.
template <class P>
class LineMedianSubsampler : public LineSubsampler<P> {
public:
    using typename LineSubsampler<P>::Run;
    using LineSubsampler<P>::LineSubsampler;

protected:
    const P& samplePoint(const std::vector<Run>& runs) const override;

    template <class T>
    static T median(std::vector<T>& v)
    {
        auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        return *mid;
    }

    mutable std::vector<double> values_;
    mutable std::vector<unsigned> fields_[4];
};

template <>
inline const ScanLinePt& LineMedianSubsampler<ScanLinePt>::samplePoint(const std::vector<Run>& runs) const
{
    values_.clear();
    fields_[0].clear();
    for (const Run& r : runs)
        for (const ScanLinePt* p = r.first; p != r.second; ++p)
            if (p->distance > 0) {
                values_.push_back(p->distance);
                fields_[0].push_back(p->reflectance);
            }
    auto& out = scratch_;
    out = ScanLinePt{};
    if (values_.empty())
        return out;
    out.distance = static_cast<int32_t>(median(values_));
    out.reflectance = static_cast<uint16_t>(median(fields_[0]));
    return out;
}

// Colour mode as for the mean: each colour byte's median; otherwise the median reflectance in
// bytes 0-1.
template <>
inline const Kr_1_1::ScanPtColor<double>& LineMedianSubsampler<Kr_1_1::ScanPtColor<double>>::samplePoint(
    const std::vector<Run>& runs) const
{
    bool colourMode = false;
    for (const Run& r : runs)
        if (r.first != r.second)
            colourMode = r.first->color.hasColor();
    values_.clear();
    for (auto& f : fields_)
        f.clear();
    for (const Run& r : runs)
        for (const auto* p = r.first; p != r.second; ++p) {
            if (!(p->value > 0.0))
                continue;
            values_.push_back(p->value);
            if (colourMode) {
                fields_[0].push_back(p->color.r);
                fields_[1].push_back(p->color.g);
                fields_[2].push_back(p->color.b);
                fields_[3].push_back(p->color.flags);
            } else {
                fields_[0].push_back(subsample::pointReflectance(p->color));
            }
        }
    auto& out = scratch_;
    out = Kr_1_1::ScanPtColor<double>{};
    if (values_.empty())
        return out;
    out.value = median(values_);
    if (colourMode) {
        out.color = Kr_1_1::Color4d<unsigned char>(
            static_cast<unsigned char>(median(fields_[0])), static_cast<unsigned char>(median(fields_[1])),
            static_cast<unsigned char>(median(fields_[2])), static_cast<unsigned char>(median(fields_[3])));
    } else {
        out.color.setRawReflectance(static_cast<uint16_t>(std::min(median(fields_[0]), 65535u)));
    }
    return out;
}

} // namespace Tz
