/*
 * Checks a raw scan against its recorded signature, by a route that depends on the format number.
 * For format 1 a selection of the scan's bytes is collected and its signature checked through
 * DataSigner. For format 2 verifyScan compares the files with the hash list and then checks the
 * signature of the list itself, so the signature covers the files through their hashes. The
 * overloads taking a container path wrap it in FolderScanEntries and forward to those working on
 * ScanEntries.
 */
#include "rawscan/integrity/RawScanVerification.h"

#include "host/base/Exceptions.h"
#include "rawscan/integrity/DataSigner.h"
#include "rawscan/integrity/HashList.h"
#include "rawscan/integrity/HashText.h"
#include "rawscan/integrity/IntegrityInternals.h"
#include "rawscan/integrity/IntegrityLog.h"
#include "rawscan/integrity/IntegrityPaths.h"
#include "rawscan/integrity/ScanEntries.h"
#include "rawscan/integrity/SigningKeys.h"
#include "rawscan/integrity/V1Selection.h"
#include "rawscan/integrity/Verifier.h"

#include <cryptopp/sha.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <set>
#include <system_error>

namespace Tz {

namespace {

using Kr_1_1::String;

// Results of the signature entry points at the end. The status numbers inside a VerificationResult
// are a separate set.
constexpr int VERIFIED = 0;
constexpr int UNSUPPORTED_FORMAT = 88;
constexpr int VERIFICATION_FAILED = 258;

using EntryKind = ScanEntries::Kind;

// Listed names may use either slash. They are brought to the storage's separator so that they can
// be compared with the stream paths later.
String withBackslashes(const String& name)
{
    std::wstring s = name.wstr();
    for (wchar_t& c : s)
        if (c == L'/')
            c = L'\\';
    return String(s);
}

void note(VerificationResult& result, VerificationProblem::Kind kind, const String& name)
{
    // Only the stored list is capped; the count goes on, so problemCount can be larger than
    // problems.size().
    if (result.problems.size() < VerificationResult::MAX_PROBLEMS)
        result.problems.push_back({kind, name});
    ++result.problemCount;
}

// Sets the progress to its end however the run leaves.
class ProgressEnd {
public:
    explicit ProgressEnd(const std::shared_ptr<IProgress>& p) : progress_(p) {}
    ~ProgressEnd()
    {
        if (progress_)
            progress_->setProgress(1.0);
    }
    ProgressEnd(const ProgressEnd&) = delete;
    ProgressEnd& operator=(const ProgressEnd&) = delete;

private:
    // A reference, not a copy: the pointer it was made from must outlive this object, as the
    // parameter of verifyScan does.
    const std::shared_ptr<IProgress>& progress_;
};

void advance(const std::shared_ptr<IProgress>& progress, double delta)
{
    if (progress)
        progress->advance(delta);
}

} // namespace

std::optional<std::vector<char>> readBoundedBytes(std::istream& in, size_t maxBytes)
{
    std::vector<char> bytes;
    char block[1000];
    // Data of exactly 1000 bytes takes a second read, which gets 0 bytes and sets the end bit. A
    // short last read sets the fail bit along with the end bit, which is why the test after the
    // loop looks at bad and eof and not at fail.
    while (in.good()) {
        in.read(block, sizeof block);
        const size_t got = static_cast<size_t>(in.gcount());
        // Compared with the room left, which cannot underflow because the bytes held never exceed
        // maxBytes. With a limit of 1500, a first block of 1000 fits and a second of 600 is
        // refused, since only 500 are left.
        if (got > maxBytes - bytes.size())
            return std::nullopt;
        bytes.insert(bytes.end(), block, block + got);
    }
    // The end of the data, not a read failure.
    if (in.bad() || !in.eof())
        return std::nullopt;
    return bytes;
}

std::optional<std::vector<char>> readSignatureBytes(std::istream& in)
{
    return readBoundedBytes(in, MAX_SIGNATURE_BYTES);
}

std::vector<char> readStream(const ScanEntries& scan, const String& entry, size_t maxBytes)
{
    const ScanEntries::Opened e = scan.open(entry);
    std::optional<std::vector<char>> bytes;
    // An entry that is too large is not read at all; `bytes` stays unset and the throw below
    // covers it, just as it covers an entry that did not open.
    if (e.in && e.size <= maxBytes)
        bytes = readBoundedBytes(*e.in, maxBytes);
    // The storage reports a failed read as an early end; the size taken at the open tells.
    if (!bytes || bytes->size() != e.size)
        throw InternalErrorException(String(L"Cannot read entry ") + entry + L" of " + scan.name(), "readStream",
                                     __FILE__, __LINE__);
    return std::move(*bytes);
}

std::vector<char> readStream(const String& containerPath, const String& entry, size_t maxBytes)
{
    return readStream(FolderScanEntries(containerPath), entry, maxBytes);
}

// Returns 0 as soon as one verifier made from the trusted settings accepts the signature. It
// returns 2 when none does, when there are no settings, or when Crypto++ throws.
int verifySignature(const std::vector<char>& signature, const std::vector<char>& message)
{
    const std::shared_ptr<const SignerSettings> settings = signerSettings();
    if (!settings)
        return 2;
    try {
        for (const Verifier& verifier : makeVerifiers(settings->trusted))
            if (verifier.verify(message, signature))
                return 0;
    } catch (const CryptoPP::Exception& e) {
        integrity::log(integrity::LOG_ERROR, integrity::cryptoFailure("signature verification", e), __LINE__,
                       "verifySignature");
    }
    return 2;
}

VerificationResult verifyScan(String containerPath, const RawScanPaths& paths, const std::shared_ptr<IProgress>& progress)
{
    return verifyScan(FolderScanEntries(std::move(containerPath)), paths, progress);
}

// The status is 4 without a hash list, 3 when the list is unreadable, too large or has no records,
// 5 when a listed file is missing, 6 for a mismatch and 0 otherwise. The signature status is 5
// when the signature cannot be read, else the result of verifySignature. The early returns for 4
// and 3 leave the signature status at its initial value.
VerificationResult verifyScan(const ScanEntries& scan, const RawScanPaths& paths, const std::shared_ptr<IProgress>& progress)
{
    static constexpr const char* FUNCTION = "verifyScan";
    const ProgressEnd end(progress);
    VerificationResult result;
    const String hashListEntry(paths.getHashListPath().wstring());
    const String signatureEntry(paths.getSignaturePath().wstring());

    const String& containerPath = scan.name();
    if (!scan.hasStream(hashListEntry)) {
        result.status = 4;
        return result;
    }

    // The list is read once: its records and its signature check see the same bytes.
    std::optional<std::vector<char>> listBytes;
    {
        const ScanEntries::Opened in = scan.open(hashListEntry);
        if (in.in && in.size > MAX_HASH_LIST_BYTES) {
            integrity::log(integrity::LOG_ERROR, String(L"Hash list too large: ") + String(std::to_string(in.size)),
                           __LINE__, FUNCTION);
        } else if (in.in) {
            listBytes = readBoundedBytes(*in.in, MAX_HASH_LIST_BYTES);
            // Fewer bytes than the size at the open mean a cut read. Such a list is dropped, since
            // a shortened one would name fewer files than it should.
            if (listBytes && listBytes->size() != in.size)
                listBytes.reset();
            if (!listBytes)
                integrity::log(integrity::LOG_ERROR, String(L"Could not read hash list: ") + containerPath + hashListEntry,
                               __LINE__, FUNCTION);
        }
    }
    const std::vector<HashListRecord> records =
        listBytes ? readHashList(std::string_view(listBytes->data(), listBytes->size())) : std::vector<HashListRecord>();
    // Also reached after a failed or refused read, which leaves no records. The return keeps the
    // division below from dividing by zero.
    if (records.empty()) {
        result.status = 3;
        return result;
    }

    advance(progress, 0.05);
    // The files share 0.9 of the progress, between 0.05 for the list and 0.05 for the signature.
    // With 3 records each file adds 0.3.
    const double step = 0.9 / static_cast<double>(records.size());
    // The listed files are independent: hash them in parallel, then judge them in list order
    // so the problems and the log read the same on every run.
    struct Checked {
        String name;
        EntryKind kind = EntryKind::Missing;
        bool opened = false;
        std::string text;
    };
    // Sized before the loop and never resized in it, so each task writes only its own elements and
    // no lock is needed.
    std::vector<Checked> checked(records.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, records.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
        // One hash object per range, because threads must not share its state.
        // calcHashStringOfStream restarts it for each file.
        CryptoPP::SHA256 hash;
        for (size_t i = range.begin(); i != range.end(); ++i) {
            Checked& c = checked[i];
            c.name = withBackslashes(records[i].name);
            // An empty name, from a line without the marker, counts as missing without asking the
            // storage.
            c.kind = c.name.isEmpty() ? EntryKind::Missing : scan.classify(c.name);
            if (c.kind == EntryKind::Plain) {
                const ScanEntries::Opened in = scan.open(c.name);
                c.opened = in.in != nullptr;
                if (c.opened)
                    c.text = calcHashStringOfStream(*in.in, hash);
            }
            // Called from the worker threads, so an IProgress passed in must accept concurrent
            // calls.
            advance(progress, step);
        }
    });
    bool missing = false;
    bool mismatch = false;
    std::set<String> listed;
    for (size_t i = 0; i < records.size(); ++i) {
        const Checked& c = checked[i];
        listed.insert(c.name);
        if (c.kind == EntryKind::Refused)
            integrity::log(integrity::LOG_ERROR, String(L"Refused hash list entry: ") + c.name, __LINE__, FUNCTION);
        // Refused entries are reported as missing too; only the log entry above tells them apart.
        if (c.kind != EntryKind::Plain) {
            missing = true;
            note(result, VerificationProblem::Kind::Missing, c.name);
            continue;
        }
        if (!c.opened)
            integrity::log(integrity::LOG_ERROR, String(L"Could not open file: ") + containerPath + c.name, __LINE__,
                           FUNCTION);
        // The empty test is needed on its own: a file that failed to open or to hash has an empty
        // text, which would equal an empty hash in the list. The comparison is case-sensitive, so
        // a listed hash in lower case does not match the upper-case text.
        if (c.text.empty() || c.text != records[i].hash) {
            mismatch = true;
            note(result, VerificationProblem::Kind::Mismatch, c.name);
        }
    }

