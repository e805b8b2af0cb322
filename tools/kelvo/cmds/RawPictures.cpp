// raw-pictures: a raw scan folder loaded as raw-load loads it, then every camera picture the
// load made, with its scanner-camera attributes and its decoded size, and where asked its
// place among the others in the scan.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "color/ColorizePoinstVisitorSharedHelper.h"
#include "color/KelvoPicture.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/BitmapPS.h"
#include "host/model/Picture.h"
#include "host/model/ScanDataInterf.h"
#include "scan/Scan2DataBase.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::cli {
namespace {

// A picture name as a file name: path separators and the like become '_'.
std::string fileNameOf(const std::string& name)
{
    // Makes "a/b:c" into "a_b_c", and an empty name into "picture".
    std::string s = name.empty() ? std::string("picture") : name;
    for (char& c : s)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32)
            c = '_';
    // These two names mean folders, so they get a leading underscore.
    if (s == "." || s == "..")
        s = "_" + s;
    return s;
}

Json::Value triple(double a, double b, double c)
{
    Json::Value v(Json::arrayValue);
    v.append(a);
    v.append(b);
    v.append(c);
    return v;
}

// Where a prepared picture looks and which of its pixels count; false when it cannot be
// prepared.
bool describePrepared(Tz::KelvoPicture& data, Json::Value& e)
{
    // The outcome is recorded before the early return, so an entry with a failed preparation has
    // "prepared" set to false and none of the values below. The cached values are read only after
    // a successful preparation.
    const bool prepared = data.prepareForColorize(nullptr, nullptr);
    e["prepared"] = prepared;
    if (!prepared)
        return false;
    const Tz::KelvoPicture::CachedV6Values& c = data.getCachedV6Values();
    e["calibVersion"] = c.cmosCalibVersion;
    e["horizontalAngle"] = c.horizontalAngle;
    e["mirrorAngle"] = c.mirrorAngle;
    e["verticalAngle"] = c.verticalAngle;
    e["viewDirection"] = triple(c.viewDirection.x, c.viewDirection.y, c.viewDirection.z);
    e["viewConeCosine"] = c.viewConeCosine;
    Json::Value region(Json::objectValue);
    Json::Value points(Json::arrayValue);
    for (const auto& p : c.shadowFreeRegion) {
        Json::Value q(Json::arrayValue);
        // The region is held with its coordinates shifted by 32767, and the shift is taken off for
        // the report: a stored x of 33767 comes out as 1000, a stored 32667 as -100. The area does
        // not depend on the shift and is reported as it is.
        q.append(p.x - 32767);
        q.append(p.y - 32767);
        points.append(q);
    }
    region["points"] = points;
    const Kr_1_1::SVec2d<double> centre = c.shadowFreeRegion.getCenterPoint();
    Json::Value centroid(Json::arrayValue);
    // An empty region has no centre. Without this case the subtraction could report a misleading
    // offset, so 0 is written instead.
    centroid.append(c.shadowFreeRegion.empty() ? 0.0 : centre.x - 32767.0);
    centroid.append(c.shadowFreeRegion.empty() ? 0.0 : centre.y - 32767.0);
    region["centroid"] = centroid;
    region["area"] = c.shadowFreeRegion.area();
    e["region"] = region;
    // Asking a weight attaches the picture's table.
    e["centreWeight"] = data.computeWeight(c.width / 2, c.height / 2);
    // Has to follow the weight query above, which brings the table in. A picture without a table
    // gets a JSON null.
    e["weightTableKey"] = c.weightTable ? Json::Value(c.weightTable->mirrorEncoderIndex) : Json::Value();
    return true;
}

