// raw-pictures: a raw scan folder loaded as raw-load loads it, then every camera picture the
// load made, with its scanner-camera attributes and its decoded size.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "color/KelvoPicture.h"
#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/Picture.h"
#include "scan/Scan2DataBase.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::cli {
namespace {

// A picture name as a file name: path separators and the like become '_'.
std::string fileNameOf(const std::string& name)
{
    std::string s = name.empty() ? std::string("picture") : name;
    for (char& c : s)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32)
            c = '_';
    if (s == "." || s == "..")
        s = "_" + s;
    return s;
}

} // namespace

int rawPicturesCommand(Context& ctx)
{
    namespace fs = std::filesystem;
    const auto threads = ctx.args.integer("threads", 1, 1024);
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const std::optional<std::string> outDir = ctx.args.value("out");
    const std::string folder = ctx.args.required("FOLDER");
    ctx.args.done();
    std::error_code ec;
    if (outDir && !fs::is_directory(*outDir, ec))
        throw InputError("no folder " + *outDir + " for --out");

    RawLoadOptions options;
    options.threads = threads;
    options.settingsPath = settingsPath;
    const RawScanLoad load(ctx, folder, options);
    Json::Value& r = ctx.out.result();
    r["loadResult"] = load.result;
    if (Tz::toErrorResult(load.result) != 0)
        throw std::runtime_error("the scan did not load (result " + std::to_string(load.result) + ")");

    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
    {
        Tz::AllocMain hold(true);
        if (Kr_1_1::SmartPtr<Tz::Object> f = load.container->findPicturesFolder(false))
            for (const auto& child : f->getChildList())
                if (auto* p = dynamic_cast<Tz::Picture*>(child.get()))
                    pictures.emplace_back(p);
    }

    Json::Value list(Json::arrayValue);
    int failed = 0;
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
        const int code = data ? data->getOpencvImg(image) : 3;
        e["code"] = code;
        e["width"] = code == 0 ? image.cols : 0;
        e["height"] = code == 0 ? image.rows : 0;
        e["file"] = Json::Value();
        if (code != 0) {
            ++failed;
        } else if (outDir) {
            const std::string file = (fs::path(*outDir) / (fileNameOf(name) + ".png")).string();
            if (!cv::imwrite(file, image))
                throw std::runtime_error("cannot write " + file);
            e["file"] = file;
        }
        list.append(e);
    }
    r["pictures"] = list;

    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << list.size() << (list.size() == 1 ? " picture\n" : " pictures\n");
        for (const Json::Value& e : list) {
            o << e["name"].asString() << ": encoders " << e["horizontalEncoder"].asInt() << " / "
              << e["verticalEncoder"].asInt() << ", exposure " << e["exposureTime"].asDouble() << ", gain "
              << e["gain"].asDouble() << ", " << e["format"].asString() << ", orientation "
              << e["orientation"].asInt() << ", " << e["bytes"].asInt() << " bytes, ";
            if (e["code"].asInt() == 0)
                o << e["width"].asInt() << " x " << e["height"].asInt();
            else
                o << "not decoded (code " << e["code"].asInt() << ")";
            if (e["file"].isString())
                o << " -> " << e["file"].asString();
            o << "\n";
        }
    }
    if (failed > 0) {
        std::string names;
        for (const Json::Value& e : list)
            if (e["code"].asInt() != 0)
                names += (names.empty() ? "" : ", ") + e["name"].asString();
        throw std::runtime_error(std::to_string(failed) + " of " + std::to_string(list.size()) +
                                 " pictures did not decode: " + names);
    }
    return EXIT_OK;
}

} // namespace kelvo::cli
