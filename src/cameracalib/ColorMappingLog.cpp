// The colour mapping's debug log and status output.
#include "cameracalib/ColorMapping.h"

#include "host/base/Time.h"
#include "host/model/Models.h"
#include "host/model/ObserverInfo.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace Tz {

namespace {

// A path the log may restart: nothing is there, or a regular file (not a link) that begins
// with the header of this log.
bool mayRestart(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
    // Tested before ec, because a missing path may come back with ec set as well.
    if (st.type() == std::filesystem::file_type::not_found)
        return true;
    if (ec || st.type() != std::filesystem::file_type::regular)
        return false;
    std::ifstream in(path, std::ios::binary);
    const std::size_t n = std::strlen(ColorMapping::LOG_HEADER);
    std::string head(n, '\0');
    in.read(head.data(), std::streamsize(n));
    // A file shorter than the header fails the read and is refused too.
    return in && head == ColorMapping::LOG_HEADER;
}

} // namespace

// A set logFileName wins over the argument. Returns 0 when there is no path or the log was
// started, 15 when the path was refused or could not be opened; debugOutput is already on by then,
// so messages still reach the model log.
int ColorMapping::prepareLogFile(Kr_1_1::String path)
{
    if (!logFileName.isEmpty())
        path = logFileName;
    if (path.isEmpty()) {
        if (Models::isLogOn())
            debugOutput = true;
        return 0;
    }
    debugOutput = true;
    // Dropped before the new path is checked, so a refused path leaves no log file open, not the
    // earlier one.
    if (logFile) {
        logFile->close();
        logFile.reset();
    }
    const std::filesystem::path native(path.toUtf8());
    if (!mayRestart(native)) {
        Models::appendLogMsgExt("ColorMapping: the debug log is not written: " + path.toUtf8() +
                                    " exists and is no colour mapping log",
                                3, "ColorMapping", __LINE__);
        return 15;
    }
    auto stream = std::make_unique<std::fstream>(native, std::ios::out | std::ios::trunc);
    if (!stream->good()) {
        Models::appendLogMsgExt("ColorMapping: the debug log cannot be opened: " + path.toUtf8(), 3, "ColorMapping",
                                __LINE__);
        return 15;
    }
    *stream << LOG_HEADER << "-------" << Time::getCurrentTime().getTimeStr3().stringAnsi() << "--------";
    // Puts the header on disk at once, so a run that ends early leaves a file mayRestart accepts.
    stream->flush();
    logFile = std::move(stream);
    return 0;
}

int ColorMapping::outputDebug(Kr_1_1::String text, int level, int line)
{
    if (!debugOutput)
        return 0;
    // File and model log have separate thresholds. An empty text writes no line but still flushes.
    if (logFile && level >= logFileLevel) {
        if (!text.isEmpty())
            *logFile << text.stringAnsi() << std::endl;
        logFile->flush();
    }
    if (level >= modelLogLevel)
        Models::appendLogMsgExt(text, 5, "ColorMapping", line);
    return 0;
}

void ColorMapping::outputPoisDebug(int line)
{
    if (!debugOutput)
        return;
    // One line per point, as row/column.
    outputDebug(Kr_1_1::String(L"pois (") + Kr_1_1::String::number(uint64_t(pois.size())) + Kr_1_1::String(L") ="), 1, line);
    for (const auto& p : pois)
        outputDebug(Kr_1_1::String::number(p.y) + Kr_1_1::String(L"/") + Kr_1_1::String::number(p.x), 1, line);
}

void ColorMapping::addStringToOutput(const Kr_1_1::String& text)
{
    Attr<Kr_1_1::String>* status = getAttr<Kr_1_1::String>(STATUS);
    if (!status)
        return;
    // The text travels as notify info, attached before setValue; without a STATUS attribute it is
    // dropped.
    status->addNotifyInfo(new InfoString(text));
    status->setValue(Kr_1_1::String(L""), nullptr, 0);
}

} // namespace Tz
