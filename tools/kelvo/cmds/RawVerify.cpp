// raw-verify: whether a raw scan folder is the recording its signer signed, untouched.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/SignerSettingsFile.h"

#include "rawscan/RawScanFolder.h"
#include "rawscan/integrity/RawScanVerification.h"

#include "host/storage/StgFile.h"

#include <ostream>
#include <string>

namespace kelvo::cli {
namespace {

constexpr int VERIFIED = 0;
// Handled apart from the other codes: it becomes an InputError instead of a failed check in the
// result.
constexpr int UNSUPPORTED_FORMAT = 88;

// What a format-1 signature covers: a small part of the recording only.
constexpr const char* V1_SCOPE =
    "the root entry, the scanner parameters and the first 10,000 bytes of data stream 0 only";

// Carries the same keys as the hash list check so that readers can treat both alike. The null
// statuses make writeText skip its status lines, and problemCount is absent because this check
// lists no problems.
Json::Value signatureCheck(int code)
{
    Json::Value check(Json::objectValue);
    check["name"] = "signature";
    check["result"] = code;
    check["status"] = Json::nullValue;
    check["signatureStatus"] = Json::nullValue;
    check["problems"] = Json::arrayValue;
    check["scope"] = V1_SCOPE;
    return check;
}

Json::Value hashListCheck(const Tz::VerificationResult& r)
{
    Json::Value check(Json::objectValue);
    check["name"] = "hash list";
    // Folds the outcome into one code, 0 only when verified() holds, so that writeText can judge
    // both kinds of check by result == 0. The detailed reason stays in status and signatureStatus.
    check["result"] = r.verified() ? 0 : 258;
    check["status"] = r.status;
    check["signatureStatus"] = r.signatureStatus;
    Json::Value problems(Json::arrayValue);
    for (const Tz::VerificationProblem& p : r.problems) {
        Json::Value v(Json::objectValue);
        v["name"] = p.name.toUtf8();
        v["problem"] = p.kind == Tz::VerificationProblem::Kind::Missing ? "missing" : "mismatch";
        problems.append(v);
    }
    check["problems"] = problems;
    // Kept beside the list because the count can exceed the problems listed; writeText prints the
    // difference.
    check["problemCount"] = static_cast<Json::UInt64>(r.problemCount);
    return check;
}

// Words for the status of a hash list check. Codes without a case, such as 1, read as not checked.
const char* statusText(int status)
{
    switch (status) {
    case 0: return "every listed file has its hash";
    case 3: return "the hash list holds no line";
    case 4: return "there is no hash list";
    case 5: return "a listed file is missing";
    case 6: return "a file differs from its hash";
    default: return "not checked";
    }
}

// A separate numbering from statusText: 5 is a missing listed file there but an unreadable
// signature file here, so the two tables must not be swapped or merged.
const char* signatureStatusText(int status)
{
    switch (status) {
    case 0: return "accepted by a trusted key";
    case 1: return "not checked";
    case 2: return "no trusted key accepts it";
    case 5: return "the signature file cannot be read";
    case 6: return "the hash list cannot be read";
    default: return "unknown";
    }
}

// Works from the finished JSON alone, so the text and the JSON output cannot disagree. A key
// renamed in one of the check builders must be renamed here too.
void writeText(std::ostream& out, const Json::Value& result)
{
    out << "folder: " << result["folder"].asString() << '\n' << "format: " << result["format"].asInt() << '\n';
    for (const Json::Value& check : result["checks"]) {
        const bool passed = check["result"].asInt() == 0;
        out << check["name"].asString() << ": " << (passed ? "passed" : "failed") << " (" << check["result"].asInt()
            << ")\n";
        if (check.isMember("scope"))
            out << "  covers " << check["scope"].asString() << '\n';
        // False for the null that signatureCheck stores, so status lines appear for hash list
        // checks only.
        if (check["status"].isInt()) {
            out << "  status " << check["status"].asInt() << ": " << statusText(check["status"].asInt()) << '\n';
            out << "  signature status " << check["signatureStatus"].asInt() << ": "
                << signatureStatusText(check["signatureStatus"].asInt()) << '\n';
        }
        for (const Json::Value& p : check["problems"])
            out << "  " << p["problem"].asString() << ": " << p["name"].asString() << '\n';
        // The comparison also guards the unsigned subtraction below from wrapping. With a count of
        // 25 and 20 listed problems it prints "5 more".
        if (check.isMember("problemCount") && check["problemCount"].asUInt64() > check["problems"].size())
            out << "  ... " << check["problemCount"].asUInt64() - check["problems"].size() << " more\n";
    }
    out << (result["verified"].asBool() ? "verified" : "not verified") << '\n';
}

} // namespace

// Format 2 is decided by the hash list check alone; other formats by the signature, and by the
// hash list as well when the folder has one. The checks are collected first, then written as JSON
// and text together.
int rawVerifyCommand(Context& ctx)
{
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const std::string folder = ctx.args.required("FOLDER");
    ctx.args.done();
    if (!settingsPath)
        throw UsageError("--settings FILE is needed");
    // Stays alive to the end of the function, so that the signer's keys are registered during
    // every check below.
    SignerSettingsRegistration settings(readSignerSettings(*settingsPath));

    const Kr_1_1::String path(folder);
    const std::unique_ptr<Tz::RawScanPaths> paths = Tz::detectRawScanPaths(path.wstr());
    // Detection yields no paths when the folder is not recognised, which is an input error and not
    // a failed verification.
    if (!paths)
        throw InputError(folder + " holds no raw scan");

    Json::Value& result = ctx.out.result();
    result["folder"] = folder;
    result["format"] = paths->getFormatNumber();
    Json::Value checks(Json::arrayValue);
    bool verified = true;
    if (paths->getFormatNumber() == 2) {
        // The dispatch of format 2 is this one hash list check; run it once for both answers.
        const Tz::VerificationResult r = Tz::verifyScan(path, *paths, std::shared_ptr<IProgress>());
        checks.append(hashListCheck(r));
        verified = r.verified();
    } else {
        const int code = Tz::verifyRawScanSignature(path, *paths);
        if (code == UNSUPPORTED_FORMAT)
            throw InputError(folder + ": unsupported raw scan format (88)");
        checks.append(signatureCheck(code));
        verified = code == VERIFIED;
        // The hash list is optional in this branch. Without one, the signature check decides
        // alone.
        if (Tz::StgFile::hasStreamDirect(path, paths->getHashListPath())) {
            const Tz::VerificationResult r = Tz::verifyScan(path, *paths, std::shared_ptr<IProgress>());
            checks.append(hashListCheck(r));
            // Both checks must pass: a signature code of 0 with a failing hash list still gives
            // not verified.
            verified = verified && r.verified();
        }
    }
    result["checks"] = checks;
    result["verified"] = verified;
    writeText(ctx.out.text(), result);
    // A failed verification is a normal outcome with a complete result, so it is told by the exit
    // code and not by an exception.
    return verified ? EXIT_OK : EXIT_JOB_FAILED;
}

} // namespace kelvo::cli
