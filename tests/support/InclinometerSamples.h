#pragma once
// Inclinometer samples of known tilt: one turn of the scanner head with `samplesPerTurn` IND
// samples, each summing `periodsPerSample` output periods of a two-axis accelerometer tilted
// by `tilt` towards `direction` (radians).
//
// Duty cycle of X at head angle alpha (and Y with its own scale, offset, phase, constant):
//   accXHighTime / accPeriod = 0.5 + offsetX + constX + scaleX t cos(alpha - phaseX + direction)
// with t = sin(tilt) g / 9.80665 and g the local gravity at (latitude, height), so that the
// scan-measurement evaluation gives back tilt, direction and the constants. accPeriod comes
// from the sampling frequency and the sensor's output frequency at `temperature`.
//
//   kelvo::test::InclinometerSamples s({});
//   s.records()  s.messages()  s.frames()  s.record()  s.csv()
#include "bus/Inclinometer.h"
#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteProtocol.h"

#include "host/scanner/ScannerParam.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::test {

struct InclinometerTruth {
    double tilt = 2.0 * std::numbers::pi / 180.0;
    double direction = 40.0 * std::numbers::pi / 180.0;
    double scaleX = 1.1, scaleY = 0.9;
    double offsetX = 0.01, offsetY = -0.02;
    double constX = 0.003, constY = -0.002;
    double phaseX = 0.05, phaseY = 0.1;
    double fs = 1e6;
    double temperature = 25.0;
    int32_t n = 524288;
    uint32_t samplesPerTurn = 72;
    uint32_t periodsPerSample = 100;
    double latitude = 47.0, height = 500.0;
    // Gaussian noise on each duty cycle.
    double noise = 0.0;
    uint64_t seed = 1;
    // The 24-byte IND form (else 20 bytes: one period per sample).
    bool longForm = true;
    // Every sample after the first taken while the head moved from the previous stop.
    bool moving = false;
};

struct PlacedSample {
    double alpha = 0.0;
    double rx = 0.0;  // duty cycle - 0.5 - offset, as the evaluators see it
    double ry = 0.0;
    double weight = 0.0;
};

class InclinometerSamples {
public:
    explicit InclinometerSamples(InclinometerTruth truth) : truth_(truth) { build(); }

    const InclinometerTruth& truth() const noexcept { return truth_; }
    const std::vector<Tz::InclinationData>& records() const noexcept { return records_; }
    const std::vector<PlacedSample>& placed() const noexcept { return placed_; }
    double lastAlpha() const { return placed_.empty() ? 0.0 : placed_.back().alpha; }

    static Tz::VarnelBusLiteMessage message(const char* type, const std::vector<uint8_t>& payload)
    {
        Tz::VarnelBusLiteMessage m(type, static_cast<uint16_t>(payload.size()));
        for (size_t i = 0; i < payload.size(); ++i)
            m.getData()[i] = payload[i];
        return m;
    }
    static void put32(std::vector<uint8_t>& p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p.push_back(uint8_t(v >> (8 * i)));
    }
    static std::vector<uint8_t> indPayload(const Tz::InclinationData& d, bool longForm)
    {
        std::vector<uint8_t> p;
        put32(p, d.accPeriod);
        put32(p, d.accXHighTime);
        put32(p, d.accYHighTime);
        put32(p, longForm ? d.accPeriodCount : uint32_t(d.auxWord));
        put32(p, uint32_t(d.encStopPos));
        if (longForm)
            put32(p, uint32_t(d.inMotion));
        return p;
    }
    static Tz::VarnelBusLiteMessage ind(const Tz::InclinationData& d, bool longForm = true)
    {
        return message("IND", indPayload(d, longForm));
    }
    static Tz::VarnelBusLiteMessage inc(uint8_t code)
    {
        return message("INC", {0, 0, 0, code, 0, 0, 0, 0});
    }
    static Tz::VarnelBusLiteMessage ssp(uint8_t state) { return message("SSP", {state}); }

    // An SSP 3 (when given), an INC 1 before the turn (when given) and the IND samples.
    std::vector<Tz::VarnelBusLiteMessage> messages(bool withState = true, bool withSeparator = false) const
    {
        std::vector<Tz::VarnelBusLiteMessage> out;
        if (withState)
            out.push_back(ssp(3));
        if (withSeparator)
            out.push_back(inc(1));
        for (const auto& d : records_)
            out.push_back(ind(d, truth_.longForm));
        return out;
    }
    static std::vector<uint8_t> framesOf(const std::vector<Tz::VarnelBusLiteMessage>& messages)
    {
        struct Collect : RawMessageProcessor {
            bool process(uint64_t length, const uint8_t* bytes) override
            {
                all.insert(all.end(), bytes, bytes + length);
                return true;
            }
            std::vector<uint8_t> all;
        } collect;
        Tz::VarnelBusLiteMarshaller writer(collect);
        for (const auto& m : messages)
            writer.marshall(m);
        return collect.all;
    }
    std::vector<uint8_t> frames(bool withState = true) const { return framesOf(messages(withState)); }

