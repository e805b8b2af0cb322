#pragma once
// Helpers of the stored-stream tests: in-memory streams, a stream buffer that counts its reads
// and can end early, the independent codec script, and a calibrated scene scan.
#include "calib/angles/Scan2DataCalib.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/Scan2DataBase.h"
#include "support/AnalyticCalib.h"
#include "synthetic/SceneScan.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace Tz::streamtest {

inline std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int x : b)
        s.push_back(static_cast<char>(x));
    return s;
}

inline std::string hex(const std::string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Serves `data` and counts the calls that fetch bytes; ends after `limit` bytes.
class CountingBuf : public std::streambuf {
public:
    explicit CountingBuf(std::string data, size_t limit = std::string::npos)
        : data_(std::move(data)), limit_(std::min(limit, data_.size()))
    {
    }
    int reads = 0;

protected:
    int_type underflow() override
    {
        ++reads;
        if (pos_ >= limit_)
            return traits_type::eof();
        return traits_type::to_int_type(data_[pos_]);
    }
    int_type uflow() override
    {
        const int_type c = underflow();
        if (c != traits_type::eof())
            ++pos_;
        return c;
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        ++reads;
        const size_t k = std::min<size_t>(static_cast<size_t>(n), limit_ - pos_);
        data_.copy(s, k, pos_);
        pos_ += k;
        return static_cast<std::streamsize>(k);
    }
    std::streamsize showmanyc() override { return static_cast<std::streamsize>(limit_ - pos_); }

private:
    std::string data_;
    size_t limit_;
    size_t pos_ = 0;
};

// An istream that owns its CountingBuf.
class CountingStream : public std::istream {
public:
    explicit CountingStream(std::string data, size_t limit = std::string::npos)
        : std::istream(nullptr), buf_(std::move(data), limit)
    {
        rdbuf(&buf_);
    }
    int reads() const { return buf_.reads; }

private:
    CountingBuf buf_;
};

inline std::unique_ptr<std::istream> memStream(const std::string& s)
{
    return std::make_unique<std::istringstream>(s);
}

// Runs tests/support/stored_stream.py with the arguments; its output lines and exit code.
struct PyResult {
    int exitCode = -1;
    std::vector<std::string> lines;
};

// Runs a shell command; its output lines and exit code.
inline PyResult runCommand(const std::string& cmd)
{
    PyResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::string all;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        all.append(buf.data(), n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(all);
    std::string line;
    while (std::getline(in, line))
        r.lines.push_back(line);
    return r;
}

inline PyResult runCodec(const std::string& args)
{
    return runCommand("python3 " KELVO_SOURCE_DIR "/tests/support/stored_stream.py " + args);
}

// A scene scan of rows x cols in a plain store with a closed-form angular calibration (the
// raw distance is the distance), so that every stream can be written.
struct SceneFixture {
    Kr_1_1::SmartPtr<testsupport::TestStore> scan;
    Kr_1_1::SmartPtr<testsupport::AnalyticCalib> calib;
};

inline SceneFixture sceneScan(int rows, int cols)
{
    Scan2DataBase::initStatics();
    SceneFixture f;
    f.scan = testsupport::TestStore::make(testsupport::sceneRecord(rows, cols));
    f.calib = Kr_1_1::SmartPtr<testsupport::AnalyticCalib>(new testsupport::AnalyticCalib(rows, cols));
    f.scan->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>(f.calib.get()));
    testsupport::fillScene(*f.scan);
    return f;
}

} // namespace Tz::streamtest
