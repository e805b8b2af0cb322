/*
 * Turns a finished scan folder into a chain of integrity files: a hash per file goes into a list,
 * the list's own hash goes into a .sha file, and a signature of the list's bytes goes into a .sig
 * file. The storage path, switches, scan and digest lookup have to be set beforehand; with the
 * default switches hashing counts as not available, so the hash lists are skipped with result 0.
 * Only the two hash lists depend on the switches; the scan signature and the sequence id do not.
 * Failures inside the writing steps travel as exceptions to the nearest catch, which logs them and
 * returns the result code.
 */
#include "rawscan/writer/ScanHashWriter.h"

#include "rawscan/integrity/DataSigner.h"
#include "rawscan/integrity/HashText.h"
#include "scan/Scan2DataBase.h"

#include "host/base/File.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/ElementPath.h"
#include "host/storage/ModelStrings.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace Tz {

namespace {

using Kr_1_1::String;

constexpr int RESULT_FILE_ERROR = 18;
constexpr int RESULT_NO_SCAN = 27;
constexpr int RESULT_SIGNING_FAILED = 256;

constexpr uint32_t SEQUENCE_ID_ATTR = 34;

// Messages are filed under the owning writer's class name, so this helper class does not show up
// in the log by its own name.
void log(int level, const String& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, "Scan2DataWriteInterf", line, function);
}

std::string native(const String& path) { return path.toUtf8(); }

// Gives list entries and digest lookups one spelling whatever separator the file system used:
// "Scans/1/DataStream0" becomes "Scans\1\DataStream0".
String withBackslashes(String path)
{
    std::wstring s = path.wstr();
    for (wchar_t& c : s)
        if (c == L'/')
            c = ELEMENT_SEPARATOR;
    return String(s);
}

String lowerHex(const std::vector<char>& bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (char c : bytes) {
        // A plain char may be negative, and shifting it would then index before DIGITS. As
        // unsigned, 0xAF gives 10 and 15, hence "af".
        const auto b = static_cast<unsigned char>(c);
        text += DIGITS[b >> 4];
        text += DIGITS[b & 0x0F];
    }
    return String(text);
}

// Replaces the file's content with the text. Both failures are thrown with the caller's message,
// so a call belongs inside a try block that maps them to a result code.
void writeText(const String& path, const std::string& text, const char* openError, const char* writeError)
{
    std::ofstream out(native(path), std::ios::out | std::ios::trunc);
    if (!out)
        throw std::runtime_error(openError);
    out << text;
    // Closing comes before the check because buffered text may reach the disk only here; a full
    // disk would otherwise go unnoticed.
    out.close();
    if (!out)
        throw std::runtime_error(writeError);
}

} // namespace

// Availability is tested first, so a scanner model without hashing logs that reason even when
// hashing is disabled as well. Callers treat false as success and return 0.
bool ScanHashWriter::hashingOn() const
{
    if (!switches_.available) {
        log(7, String(L"Hashing is not available on this scanner model."), __LINE__, "Tz::Scan2DataWriteInterf::createHash");
        return false;
    }
    if (!switches_.enabled) {
        log(3, String(L"Hashing is disabled"), __LINE__, "Tz::Scan2DataWriteInterf::createHash");
        return false;
    }
    return true;
}

// An empty result is the only sign of failure, so callers must test for it. The hash object is the
// caller's and can serve many files in turn.
String ScanHashWriter::getHashStringOfFile(const String& path, CryptoPP::SHA256& hash)
{
    std::string text;
    try {
        hash.Restart();
        // The source reads the whole file in its constructor and owns the chained filters, which
        // is why the plain new expressions leak nothing. The encoder is asked for upper case
        // digits.
        CryptoPP::FileSource(native(path).c_str(), true,
                             new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(text), true)));
    } catch (const std::exception& e) {
        // An exception can leave part of the file in the hash object; restarting it keeps those
        // bytes out of the next file's digest.
        hash.Restart();
        log(1, String(L"Hashing of file ") + path + L" failed: " + String(e.what()), __LINE__,
            "Tz::Scan2DataWriteInterf::getHashStringOfFile");
        return String(L"");
    }
    return String(text);
}