// The corrected bitmap of the picture: its mean against the decode's, and the PNG with --out.
bool describeCorrected(Tz::KelvoPicture& data, const cv::Mat& decoded, const std::optional<std::string>& file,
                       Json::Value& e)
{
    const auto [code, bitmap] = data.loadData(Kr_1_1::SVec2d<int>(1, 0), true);
    e["loadCode"] = code;
    // OpenCV keeps colour channels as blue, green, red, hence the reversed indices that report red
    // first. An empty decode gives zeros instead of being passed to the mean.
    const cv::Scalar d = decoded.empty() ? cv::Scalar() : cv::mean(decoded);
    e["meanDecoded"] = triple(d[2], d[1], d[0]);
    // Set to null first, so that these keys exist even when the function leaves early without a
    // bitmap.
    e["meanCorrected"] = Json::Value();
    e["correctedFile"] = Json::Value();
    if (code != 0 || !bitmap || bitmap->isEmpty())
        return false;
    const Kr_1_1::SVec2d<int> size = bitmap->getSize();
    cv::Mat image(size.y, size.x, CV_8UC3);
    for (int y = 0; y < size.y; ++y) {
        uint8_t* row = image.ptr<uint8_t>(y);
        for (int x = 0; x < size.x; ++x) {
            // The third byte of the pixel value goes into channel 0 and the lowest into channel 2.
            // For 0x102030 the row gets 0x10, 0x20, 0x30, which OpenCV takes as blue, green and
            // red. The mean below and the PNG both depend on this order.
            const uint32_t p = bitmap->getPixel(x, y);
            row[3 * x] = static_cast<uint8_t>(p >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(p);
        }
    }
    const cv::Scalar m = cv::mean(image);
    e["meanCorrected"] = triple(m[2], m[1], m[0]);
    e["correctedWidth"] = size.x;
    e["correctedHeight"] = size.y;
    if (file) {
        // A file that cannot be written ends the whole command with an exception, unlike a missing
        // bitmap, which only marks this one picture as failed.
        if (!cv::imwrite(*file, image))
            throw std::runtime_error("cannot write " + *file);
        e["correctedFile"] = *file;
    }
    return true;
}

// The pictures placed in the scan as a colouring places them: mid points, the topmost
// picture, neighbours and seams. A picture that cannot be prepared has no place (false).
std::vector<bool> describePlacement(const std::vector<Kr_1_1::SmartPtr<Tz::Picture>>& pictures,
                                    const Tz::PointSet& pointSet, Json::Value& list, Json::Value& grid)
{
    using State = Tz::ColorizePoinstVisitorSharedHelper;
    std::vector<bool> placed(pictures.size(), false);
    const Kr_1_1::SmartPtr<State> state(new State);
    // Maps a list position to the position in the colouring state, which can differ as soon as a
    // picture is refused. When the second of three pictures is refused, this becomes {0, -1, 1}
    // and the reverse map below {0, 2}. A picture just taken stands last in the state, so its
    // index is the count less one.
    std::vector<int> index(pictures.size(), -1);
    for (size_t i = 0; i < pictures.size(); ++i)
        if (state->addPicture(pictures[i]) == 0)
            index[i] = static_cast<int>(state->getPictureCount()) - 1;
    // State index -> list index (a picture the state does not take has none).
    std::vector<int> listIndex(state->getPictureCount(), -1);
    for (size_t i = 0; i < pictures.size(); ++i)
        if (index[i] >= 0)
            listIndex[static_cast<size_t>(index[i])] = static_cast<int>(i);
    // Translates a state index for the report. An index outside the state, such as -1 for no
    // neighbour, gives -1. With the maps {0, -1, 1} and {0, 2}, state index 1 is reported as list
    // position 2.
    const auto inList = [&](int k) {
        return k >= 0 && static_cast<size_t>(k) < listIndex.size() ? listIndex[static_cast<size_t>(k)] : -1;
    };
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf = pointSet.getScanDataInterf();
    // Runs after all pictures were added and before seams, neighbours and positions are read,
    // because those are results of this step. The scan data interface is held in a smart pointer,
    // as it is still needed for the grid below.
    state->prepareColorization(interf.get());
    grid["columns"] = static_cast<Json::Int64>(interf->sizeCols());
    grid["rows"] = static_cast<Json::Int64>(interf->sizeRows());
    grid["columnsPerTurn"] = Tz::KelvoPicture::columnsPerTurn(interf.get());

    // Every seam a picture lies on, by state index.
    std::vector<Json::Value> seams(state->getPictureCount(), Json::Value(Json::arrayValue));
    // Puts every edge of the map on the entries of both pictures it joins, so a seam between two
    // pictures appears twice in the report. The names first and second are list positions, while
    // the seams themselves are collected by state index. A side with no valid index is skipped,
    // and the other picture still gets the seam.
    const auto addSeams = [&](const State::EdgeMap& edges, const char* kind) {
        for (const auto& [key, edge] : edges) {
            Json::Value e(Json::objectValue);
            e["kind"] = kind;
            e["first"] = inList(edge.firstIndex);
            e["second"] = inList(edge.secondIndex);
            for (const int i : {edge.firstIndex, edge.secondIndex})
                if (i >= 0 && static_cast<size_t>(i) < seams.size())
                    seams[static_cast<size_t>(i)].append(e);
        }
    };
    addSeams(state->getVerticalSeams(), "vertical");
    addSeams(state->getHorizontalSeams(), "horizontal");

    for (size_t i = 0; i < pictures.size(); ++i) {
        Json::Value& e = list[static_cast<Json::ArrayIndex>(i)];
        const int k = index[i];
        const State::PictureEntry* entry =
            k >= 0 ? &state->getPictureEntries()[static_cast<size_t>(k)] : nullptr;
        // A picture has no place when the state refused it, when its entry holds no picture data,
        // or when its preparation did not succeed. Its entry then carries only "placed" as false,
        // without positions or neighbours.
        if (!entry || !entry->kelvo || !entry->kelvo->getCachedV6Values().prepared) {
            e["placed"] = false;
            continue;
        }
        const Tz::KelvoPicture& data = *entry->kelvo;
        e["placed"] = true;
        Json::Value mid(Json::arrayValue);
        mid.append(data.getPictureMidPtInScan().x);
        mid.append(data.getPictureMidPtInScan().y);
        e["midPoint"] = mid;
        e["topmost"] = data.isTopmostPicture();
        e["verticalStart"] = data.getVerticalStart();
        e["verticalEnd"] = data.getVerticalEnd();
        e["horizontalStart"] = data.getHorizontalStart();
        e["horizontalEnd"] = data.getHorizontalEnd();
        // Neighbours are asked for by state index and reported by list position, with -1 where
        // there is none.
        e["right"] = inList(state->getRightNeighbour(static_cast<size_t>(k)));
        e["upper"] = inList(state->getUpperNeighbour(static_cast<size_t>(k)));
        e["seams"] = seams[static_cast<size_t>(k)];
        placed[i] = true;
    }
    return placed;
}

} // namespace

