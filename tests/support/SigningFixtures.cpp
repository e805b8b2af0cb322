/*
 * Provides keys, files and signatures for signing tests, with the openssl command line as an
 * independent second implementation. testKeysAvailable has a script create the keys in the build
 * tree; keyFile and makeSignerSettings rely on those files, so it has to be called first. The
 * other helpers read, write and alter files, or build quoted commands for shell, where exit status
 * 0 means success.
 */
#include "support/SigningFixtures.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

namespace kelvo::test {

namespace fs = std::filesystem;

fs::path testKeysDir() { return fs::path(KELVO_BINARY_DIR) / "test-keys"; }

bool testKeysAvailable()
{
    // The script runs at most once per process, and only when the marker file "complete" is
    // absent. Its exit status is not used: the marker decides, and a failed attempt is not
    // repeated.
    static std::once_flag once;
    std::call_once(once, [] {
        if (!fs::exists(testKeysDir() / "complete"))
            shell("sh " + quote(fs::path(KELVO_SOURCE_DIR) / "tests/support/make_test_keys.sh") + " " +
                  quote(testKeysDir()));
    });
    return fs::exists(testKeysDir() / "complete");
}

std::string keyFile(const std::string& name, const char* suffix) { return (testKeysDir() / (name + suffix)).string(); }

std::shared_ptr<Tz::SignerSettings>
makeSignerSettings(const std::string& signer,
                   const std::vector<std::pair<std::string, Tz::SignerSettings::HashAlg>>& trusted, bool withPublicPem)
{
    auto s = std::make_shared<Tz::SignerSettings>();
    // An empty signer leaves the private key empty, which gives settings with trusted keys only.
    if (!signer.empty()) {
        const std::vector<char> der = readBytes(keyFile(signer, ".pk8.der"));
        s->pkcs8Der.assign(der.begin(), der.end());
        if (withPublicPem)
            s->signingPublicKeyPem = readText(keyFile(signer, ".pub.pem"));
    }
    for (const auto& [name, hash] : trusted)
        s->trusted.push_back({readText(keyFile(name, ".pub.pem")), hash});
    return s;
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<char> readBytes(const fs::path& p)
{
    const std::string s = readText(p);
    return std::vector<char>(s.begin(), s.end());
}

void writeBytes(const fs::path& p, std::string_view bytes)
{
    // A bare file name has an empty parent path, so there is no directory to create.
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

void writeBytes(const fs::path& p, const std::vector<char>& bytes)
{
    writeBytes(p, std::string_view(bytes.data(), bytes.size()));
}

std::vector<char> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<char> v(n);
    // The standard fixes the output of mt19937, so a seed gives the same bytes everywhere; a
    // distribution's results could differ between libraries.
    for (char& c : v)
        c = static_cast<char>(gen() & 0xFF);
    return v;
}

void flipByte(const fs::path& p, uint64_t offset, uint8_t mask)
{
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    f.get(c);
    // Reading moved the position on by one, and a file stream needs a seek between reading and
    // writing.
    f.seekp(static_cast<std::streamoff>(offset));
    // XOR with mask 0x01 turns 0x41 into 0x40, and a second call restores it. An offset past the
    // end fails the read, so nothing is written and the check below throws.
    f.put(static_cast<char>(c ^ static_cast<char>(mask)));
    if (!f)
        throw std::runtime_error("cannot change " + p.string());
}

int shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    // system returns a wait status, not the exit code: exit 3 gives 3, and an end by a signal
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const fs::path& p)
{
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so it closes, adds an escaped quote
    // and reopens: it's becomes 'it'\''s'.
    for (char c : p.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool opensslVerifies(const fs::path& message, const fs::path& signature, const std::string& publicPem, const char* alg)
{
    // The salt must be as long as the digest; a signature with another salt length is rejected. A
    // missing openssl also gives false, since its output is discarded.
    return shell(std::string("openssl dgst -") + alg +
                 " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -verify " + quote(publicPem) +
                 " -signature " + quote(signature) + " " + quote(message) + " > /dev/null 2>&1") == 0;
}

bool opensslSign(const fs::path& message, const fs::path& signature, const std::string& privatePem, const char* alg)
{
    return shell(std::string("openssl dgst -") + alg + " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -sign " +
                 quote(privatePem) + " -out " + quote(signature) + " " + quote(message) + " 2> /dev/null") == 0;
}

int makeHashList(const fs::path& folder, const std::string& options)
{
    // options goes in unquoted so that it can carry several arguments; the folder is quoted and
    // stays one.
    return shell("sh " + quote(fs::path(KELVO_SOURCE_DIR) / "tests/support/make_hash_list.sh") + " " + options + " " +
                 quote(folder));
}

} // namespace kelvo::test
