/*
 * Takes the image size, start column and first-half end index from a scan; a null scan, a negative
 * start column or a missing calibration ends the setup before the size is stored.
 */
#include "apd/ColRowConverter.h"

#include "host/model/AllocMain.h"
#include "scan/Scan2DataBase.h"

namespace Tz {

ColRowConverter::ColRowConverter(Kr_1_1::SmartPtr<const Scan2DataBase> scan, int startCol)
{
    if (!scan || startCol < 0)
        return;
    Kr_1_1::SmartPtr<Scan2DataCalib> calib;
    {
        AllocMain hold(true);
        calib = scan->getCalib();
        if (calib)
            indexEndFirstHalf_ = calib->getIndexEndFirstHalf();
    }
    if (!calib)
        return;
    const Kr_1_1::SVec2d<int> size = scan->sizeColRows();
    numCols_ = size.x;
    numRows_ = size.y;
    startCol_ = startCol;
}

} // namespace Tz