int rawPicturesCommand(Context& ctx)
{
    namespace fs = std::filesystem;
    const auto threads = ctx.args.integer("threads", 1, 1024);
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const std::optional<std::string> outDir = ctx.args.value("out");
    const bool prepared = ctx.args.flag("prepared");
    const bool corrected = ctx.args.flag("corrected");
    const bool placement = ctx.args.flag("placement");
    const std::string folder = ctx.args.required("FOLDER");
    ctx.args.done();
    std::error_code ec;
    // Checked before the load, so that a wrong folder is reported at once and not after the long
    // part of the work. With the error code overload a path that cannot be examined counts as no
    // folder instead of throwing.
    if (outDir && !fs::is_directory(*outDir, ec))
        throw InputError("no folder " + *outDir + " for --out");

    RawLoadOptions options;
    options.threads = threads;
    options.settingsPath = settingsPath;
    // Runs the load and owns its results. It must stay alive to the end, since the pictures and
    // the placement further down use its container and scan.
    const RawScanLoad load(ctx, folder, options);
    Json::Value& r = ctx.out.result();
    r["loadResult"] = load.result;
    // The result code is already in the output when the exception leaves, so a failed load can
    // still be told by its code.
    if (Tz::toErrorResult(load.result) != 0)
        throw std::runtime_error("the scan did not load (result " + std::to_string(load.result) + ")");

    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
    {
        // The block limits the hold to the time in which the tree is walked. The smart pointers in
        // the vector keep the pictures for the rest of the command. With no pictures folder the
        // list stays empty, and the command still succeeds.
        Tz::AllocMain hold(true);
        if (Kr_1_1::SmartPtr<Tz::Object> f = load.container->findPicturesFolder(false))
            for (const auto& child : f->getChildList())
                if (auto* p = dynamic_cast<Tz::Picture*>(child.get()))
                    pictures.emplace_back(p);
    }

    // The load keeps the pictures brightest first (for HDR); seams between neighbours need
    // the order they were taken in, which their names keep.
    if (placement)
        std::stable_sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) {
            // Names are compared as text, byte by byte, so "10" sorts before "2"; numbers in the
            // names follow the order of taking only when they have the same number of digits. The
            // sort has to precede the listing, because the placement matches pictures and entries
            // by position.
            return a->getName().toUtf8() < b->getName().toUtf8();
        });

    // The weight tables stay while the pictures are listed.
    const Tz::KelvoPicture::WeightCacheTablesUser tables;
    Json::Value list(Json::arrayValue);
    int failed = 0;
    std::string why;
    for (const Kr_1_1::SmartPtr<Tz::Picture>& p : pictures) {
        Json::Value e(Json::objectValue);
        const std::string name = p->getName().toUtf8();
        e["name"] = name;
        e["horizontalEncoder"] = p->getAttrValue<int32_t>(Tz::Picture::HORIZONTAL_ENCODER_ATTR);
        e["verticalEncoder"] = p->getAttrValue<int32_t>(Tz::Picture::VERTICAL_ENCODER_ATTR);
        e["exposureTime"] = p->getAttrValue<double>(Tz::Picture::EXPOSURE_TIME_ATTR);
        e["gain"] = p->getAttrValue<double>(Tz::Picture::GAIN_ATTR);
        e["format"] = p->getAttrValue<Kr_1_1::String>(Tz::Picture::FORMAT_ATTR).toUtf8();
        e["orientation"] = p->getOrientationType();
        e["bytes"] = p->getAttrValue<int32_t>(Tz::Picture::ENCODED_LENGTH_ATTR);
        cv::Mat image;
        Tz::KelvoPicture* data = Tz::KelvoPicture::get(p.get());
        // Code 3 stands for a picture without the data object that does the decoding. In the
        // report it looks like a decode failure.
        const int code = data ? data->getOpencvImg(image) : 3;
        e["code"] = code;
        e["width"] = code == 0 ? image.cols : 0;
        e["height"] = code == 0 ? image.rows : 0;
        e["file"] = Json::Value();
        bool good = code == 0;
        // Keeps only the latest reason. With several failed pictures the final message names it as
        // the last one.
        if (code != 0) {
            why = "did not decode";
        } else if (outDir) {
            const std::string file = (fs::path(*outDir) / (fileNameOf(name) + ".png")).string();
            if (!cv::imwrite(file, image))
                throw std::runtime_error("cannot write " + file);
            e["file"] = file;
        }
        // Runs only for a decoded picture and only on request. A failed preparation also clears
        // the flag, so the correction below is skipped and cannot replace the reason.
        if (good && data && prepared && !describePrepared(*data, e)) {
            good = false;
            why = "could not be prepared";
        }
        if (good && data && corrected) {
            std::optional<std::string> file;
            // The suffix keeps the corrected picture apart from the decoded one in the same
            // folder. Without an output folder the means are still computed, but no file is
            // written.
            if (outDir)
                file = (fs::path(*outDir) / (fileNameOf(name) + "-corrected.png")).string();
            if (!describeCorrected(*data, image, file, e)) {
                good = false;
                why = "gave no corrected bitmap";
            }
        }
        e["failed"] = !good;
        list.append(e);
    }
    if (placement) {
        Json::Value grid(Json::objectValue);
        // Relies on list and pictures having the same length and order. It adds the placement to
        // the entries in place, so the list must not be reordered between the loop above and this
        // call.
        const std::vector<bool> placed = describePlacement(pictures, *load.scan, list, grid);
        r["grid"] = grid;
        // Only a picture that was good so far becomes failed here. One that did not decode is left
        // alone, so that its own reason is not overwritten by the placement.
        for (Json::ArrayIndex i = 0; i < list.size(); ++i)
            if (!placed[i] && !list[i]["failed"].asBool()) {
                list[i]["failed"] = true;
                why = "could not be placed";
            }
    }
    // Counted only now, since the placement may have marked more entries as failed. Each flag adds
    // 0 or 1.
    for (const Json::Value& e : list)
        failed += e["failed"].asBool();
    // Assigning a JSON value copies it, so this has to come after the last change to the list.
    r["pictures"] = list;

    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << list.size() << (list.size() == 1 ? " picture" : " pictures");
        // The grid is there only when placement was asked for.
        if (r.isMember("grid"))
            o << " in a grid of " << r["grid"]["columns"].asInt64() << " x " << r["grid"]["rows"].asInt64() << ", "
              << r["grid"]["columnsPerTurn"].asInt() << " columns a turn";
        o << "\n";
        for (const Json::Value& e : list) {
            o << e["name"].asString() << ": encoders " << e["horizontalEncoder"].asInt() << " / "
              << e["verticalEncoder"].asInt() << ", exposure " << e["exposureTime"].asDouble() << ", gain "
              << e["gain"].asDouble() << ", " << e["format"].asString() << ", orientation "
              << e["orientation"].asInt() << ", " << e["bytes"].asInt() << " bytes, ";
            if (e["code"].asInt() == 0)
                o << e["width"].asInt() << " x " << e["height"].asInt();
            else
                o << "not decoded (code " << e["code"].asInt() << ")";
            // The field is null when no file was written, and nothing is printed then.
            if (e["file"].isString())
                o << " -> " << e["file"].asString();
            // The key is missing when preparation was not asked for or the picture did not decode;
            // the text then stays silent instead of saying "not prepared".
            if (e.isMember("prepared")) {
                if (e["prepared"].asBool())
                    o << "; looks at " << e["horizontalAngle"].asDouble() << " / " << e["verticalAngle"].asDouble()
                      << " rad, region of " << e["region"]["points"].size() << " points, area "
                      << e["region"]["area"].asDouble() << ", centre weight " << e["centreWeight"].asDouble()
                      << ", table " << e["weightTableKey"].asInt();
                else
                    o << "; not prepared";
            }
            if (e.isMember("placed")) {
                if (e["placed"].asBool())
                    o << "; at column " << e["midPoint"][0].asInt() << ", row " << e["midPoint"][1].asInt()
                      << (e["topmost"].asBool() ? ", topmost" : "") << ", right " << e["right"].asInt()
                      << ", upper " << e["upper"].asInt() << ", columns " << e["verticalStart"].asInt()
                      << " .. " << e["verticalEnd"].asInt() << ", rows " << e["horizontalStart"].asInt()
                      << " .. " << e["horizontalEnd"].asInt();
                else
                    o << "; not placed";
            }
            // The code appears even when it is 0 but no bitmap came, so it alone does not tell
            // success; the final message does.
            if (e.isMember("loadCode")) {
                o << "; corrected: code " << e["loadCode"].asInt();
                if (e["correctedFile"].isString())
                    o << " -> " << e["correctedFile"].asString();
            }
            o << "\n";
        }
    }
    // Thrown after the full report, so the good pictures are still listed. One failure among 12
    // reads "1 of 12 pictures did not decode: " and the name. Two or more read "failed (last:
    // ...)" with all the names, because their reasons can differ and only the latest is known.
    if (failed > 0) {
        std::string names;
        for (const Json::Value& e : list)
            if (e["failed"].asBool())
                names += (names.empty() ? "" : ", ") + e["name"].asString();
        throw std::runtime_error(std::to_string(failed) + " of " + std::to_string(list.size()) + " pictures " +
                                 (failed == 1 ? why : "failed (last: " + why + ")") + ": " + names);
    }
    return EXIT_OK;
}

} // namespace kelvo::cli
