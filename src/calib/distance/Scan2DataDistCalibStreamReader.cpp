#include "calib/distance/Scan2DataDistCalibStreamReader.h"

#include "host/model/Models.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"

namespace Tz {

KELVO_CLASS_DEFINE(Scan2DataDistCalibStreamReader, Kr_1_1::BaseNode, "Scan2DataDistCalibStreamReader")

int Scan2DataDistCalibStreamReader::writeEmptyData(FileInfo* info)
{
    if (!info)
        return 27;
    info->setElementName(ModelStrings::key(1) + L"\\1\\" + ModelStrings::key(19));
    ZipExtOStream out(*info, 1);
    if (out.isOpen() && out.close())
        return 0;
    Models::appendLogMsgExt(Kr_1_1::String(L"Error opening file ") + info->getPath(), 1, "Scan2DataDistCalibStreamReader",
                            __LINE__, "Tz::Scan2DataDistCalibStreamReader::writeEmptyData");
    return 17;
}

} // namespace Tz
