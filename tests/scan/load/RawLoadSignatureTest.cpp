// Signed raw scans on a record that says local storage: a good signature loads, one flipped
// byte of the first data stream refuses the load (also when the stream announces no
// revision), and an unsigned scan loads without verification.
#include "color/ColorPictureListener.h"
#include "host/model/PtSetObject.h"
#include "host/services/SignerSettings.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/ServiceScope.h"
#include "core/RawScanPaths.h"
#include "scan/Scan2DataBase.h"
#include "support/RawScanFixture.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace Tz {
namespace {

// Finds the first data stream of format 1 in the folder. Backslashes become slashes, since on
// systems such as Linux a backslash is part of a file name and the path would not resolve.
std::filesystem::path firstStream(const Kr_1_1::String& folder)
{
    std::string element = RawScanPaths::fromFormatNumber(1)->getDataStreamPath(0).string();
    std::replace(element.begin(), element.end(), '\\', '/');
    return std::filesystem::path(folder.toUtf8()) / element;
}

TEST(RawLoadSignature, VerifiedOnLocalStorage)
{
    KELVO_REQUIRE_TEST_KEYS();
    // The signer settings serve both the signing and the check during the load, so their scope
    // covers the whole loop.
    host::testkit::ServiceScope<SignerSettings> keys(kelvo::test::makeSignerSettings());
    host::testkit::AppSettingsScope settings;
    // The code expected from loadData is 0 for a load that goes through and 258 for one that is
    // refused.
    struct Case {
        bool revisionMessage;
        bool sign;
        bool flip;
        int result;
    };
    const Case cases[] = {
        {true, true, false, 0},
        {true, true, true, 258},
        {false, true, true, 258},  // the layout holds the signature though the stream is silent
        {false, false, false, 0},  // unsigned: no verification
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.revisionMessage << c.sign << c.flip);
        kelvo::test::TempFolder folder;
        kelvo::test::RawScanFixtureOptions o;
        o.lines = 20;
        o.pointsPerHalfLine = 10;
        o.revisionMessage = c.revisionMessage;
        const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(folder.str(), o);
        auto scan = kelvo::test::makeFixtureScan(f);
        scan->scannerParam->setLocalStorage(true);
        // Signing needs the finished folder and has to come before the flip, so that the signature
        // covers the original bytes and the changed one no longer fits.
        if (c.sign) {
            ASSERT_EQ(scan->createScanSignature(), 0);
        }
        // Half the file size keeps the position inside a short stream: 12000 bytes give position
        // 5000, 6000 bytes give 3000.
        if (c.flip)
            kelvo::test::flipByte(firstStream(f.folder), std::min<uint64_t>(5000, std::filesystem::file_size(firstStream(f.folder)) / 2));
        Kr_1_1::SmartPtr<PtSetObject> container(new PtSetObject());
        container->setPointSet(Kr_1_1::SmartPtr<PointSet>(scan.get()));
        // One good picture for every load, so an empty pictures folder after a refusal shows that
        // the refusal kept it out.
        ColorPictureListener::setCreatedHook([](ColorPictureListener& l) {
            ColorPictureListener::PictureData p;
            p.exposureTime = 1.0;
            p.gain = 1.0;
            p.name = Kr_1_1::String(L"P0");
            l.addPicture(p);
        });
        // Taken before the load, because a load can trim the column count and a refused one must
        // leave it alone.
        const int cols = scan->numCols;
        // EXPECT rather than ASSERT, so the hook is still cleared when the code differs.
        EXPECT_EQ(scan->loadData(0), c.result);
        ColorPictureListener::setCreatedHook({});
        EXPECT_EQ(scan->hasValidData(), c.result == 0);
        const Kr_1_1::SmartPtr<Object> pictures = container->findPicturesFolder(false);
        // The folder may be null after a refusal, which counts as no pictures.
        EXPECT_EQ(pictures && pictures->getNumChildren() > 0, c.result == 0);
        if (c.result != 0) {
            EXPECT_EQ(scan->numCols, cols);  // no trimming
        }
        container->setPointSet(nullptr);
    }
}

} // namespace
} // namespace Tz