// Works in stages: collect the files, hash each one, write the list, hash the list, sign the list.
// A failing stage ends the run, and files written by earlier stages stay on disk.
int ScanHashWriter::createHash()
{
    static constexpr const char* FUNCTION = "Tz::Scan2DataWriteInterf::createHash";
    if (!hashingOn())
        return 0;
    log(7, String(L"Creating hash for scan ") + storagePath_, __LINE__, FUNCTION);

    const std::optional<Kr_1_1::Directory> dir = Kr_1_1::Directory::fromString(storagePath_);
    std::error_code listError;
    std::vector<String> files;
    if (dir && dir->isValid())
        files = dir->collectFiles(String(L"*"), true, &listError);
    // A folder that cannot be read would leave its files out of the list unnoticed.
    if (!dir || !dir->isValid() || listError) {
        log(1, String(L"Failed to access scan directory"), __LINE__, FUNCTION);
        return RESULT_FILE_ERROR;
    }
    // The root is cut off each path below to get the entry name, and it is also the prefix for
    // recognising the list's own files, so both rely on collected paths starting with exactly this
    // text.
    const String root = dir->toString();
    const String listName = ModelStrings::key(57);
    // The files of an earlier run are not listed: a list that hashed itself could never
    // verify.
    const std::vector<String> ownFiles{root + listName, root + listName + L".sha", root + listName + L".sig"};

    CryptoPP::SHA256 hash;
    // Keyed by path, so the list is written in key order and does not depend on the order in which
    // the directory returned its files.
    std::map<String, String> hashes;
    for (const String& file : files) {
        if (std::find(ownFiles.begin(), ownFiles.end(), file) != ownFiles.end())
            continue;
        log(7, String(L"Processing ") + file, __LINE__, FUNCTION);
        const String entry = withBackslashes(file.substr(root.size()));
        String text;
        Digest digest{};
        // A digest taken while the entry was being written saves reading a possibly large stream
        // again; entries unknown to the lookup are read from disk.
        if (lookup_ && lookup_(entry, digest)) {
            log(7, String(L"Found cached hash for ") + entry, __LINE__, FUNCTION);
            text = String(hashTextOf(digest.data(), digest.size()));
        } else {
            text = getHashStringOfFile(file, hash);
        }
        // One unreadable file stops the run before the list is opened, so an incomplete list is
        // never written and a list from an earlier run stays as it was.
        if (text.isEmpty())
            return RESULT_FILE_ERROR;
        log(7, String(L"Hash is ") + text, __LINE__, FUNCTION);
        hashes[file] = text;
    }

    const String list = storagePath_ + L"/" + listName;
    try {
        log(7, String(L"Writing hashes to ") + list, __LINE__, FUNCTION);
        std::ofstream out(native(list), std::ios::out | std::ios::trunc);
        if (!out)
            throw std::runtime_error("Failed to open file");
        for (const auto& [file, text] : hashes) {
            // Each line is the hash, a space, an asterisk and the path relative to the scan
            // folder, so the list stays valid when the folder is moved.
            out << text.toUtf8() << " *" << withBackslashes(file.substr(root.size())).toUtf8() << std::endl;
            if (!out)
                throw std::runtime_error("Failed to write to file");
        }
        out.close();
        if (!out)
            throw std::runtime_error("Failed to write to file");
    } catch (const std::exception& e) {
        log(1, String(L"Writing the hash file failed: ") + String(e.what()), __LINE__, FUNCTION);
        return RESULT_FILE_ERROR;
    }

    try {
        // The list is hashed from disk after it was closed, so the overall hash covers the bytes
        // as stored, including the line ends the text stream produced.
        const String overall = getHashStringOfFile(list, hash);
        if (overall.isEmpty())
            throw std::runtime_error("Failed to generate overall hash");
        // Stored before the .sha file is written, so the overall hash can be asked for even when
        // that write fails.
        overallHash_ = overall;
        log(7, String(L"Hash of ") + list + L" is " + overall, __LINE__, FUNCTION);
        writeText(list + L".sha", overall.toUtf8(), "Failed to open overall hash file", "Failed to write overall hash file");
    } catch (const std::exception& e) {
        log(1, String(L"Failure during overall hash generation: ") + String(e.what()), __LINE__, FUNCTION);
        return RESULT_FILE_ERROR;
    }

    try {
        // Read back in binary mode: the signature must cover the exact stored bytes, without line
        // end conversion.
        std::ifstream in(native(list), std::ios::binary);
        if (!in)
            throw std::runtime_error("Failed to open hash file");
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        if (in.bad())
            throw std::runtime_error("Failed to read hash file");
        std::vector<char> signature;
        if (!DataSigner::createSignature(signature, bytes)) {
            log(1, String(L"Failed to generate signature for hash file"), __LINE__, FUNCTION);
            // A signature of an earlier list must not stay beside the new one.
            std::error_code ec;
            // The overload with an error code keeps a failed removal from throwing, which would
            // end in the catch below and turn result 256 into 18.
            std::filesystem::remove(native(list + L".sig"), ec);
            return RESULT_SIGNING_FAILED;
        }
        log(7, String(L"Signature of ") + list + L" is " + lowerHex(signature), __LINE__, FUNCTION);
        std::ofstream out(native(list + L".sig"), std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("Failed to open hash signature file");
        out.write(signature.data(), static_cast<std::streamsize>(signature.size()));
        out.close();
        if (!out)
            throw std::runtime_error("Failed to write signature hash file");
    } catch (const std::exception& e) {
        log(1, String(L"Failure during hash signature generation: ") + String(e.what()), __LINE__, FUNCTION);
        return RESULT_FILE_ERROR;
    }
    return 0;
}

int ScanHashWriter::createSignature() const
{
    if (!scan_)
        return RESULT_NO_SCAN;
    return scan_->createScanSignature(storagePath_);
}

// The hash texts are taken as given and not recomputed. An empty map still produces the file, with
// no lines in it.
int ScanHashWriter::saveTenXHashList(const std::map<String, String>& earlierScans) const
{
    static constexpr const char* FUNCTION = "Tz::Scan2DataWriteInterf::saveTenXHashList";
    if (!hashingOn())
        return 0;
    const std::optional<Kr_1_1::Directory> dir = Kr_1_1::Directory::fromString(storagePath_);
    if (!dir || !dir->isValid()) {
        log(1, String(L"Failed to access directory of the current scan ") + storagePath_, __LINE__, FUNCTION);
        return RESULT_FILE_ERROR;
    }
    try {
        const String list = storagePath_ + L"/" + ModelStrings::key(62);
        log(7, String(L"Writing hashes of previous scans to ") + list, __LINE__, FUNCTION);
        std::ofstream out(native(list), std::ios::out | std::ios::trunc);
        if (!out)
            throw std::runtime_error("Failed to open file");
        for (const auto& [folder, text] : earlierScans) {
            const std::optional<Kr_1_1::Directory> earlier = Kr_1_1::Directory::fromString(folder);
            // An earlier folder that is gone ends the call with 18; the lines already written for
            // the folders before it remain in the file.
            if (!earlier || !earlier->isValid()) {
                log(1, String(L"Failed to access scan directory ") + folder, __LINE__, FUNCTION);
                out.close();
                return RESULT_FILE_ERROR;
            }
            // Only the last path component is used, behind "../", so the entry resolves as long as
            // the earlier scan lies beside this one.
            out << text.toUtf8() << " *../" << earlier->nativePath().filename().string() << std::endl;
            if (!out)
                throw std::runtime_error("Failed to write to file");
        }
        out.close();
        if (!out)
            throw std::runtime_error("Failed to write to file");
    } catch (const std::exception& e) {
        log(1, String(L"Writing the hash file failed: ") + String(e.what()), __LINE__, FUNCTION);
        return RESULT_FILE_ERROR;
    }
    return 0;
}

// Does not ask the hashing switches: the id is written even when hashing is off. A NIL id writes
// nothing and leaves an existing file untouched.
int ScanHashWriter::saveTenXSequenceId() const
{
    static constexpr const char* FUNCTION = "Tz::Scan2DataWriteInterf::saveTenXSequenceId";
    if (!scan_) {
        log(1, String(L"No ScanData: cannot write the 10x sequence ID"), __LINE__, FUNCTION);
        return RESULT_NO_SCAN;
    }
    Uuid sequence;
    {
        // The inner block limits how long the record is held. Locals are destroyed in reverse
        // order, so the record goes before the hold, and only the copied Uuid lives on to the file
        // write.
        AllocMain hold;
        const Kr_1_1::SmartPtr<const ScannerParam> record = scan_->getScannerParam();
        if (!record) {
            log(1, String(L"No ScannerParams: cannot write the 10x sequence ID"), __LINE__, FUNCTION);
            return RESULT_NO_SCAN;
        }
        sequence = attrUuidValue(record->getAttribute(SEQUENCE_ID_ATTR));
    }
    if (sequence.isNil())
        return 0;
    try {
        const String file = storagePath_ + L"/" + ModelStrings::key(61);
        log(7, String(L"Writing 10x sequence ID to ") + file, __LINE__, FUNCTION);
        writeText(file, sequence.str().toUtf8(), "Failed to open file", "Failed to write to file");
    } catch (const std::exception& e) {
        log(1, String(L"Writing the 10x sequence ID file failed: ") + String(e.what()), __LINE__, FUNCTION);
        return RESULT_FILE_ERROR;
    }
    return 0;
}

} // namespace Tz