    // A full record with the inclinometer calibration of the truth (calibrated, unit weights),
    // the encoder resolution and the sampling frequency; constants: the fitted terms stay.
    Kr_1_1::SmartPtr<Tz::ScannerParam> record() const
    {
        Kr_1_1::SmartPtr<Tz::ScannerParam> r(new Tz::ScannerParam());
        r->init(Kr_1_1::CREATE_DEFAULT, nullptr);
        auto* f = r->getContainer(Tz::ScannerParam::INCLINOMETER_FIELD);
        f->set<double>(15, truth_.offsetX);
        f->set<double>(17, truth_.offsetY);
        f->set<double>(25, 1.0);
        f->set<double>(26, truth_.scaleX);
        f->set<double>(27, truth_.scaleY);
        f->set<double>(28, truth_.phaseX);
        f->set<double>(29, truth_.phaseY);
        f->set<double>(34, 1.0);
        f->set<double>(35, 1.0);
        f->set<int32_t>(36, 1);
        f->set<int32_t>(39, 0);
        f->set<double>(53, truth_.latitude);
        f->set<double>(54, truth_.height);
        r->getContainer(Tz::ScannerParam::BASIS_FIELD)->set<int32_t>(16, truth_.n);
        r->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<double>(101, truth_.fs);
        return r;
    }

    // One line per sample: alpha, rx, ry, weight (17 significant digits).
    std::string csv() const
    {
        std::ostringstream os;
        os.precision(17);
        os << "alpha,rx,ry,weight\n";
        for (const auto& p : placed_)
            os << p.alpha << ',' << p.rx << ',' << p.ry << ',' << p.weight << '\n';
        return os.str();
    }

    // The amplitude t = sin(tilt) g / g0.
    double amplitude() const
    {
        return std::sin(truth_.tilt) * Tz::InclinationDataEvaluatorBase::localG(truth_.latitude, truth_.height) /
               9.80665;
    }

private:
    void build()
    {
        const auto& t = truth_;
        std::mt19937_64 rng(t.seed);
        std::normal_distribution<double> gauss(0.0, t.noise > 0.0 ? t.noise : 1.0);
        const double amp = amplitude();
        const double fOut = (75.0 - t.temperature) / 0.075;
        const uint32_t periods = t.longForm ? t.periodsPerSample : 1;
        const uint32_t accPeriod = static_cast<uint32_t>(std::llround(periods * t.fs / fOut));
        int32_t previous = 0;
        for (uint32_t k = 0; k < t.samplesPerTurn; ++k) {
            const int32_t stop = static_cast<int32_t>(std::llround(double(k) * t.n / t.samplesPerTurn));
            const bool moving = t.moving && k > 0;
            const double position = moving ? 0.5 * (previous + stop) : stop;
            const double alpha = 2.0 * std::numbers::pi * position / t.n;
            double dx = 0.5 + t.offsetX + t.constX + t.scaleX * amp * std::cos(alpha - t.phaseX + t.direction);
            double dy = 0.5 + t.offsetY + t.constY + t.scaleY * amp * std::cos(alpha - t.phaseY + t.direction);
            if (t.noise > 0.0) {
                dx += gauss(rng);
                dy += gauss(rng);
            }
            Tz::InclinationData d;
            d.accPeriod = accPeriod;
            d.accXHighTime = static_cast<uint32_t>(std::llround(dx * accPeriod));
            d.accYHighTime = static_cast<uint32_t>(std::llround(dy * accPeriod));
            d.accPeriodCount = periods;
            d.encStopPos = stop;
            d.auxWord = t.longForm ? stop : 0;
            d.inMotion = moving ? 1 : 0;
            records_.push_back(d);
            PlacedSample p;
            p.alpha = alpha;
            p.rx = double(d.accXHighTime) / accPeriod - 0.5 - t.offsetX;
            p.ry = double(d.accYHighTime) / accPeriod - 0.5 - t.offsetY;
            p.weight = std::sqrt(accPeriod / t.fs);
            placed_.push_back(p);
            previous = stop;
        }
    }

    InclinometerTruth truth_;
    std::vector<Tz::InclinationData> records_;
    std::vector<PlacedSample> placed_;
};

} // namespace kelvo::test
