/*
 * Colours a scan from the accessory's raw images. createColorization does the heavy work up front:
 * it prepares the input, lets the imaging library compute a whole picture and hands that to one
 * visitor. The later pass over the points just copies pixels into the scan, cell by cell, and
 * finish then attaches the calibration the library returned. A failed preparation yields null,
 * whereas a cancel or an exception yields a FailedColorization with a code.
 */
#include "color/orvix/PointSetColorizer.h"

#include "color/orvix/ColoringInput.h"
#include "color/orvix/SourceSpecification.h"
#include "core/Results.h"
#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/services/EvlogMessage.h"

#include <exception>
#include <utility>

namespace Tz::Orvix {

namespace {

constexpr uint32_t COLOR_MASK_SETTING = 307;
constexpr const char* FUNCTION = "Tz::Orvix::PointSetColorizer::createColorization";

// Read once per visitor, in its constructor, so a change of the setting does not affect a
// colorization already made. Without application settings the mask is 0 and visit colours no cell.
uint32_t maskSetting()
{
    AllocMain hold(true);
    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    return app ? static_cast<uint32_t>(app->getAttrValue<int32_t>(COLOR_MASK_SETTING)) : 0u;
}

// The fields go in one by one; both log helpers below build their messages with it.
std::shared_ptr<const Evlog::Message> record(const Evlog::Message::Map& fields)
{
    auto m = std::make_shared<Evlog::Message>(Evlog::Message::map());
    for (const auto& [name, value] : fields)
        m->set(name, value);
    return m;
}

void logResult(int result, const char* text)
{
    Models::logCustomizedMsgOnline(host::log::ResultCode, FUNCTION, text,
                                   record({{"result", Evlog::Message::integer(result)}}), host::LogKind::Result);
}

// Takes plain text instead of an exception object, so that the catch-all handler can log too.
void logException(const char* what, const char* text)
{
    Models::logCustomizedMsgOnline(host::log::Error, FUNCTION, text,
                                   record({{"exception", Evlog::Message::text(what)}}), host::LogKind::Exception);
}

// Supplies the visitor's base class, which is constructed before the interface is moved into its
// member; the argument is thus still intact here.
Kr_1_1::SmartPtr<PointSet> pointSetOf(const Kr_1_1::SmartPtr<ScanDataInterf>& interf)
{
    return Kr_1_1::SmartPtr<PointSet>(interf ? interf->getPointSet() : nullptr);
}

} // namespace

// ---- the visitor ------------------------------------------------------------------------

ColorizationVisitor::ColorizationVisitor(Kr_1_1::SmartPtr<ScanDataInterf> interf,
                                         Imvex::Coloring::Output::Picture image)
    : ColorizePointsVisitorBase(pointSetOf(interf), true), interf_(std::move(interf)), image_(std::move(image)),
      mask_(maskSetting())
{
}

// The point itself is not used: the current column and row choose the pixel, so picture and scan
// grid must share the same origin and orientation.
int ColorizationVisitor::visit(const FloatPoint&)
{
    const int col = getCurrentCol(), row = getCurrentRow();
    // An image smaller than the grid leaves the cells it does not cover alone.
    if (col >= 0 && row >= 0 && col < image_.width && row < image_.height) {
        // Row by row: with a width of 100, row 2 and column 5 give 205. Widened to size_t before
        // multiplying, so a large picture does not overflow int.
        const size_t i = static_cast<size_t>(row) * static_cast<size_t>(image_.width) + static_cast<size_t>(col);
        // Checked apart from width and height, because the pixel buffer could be shorter than
        // their product.
        if (i < image_.pixels.size()) {
            const Imvex::Imaging::Pixel::RGBA32 px = image_.pixels[i];
            // One common bit is enough: mask 3 lets alpha 2 through (3 & 2 = 2) but not alpha 4 (3
            // & 4 = 0). A cell that fails keeps the colour it had.
            if ((px.a & mask_) != 0 && interf_)
                interf_->setColor(getSelectItem(), Kr_1_1::Color4d<unsigned char>(px.r, px.g, px.b, 1));
        }
    }
    // Asked for uncovered and masked cells too, so that a long run of them does not keep other
    // users of the scan waiting.
    if (isLockYield())
        yieldWriteLock();
    return 0;
}

// ---- the colorizations ------------------------------------------------------------------

Colorization::Colorization(Kr_1_1::SmartPtr<PtSetObject> scan, std::string mountId,
                           std::unique_ptr<ColorizationVisitor> visitor, std::vector<char> calibration, bool flag)
    : scan_(std::move(scan)), mountId_(std::move(mountId)), visitor_(std::move(visitor)),
      calibration_(std::move(calibration)), flag_(flag)
{
    // The list holds a bare pointer, and visitor_ remains the owner. Without a visitor the list
    // stays empty.
    if (visitor_)
        visitors_.push_back(visitor_.get());
}

// Drops the bare pointer while the visitor it points to still exists; the members are destroyed
// after this body.
Colorization::~Colorization() { visitors_.clear(); }

int Colorization::finish()
{
    // Having no calibration to attach counts as success.
    if (calibration_.empty() || !scan_)
        return 0;
    // Taken out before the call, so a second finish returns 0 and attaches nothing, even if the
    // first attempt failed.
    std::vector<char> bytes = std::move(calibration_);
    calibration_.clear();
    return attachCalibration(*scan_, std::move(bytes));
}

// ---- the colorizer ----------------------------------------------------------------------

PointSetColorizer::PointSetColorizer(Kr_1_1::SmartPtr<Scan2DataBase> pointSet, Kr_1_1::SmartPtr<PtSetObject> scanObject)
    : pointSet_(std::move(pointSet)), scanObject_(std::move(scanObject))
{
}

PointSetColorizer::PointSetColorizer(const PointSetColorizer&) = default;
PointSetColorizer::PointSetColorizer(PointSetColorizer&&) noexcept = default;
PointSetColorizer& PointSetColorizer::operator=(const PointSetColorizer&) = default;
PointSetColorizer& PointSetColorizer::operator=(PointSetColorizer&&) noexcept = default;
PointSetColorizer::~PointSetColorizer() = default;

std::unique_ptr<IColorizer::Colorization> PointSetColorizer::createRectColorization(
    int, int, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>&)
{
    // Visitor count, group and adapter have no effect: the result has a single visitor over the
    // whole picture. The flag passed on is not used either.
    return createColorization(baseFlag);
}

int PointSetColorizer::enableColorAdjustment(bool& enabled)
{
    // Overwritten on every call: a true passed in comes back false, with 0 as the result.
    enabled = false;
    return 0;
}

const std::vector<double>& PointSetColorizer::noExposureTimes()
{
    // Built on the first call and kept to the end of the program, so the returned reference stays
    // valid.
    static const std::vector<double> none;
    return none;
}

std::vector<double> PointSetColorizer::getHDRExposureTimes() const { return noExposureTimes(); }

std::unique_ptr<IColorizer::Colorization> PointSetColorizer::createColorization(bool)
{
    // Declared first, so that the images' streams and locks go last, whatever the outcome.
    ImageStreams streams;
    // Also covers initializeInput: a stored calibration with a missing key or an unreadable
    // recording time throws from getCalibration and ends as code 1 below.
    try {
        initializeIMLib();
        Imvex::Coloring::Input input;
        input.calibrationMode = 2;
        input.option = true;
        // Without a scan object the result is 27, and the check below has to end the call on it,
        // as the code after it dereferences scanObject_.
        const int r = scanObject_ ? initializeInput(*scanObject_, input, streams) : 27;
        if (toErrorResult(r) != 0) {
            // The check goes by toErrorResult, but the log gets the raw code.
            logResult(r, "Could not create Orvix::PointSetColorizer::Colorization.");
            return nullptr;
        }
        // May be null: the visitor then walks the cells and sets no colour.
        const Kr_1_1::SmartPtr<ScanDataInterf> interf =
            pointSet_ ? pointSet_->getScanDataInterf() : scanObject_->getScanDataInterf();
        input.option = true;

        const bool hasCalibrations = !input.calibrations.empty();
        // Replaces the mode set by initializeInput. Mode 0 needs calibrations and either a
        // calibration scan or a source kind that uses them for all scans; anything else gets 1. So
        // a scan without calibrations, which arrives here with mode 2, goes on with 1.
        int mode = hasCalibrations && isOrvixCalibrationScan(*scanObject_) ? 0 : 1;
        const SourceSpecification::Pointer spec = SourceSpecification::findSpecification(*scanObject_);
        if (hasCalibrations && mode == 1 && spec && spec->usesCalibrationForAllScans())
            mode = 0;
        input.calibrationMode = mode;
        // Without a source specification the flag is true.
        const bool flag = spec ? spec->hasColorizationFlag() : true;

        // Copied now, because input is moved into the library call below.
        std::string mountId = input.mountId;
        ProgressBar::setTotalNum(0);
        // The exception is the way out of the running computation: thrown from inside the
        // library's progress call, it ends in the CancelObject handler.
        const auto callback = [](const Imvex::Utility::ProgressStatus&) {
            if (ProgressBar::isOperationSkipped())
                throw CancelObject{};
        };
        // Reads the images through pointers into `streams`, which is why that variable has to
        // outlive this call.
        Imvex::Coloring::Output output = Imvex::Coloring::colorizeScan(std::move(input), callback);

        Models::logCustomizedMsgOnline(
            host::log::ResultCode, FUNCTION, "Computed color data from Orvix images.",
            record({{"component", Evlog::Message::text("Orvix")},
                    {"calibrationMode", Evlog::Message::integer(static_cast<int64_t>(output.calibrationMode))}}));

        auto visitor = std::make_unique<ColorizationVisitor>(interf, std::move(output.image));
        // Nothing is attached to the scan yet; the bytes wait in the colorization until finish.
        std::vector<char> calibration(output.calibration.begin(), output.calibration.end());
        return std::make_unique<Orvix::Colorization>(scanObject_, std::move(mountId), std::move(visitor),
                                              std::move(calibration), flag);
    } catch (const CancelObject&) {
        Models::appendLogMsgExt("Canceled Orvix colorization.", host::log::ResultCode, "PointSetColorizer", __LINE__,
                                FUNCTION);
        return std::make_unique<FailedColorization>(23);
    } catch (const Imvex::Coloring::CalibrationFailed& e) {
        logException(e.what(), "Failed to compute Orvix calibration.");
        // Keeps a failed calibration apart from the general code 1, so this handler has to stay
        // ahead of the general ones.
        return std::make_unique<FailedColorization>(278);
    } catch (const std::exception& e) {
        logException(e.what(), "Failed to colorize Orvix scan.");
        return std::make_unique<FailedColorization>(1);
    } catch (...) {
        // Catches what does not derive from std::exception, so that nothing thrown in the try
        // block reaches the host.
        logException("unknown exception", "Failed to colorize Orvix scan.");
        return std::make_unique<FailedColorization>(1);
    }
}

} // namespace Tz::Orvix
