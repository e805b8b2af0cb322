/*
 * Turns a JSON key settings file and the key files it names into one settings object, and swaps
 * that object in as the host's service for a limited time. readSignerSettings loads every file
 * through the same size-bounded reader and throws before it returns anything half filled. The
 * registration object keeps the service it displaces and puts it back when destroyed, so nested
 * registrations must end in reverse order.
 */
#include "kelvo/cmds/SignerSettingsFile.h"

#include "kelvo/Command.h"

#include "host/services/ServiceLocator.h"

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelvo::cli {
namespace {

namespace fs = std::filesystem;

// Settings and key files are small; anything larger is not one.
constexpr std::uintmax_t MAX_FILE_BYTES = 1 << 20;

// The size is checked before the read, so an oversized file is refused unloaded: 1048576 bytes
// pass, 1048577 do not.
std::string readSmallFile(const fs::path& p, const std::string& what)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(p, ec);
    if (ec || !fs::is_regular_file(p))
        throw InputError("cannot read " + what + " " + p.string());
    if (size > MAX_FILE_BYTES)
        throw InputError(what + " " + p.string() + " is larger than 1 MiB");
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A file that grew or shrank after the size query shows up here as a differing byte count.
    if (in.bad() || bytes.size() != size)
        throw InputError("cannot read " + what + " " + p.string());
    return bytes;
}

const Json::Value& stringField(const Json::Value& object, const char* name, const std::string& where)
{
    // A missing name and an explicit null both come back as null, which callers treat as left out.
    // The reference points into the object, which must outlive it.
    const Json::Value& v = object[name];
    if (!v.isNull() && !v.isString())
        throw InputError(where + ": \"" + name + "\" must be a text");
    return v;
}

} // namespace

std::shared_ptr<Tz::SignerSettings> readSignerSettings(const std::string& path)
{
    const std::string text = readSmallFile(path, "settings file");
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Without this a repeated name would silently take its last value.
    builder["rejectDupKeys"] = true;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
        throw InputError("settings file " + path + " is no JSON object");

    // Relative key names resolve against the settings file's folder, not the working directory:
    // "k.der" in /a/s.json means /a/k.der. An absolute key name replaces the base.
    const fs::path base = fs::absolute(fs::path(path)).parent_path();
    auto keyPath = [&](const Json::Value& v) { return base / fs::path(v.asString()); };
    auto settings = std::make_shared<Tz::SignerSettings>();
    if (const Json::Value& v = stringField(root, "signingKey", path); !v.isNull()) {
        const std::string der = readSmallFile(keyPath(v), "signing key");
        settings->pkcs8Der.assign(der.begin(), der.end());
    }
    if (const Json::Value& v = stringField(root, "signingPublicKey", path); !v.isNull())
        settings->signingPublicKeyPem = readSmallFile(keyPath(v), "signing public key");
    const Json::Value& trusted = root["trustedVerificationKeys"];
    if (!trusted.isNull() && !trusted.isArray())
        throw InputError(path + ": \"trustedVerificationKeys\" must be a list");
    // Iterating a null value yields nothing, so a missing list leaves the trusted keys empty.
    for (const Json::Value& entry : trusted) {
        if (!entry.isObject() || !entry["key"].isString())
            throw InputError(path + ": every trusted key needs a \"key\" file");
        const Json::Value& hash = stringField(entry, "hash", path);
        Tz::SignerSettings::TrustedKey key;
        // A left-out hash means SHA-1; the names are compared exactly, including case.
        if (hash.isNull() || hash.asString() == "SHA-1")
            key.hashAlg = Tz::SignerSettings::HashAlg::SHA1;
        else if (hash.asString() == "SHA-256")
            key.hashAlg = Tz::SignerSettings::HashAlg::SHA256;
        else
            throw InputError(path + ": the hash of a trusted key is \"SHA-1\" or \"SHA-256\", not \"" +
                             hash.asString() + "\"");
        key.pem = readSmallFile(keyPath(entry["key"]), "trusted key");
        settings->trusted.push_back(std::move(key));
    }
    return settings;
}

// The initialiser runs before the body, so the old service is fetched before it is replaced.
SignerSettingsRegistration::SignerSettingsRegistration(std::shared_ptr<Tz::SignerSettings> settings)
    : previous_(Tz::ServiceLocator::instance().getService<Tz::SignerSettings>())
{
    Tz::ServiceLocator::instance().registerService<Tz::SignerSettings>(std::move(settings));
}

SignerSettingsRegistration::~SignerSettingsRegistration()
{
    Tz::ServiceLocator::instance().registerService<Tz::SignerSettings>(std::move(previous_));
}

} // namespace kelvo::cli
