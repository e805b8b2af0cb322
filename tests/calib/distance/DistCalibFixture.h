/*
 * Gives each test its own root, settings, call log and log capture, so that nothing carries over
 * between tests. SetUp swaps in the new root and TearDown puts the previous one back. The
 * recorders of a test share a single call log, which therefore shows the order of calls across
 * compensations.
 */
#pragma once
// A project root that collects the host exceptions, working application settings with the
// "all compensations off" switch, and calibrations built with RecordingCompensations.
#include "../../support/RecordingCompensation.h"

#include "calib/distance/Scan2DataDistCalib.h"

#include "host/model/Models.h"
#include "host/model/RootObject.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace kelvo::test {

// Ascending, as the tests expect apply to run; entry i is 1 shifted left by i, so index 4 is kind
// 16.
inline constexpr std::array<int, 9> ALL_KINDS = {1, 2, 4, 8, 16, 32, 64, 128, 256};

class DistCalibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the swap, so TearDown can restore it even if a test has set the root to
        // null.
        previousRoot_ = Tz::Models::theRoot();
        root_ = Kr_1_1::SmartPtr<Tz::RootObject>(new Tz::RootObject);
        Tz::Models::setTheRoot(root_);
    }
    void TearDown() override { Tz::Models::setTheRoot(previousRoot_); }

    // Exceptions with code 247 that the root collected.
    size_t exceptions247() const
    {
        size_t n = 0;
        for (const Tz::Exception& e : root_->getExceptions())
            n += e.code == 247;
        return n;
    }

    void setCompensationsOff(bool off)
    {
        // Acts on the object that settingsScope_ was built with.
        settings_->getContainer(Tz::AppInterface::SCAN_SETTINGS_FIELD)->set<bool>(2, off);
    }

    // Returned unprepared, so a test can still change factors or compensations first.
    static Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib> newCalib()
    {
        return Kr_1_1::SmartPtr<Tz::Scan2DataDistCalib>(new Tz::Scan2DataDistCalib);
    }

    // Replaces all nine compensations of calib by recording ones.
    std::vector<Kr_1_1::SmartPtr<RecordingCompensation>> installRecorders(Tz::Scan2DataDistCalib& calib)
    {
        std::vector<Kr_1_1::SmartPtr<RecordingCompensation>> out;
        for (int k : ALL_KINDS) {
            Kr_1_1::SmartPtr<RecordingCompensation> c(
                new RecordingCompensation(static_cast<Tz::CompensationBase::Compensations>(k), &calib, calls_));
            calib.setCompensation(c);
            out.push_back(c);
        }
        // Same order as ALL_KINDS, so out[2] is kind 4. Tests use these handles to adjust a
        // recorder after installing it.
        return out;
    }

    // Has to come before settingsScope_, whose initializer uses it; the scope is also destroyed
    // first.
    Kr_1_1::SmartPtr<Tz::AppInterface> settings_ = host::testkit::makeAppSettings();
    host::testkit::AppSettingsScope settingsScope_{settings_};
    std::shared_ptr<CompensationCallLog> calls_ = std::make_shared<CompensationCallLog>();
    host::testkit::LogCapture log_;
    Kr_1_1::SmartPtr<Tz::RootObject> root_;

private:
    Kr_1_1::SmartPtr<Tz::RootObject> previousRoot_;
};

} // namespace kelvo::test
