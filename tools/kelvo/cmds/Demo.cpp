// demo: the main job in one run. With the plug-in attached as the host attaches it, a small
// synthetic recording is made, signed with a key made for this run, verified and loaded, by the
// subcommands a user would chain (plugin-info, raw-record --sign, raw-verify, raw-load).
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/TemporaryFolder.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::cli {

int pluginInfoCommand(Context& ctx);  // PluginInfo.cpp
int rawRecordCommand(Context& ctx);   // RawRecord.cpp
int rawVerifyCommand(Context& ctx);   // RawVerify.cpp
int rawLoadCommand(Context& ctx);     // RawLoad.cpp

namespace {

namespace fs = std::filesystem;

// A grid the stand-in scanner's record accepts line by line: one half of 40,000 points per
// line (its mirror encoder's steps), eight lines.
constexpr const char* ROWS = "40000";
constexpr const char* LINES = "8";
constexpr const char* MODE = "1";

constexpr unsigned KEY_BITS = 2048;

void writePrivate(const fs::path& path, const std::string& bytes)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// An RSA key pair for this run and the settings that name it: PKCS#8 DER private key, PEM
// public key, the public key trusted for the hash list (SHA-1, the signer's hash).
fs::path makeKeys(const fs::path& dir)
{
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSA::PrivateKey key;
    key.GenerateRandomWithKeySize(rng, KEY_BITS);
    const CryptoPP::RSA::PublicKey pub(key);

    std::string der;
    {
        CryptoPP::StringSink sink(der);
        key.Save(sink);  // PKCS#8 PrivateKeyInfo
    }
    writePrivate(dir / "signer.pk8.der", der);

    std::string spki, base64;
    {
        CryptoPP::StringSink sink(spki);
        pub.Save(sink);  // X.509 SubjectPublicKeyInfo
    }
    CryptoPP::StringSource(spki, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(base64), true, 64));
    writePrivate(dir / "signer.pub.pem", "-----BEGIN PUBLIC KEY-----\n" + base64 + "-----END PUBLIC KEY-----\n");

    const fs::path settings = dir / "settings.json";
    writePrivate(settings, R"({"signingKey": "signer.pk8.der", "signingPublicKey": "signer.pub.pem",)"
                           "\n"
                           R"( "trustedVerificationKeys": [{"key": "signer.pub.pem", "hash": "SHA-1"}]})"
                           "\n");
    return settings;
}

// One subcommand in this process, its result as JSON. A step that does not succeed ends the
// demo as a failed job, with the step named.
Json::Value runStep(Context& ctx, const char* name, Handler handler, std::vector<std::string> tokens)
{
    Args args(std::move(tokens));
    Output out(true);
    Context step{args, out, ctx.progress, ctx.log};
    int code = EXIT_JOB_FAILED;
    try {
        code = handler(step);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(name) + ": " + e.what());
    }
    if (code != EXIT_OK)
        throw std::runtime_error(std::string(name) + " gave exit code " + std::to_string(code));
    return out.result();
}

} // namespace

int demoCommand(Context& ctx)
{
    const std::optional<std::string> given = ctx.args.positional();
    ctx.args.done();

    fs::path dir;
    if (given) {
        dir = fs::absolute(*given).lexically_normal();
        // A second recording into the same folder would mix with the first.
        for (const char* part : {"scan", "keys"})
            if (fs::exists(dir / part))
                throw InputError((dir / part).string() + " exists: the demo records only into a new folder");
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir))
            throw InputError("cannot make " + dir.string());
    } else {
        dir = newTemporaryFolder("kelvo-demo");
    }
    const fs::path scan = dir / "scan";
    const fs::path keys = dir / "keys";

    const Json::Value plugin = runStep(ctx, "plugin-info", pluginInfoCommand, {});
    const std::string settings = makeKeys(keys).string();
    const Json::Value recorded = runStep(ctx, "raw-record", rawRecordCommand,
                                         {scan.string(), "--rows", ROWS, "--cols", LINES, "--mode", MODE,
                                          "--sign", "--settings", settings});
    const Json::Value verified = runStep(ctx, "raw-verify", rawVerifyCommand, {scan.string(), "--settings", settings});
    if (!verified["verified"].asBool())
        throw std::runtime_error("raw-verify: not verified");
    const Json::Value loaded = runStep(ctx, "raw-load", rawLoadCommand, {scan.string(), "--settings", settings});

    Json::Value& r = ctx.out.result();
    r["folder"] = dir.string();
    r["scan"] = scan.string();
    r["keys"] = keys.string();
    r["classes"] = plugin["classes"].size();
    r["commands"] = plugin["commands"].size();
    r["recorded"] = recorded;
    r["verification"] = verified;
    r["load"] = loaded;

    if (!ctx.out.json()) {
        std::ostream& o = ctx.out.text();
        o << "folder " << dir.string() << "\n"
          << "plug-in attached: " << plugin["classes"].size() << " classes, " << plugin["commands"].size()
          << " commands\n"
          << "keys made for this run in " << keys.string() << "\n"
          << "recorded " << scan.string() << ": " << recorded["rows"].asInt64() << " rows x "
          << recorded["columns"].asInt64() << " columns, " << recorded["totalBytes"].asInt64() << " bytes, signed\n"
          << "verified\n"
          << "load summary\n"
          << "  result " << loaded["result"].asInt() << "\n"
          << "  rows " << loaded["rows"].asInt64() << "\n"
          << "  columns " << loaded["columns"].asInt64() << " (loaded " << loaded["loadedColumns"].asInt64()
          << ", dropped " << loaded["droppedColumns"].asInt64() << ")\n"
          << "  signature revision " << loaded["signatureRevision"].asInt() << "\n"
          << "  write protections " << loaded["writeProtections"].asInt() << "\n"
          << "  range " << loaded["range"].asDouble() << "\n"
          << "  first-load filter "
          << (loaded["firstLoadFilter"]["ran"].asBool()
                  ? std::to_string(loaded["firstLoadFilter"]["hits"].asInt()) + " hits"
                  : std::string("off"))
          << "\n"
          << "  seconds " << loaded["seconds"].asDouble() << ", points per second "
          << loaded["pointsPerSecond"].asDouble() << "\n";
    }
    return EXIT_OK;
}

} // namespace kelvo::cli
