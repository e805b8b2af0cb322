// The signature operations of a scan until the raw scan signing code provides them: nothing
// verifies (89 without raw paths, else 0) and nothing is signed (256). The signing code's
// definitions take the place of these.
#include "scan/Scan2DataBase.h"

namespace Tz {

[[gnu::weak]] int Scan2DataBase::verifyScanSignature(const Kr_1_1::String&) { return getRawScanDataPaths() ? 0 : 89; }
[[gnu::weak]] int Scan2DataBase::verifyScanSignature() { return verifyScanSignature(fileInfo.stringPath); }
[[gnu::weak]] int Scan2DataBase::createScanSignature(const Kr_1_1::String&) { return 256; }
[[gnu::weak]] int Scan2DataBase::createScanSignature() { return createScanSignature(fileInfo.stringPath); }

} // namespace Tz