    // A scan data stream left out of the list would go unchecked while the rest verifies.
    for (int32_t n = 0;; ++n) {
        // Streams are probed from 0 up to the first number that does not exist. The lookup is by
        // exact text, so the list must spell a stream as getDataStreamPath does, apart from the
        // slashes.
        const String stream(paths.getDataStreamPath(n).wstring());
        if (!scan.hasStream(stream))
            break;
        if (!listed.count(stream)) {
            integrity::log(integrity::LOG_ERROR, String(L"Unlisted scan data stream: ") + stream, __LINE__, FUNCTION);
            mismatch = true;
            note(result, VerificationProblem::Kind::Mismatch, stream);
        }
    }
    // Missing wins when both kinds occurred; the problem list can still show both.
    result.status = missing ? 5 : (mismatch ? 6 : 0);

    std::vector<char> signature;
    // The signature is checked even when files failed, so the result tells separately about the
    // files and about the list.
    try {
        signature = readStream(scan, signatureEntry, MAX_SIGNATURE_BYTES);
    } catch (const InternalErrorException&) {
        result.signatureStatus = 5;
        return result;
    }
    // The list bytes are present here, because a list without records has already returned. These
    // are the raw bytes as read, with their line ends, and not text rebuilt from the records.
    result.signatureStatus = verifySignature(signature, *listBytes);
    advance(progress, 0.05);
    return result;
}

