// The frame's pre-processing operation runs the accessory's pre-processing job.
#include "color/orvix/OrvixFileStore.h"
#include "color/orvix/SourceSpecification.h"
#include "plugin/ScanOperations.h"
#include "support/OrvixScene.h"
#include "synthetic/OrvixImages.h"

#include "host/imvex/Imvex.h"
#include "host/model/DataStore.h"
#include "host/model/Models.h"
#include "host/model/OperationRegistries.h"
#include "host/model/PointSetFactory.h"
#include "host/model/RootObject.h"
#include "host/testkit/ServiceScope.h"

#include <gtest/gtest.h>

// The scans and the calibration hang side by side under one root, and the operation is started on
// that root as the host would do for a whole tree.
TEST(OrvixPreProcessingOperation, TheFramesPreProcessingAttachesTheStoredCalibration)
{
    using namespace Tz;
    // The factory has to be set before registration, because registerOperations returns false
    // without one.
    Models::setPointSetFactory(Kr_1_1::SmartPtr<PointSetFactory>(new PointSetFactory));
    ASSERT_TRUE(registerOperations());
    host::testkit::ServiceScope<IDataStoreService> store(std::make_shared<InMemoryDataStore>());
    Kr_1_1::SmartPtr<RootObject> root(new RootObject());
    Models::setTheRoot(root);
    {
        // Both scenes live in this inner block, so they are gone before the root is released and
        // the operations are unregistered.
        kelvo::test::OrvixScene scan;
        scan.scan().setName(Kr_1_1::String("Scan"));
        scan.addComplete(2);
        kelvo::test::OrvixSceneOptions options;
        options.calibrationAttr = 1;
        kelvo::test::OrvixScene calibration(options);
        calibration.scan().setName(Kr_1_1::String("Calibration"));
        calibration.scan().setScanId(Uuid::generate());
        calibration.addComplete(2);
        // The text names the version of the engine in use, and the same string is compared
        // unchanged at the end.
        const std::string text = "{\"version\": \"" + Imvex::ComputeEngine::Version::longString + "\"}";
        ASSERT_TRUE(OrvixFileStore::addCalibration(calibration.scan(), std::vector<char>(text.begin(), text.end())));
        root->addChild(Kr_1_1::SmartPtr<Object>(&scan.scan()), Object::ADD_CHILD);
        root->addChild(Kr_1_1::SmartPtr<Object>(&calibration.scan()), Object::ADD_CHILD);

        // The lookup uses the class Object, since the operation receives the root and not a scan.
        const auto* pre = PointSetOps::PreProcess::execPreprocess.find(Object::Class());
        ASSERT_NE(pre, nullptr);
        EXPECT_EQ(pre->second(root.get()), 0);
        std::vector<std::string> attached;
        Orvix::getCalibrationsFromTree(calibration.scan(), attached);
        EXPECT_EQ(attached, std::vector<std::string>{text});

        // The tree was handed pointers to scans that belong to the scenes, so they leave it before
        // the scenes are destroyed.
        root->removeChild(&scan.scan());
        root->removeChild(&calibration.scan());
    }
    Models::setTheRoot(nullptr);
    EXPECT_TRUE(unregisterOperations());
    Models::setPointSetFactory(nullptr);
}