bool verifyScanFiles(const FileInfo& info, const RawScanPaths& paths, const std::shared_ptr<IProgress>& progress)
{
    return verifyScan(info.stringPath, paths, progress).verified();
}

int verifySignatureV2(String containerPath, const RawScanPaths& paths)
{
    FileInfo info;
    info.stringPath = containerPath;
    return verifyScanFiles(info, paths, nullptr) ? VERIFIED : VERIFICATION_FAILED;
}

int verifySignatureV1(String containerPath, const RawScanPaths& paths)
{
    return verifySignatureV1(FolderScanEntries(std::move(containerPath)), paths);
}

int verifySignatureV1(const ScanEntries& scan, const RawScanPaths& paths)
{
    static constexpr const char* FUNCTION = "verifySignatureV1";
    const std::vector<char> selection = collectV1Selection(scan, paths);
    const String quoted = String(L"\"") + scan.name() + L"\"";

    const ScanEntries::Opened in = scan.open(integrity::v1SignaturePath());
    if (!in.in || !in.in->good()) {
        integrity::log(integrity::LOG_ERROR, String(L"Failed to open signature stream of scan ") + quoted, __LINE__,
                       FUNCTION);
        return VERIFICATION_FAILED;
    }
    std::optional<std::vector<char>> signature;
    // The same size checks as in readStream, but a failure here is logged and returned as 258
    // where readStream throws.
    if (in.size <= MAX_SIGNATURE_BYTES) {
        signature = readSignatureBytes(*in.in);
        if (signature && signature->size() != in.size)
            signature.reset();
    }
    if (!signature) {
        integrity::log(integrity::LOG_ERROR, String(L"Failed to read signature of scan ") + quoted, __LINE__, FUNCTION);
        return VERIFICATION_FAILED;
    }
    // Checked under the host's own signing key, unlike the format-2 list, whose signature is
    // checked with the verifiers made from the trusted settings.
    return DataSigner::verifySignature(*signature, selection) ? VERIFIED : VERIFICATION_FAILED;
}

int verifyRawScanSignature(String containerPath, const RawScanPaths& paths)
{
    // Formats other than 1 and 2 return 88 before the container is touched.
    switch (paths.getFormatNumber()) {
    case 1: return verifySignatureV1(std::move(containerPath), paths);
    case 2: return verifySignatureV2(std::move(containerPath), paths);
    default: return UNSUPPORTED_FORMAT;
    }
}

} // namespace Tz
