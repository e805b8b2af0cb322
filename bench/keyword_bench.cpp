// Keyword format: writing and reading a table of 10^6 doubles at round-trip precision,
// against std::to_chars / std::from_chars on the same values in the same run.
#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <istream>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

namespace keyword_bench {

constexpr size_t COUNT = 1000000;
// Seventeen significant digits are enough to restore any IEEE double exactly.
constexpr int PRECISION = 17;

// The table is made at the first call and then shared, and the constant seed gives the same values
// in each run. Callers fetch it before their timed loop, so its creation is not measured.
const std::vector<double>& values()
{
    static const std::vector<double> v = [] {
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
        // The power of ten runs from -12 to 12 inclusive, which spreads the values over both fixed
        // and exponent notation.
        std::uniform_int_distribution<int> exponent(-12, 12);
        std::vector<double> out(COUNT);
        for (double& x : out)
            x = mantissa(rng) * std::pow(10.0, exponent(rng));
        return out;
    }();
    return v;
}

// A stream buffer over one preallocated block, so neither side pays for growth.
class BlockBuf : public std::streambuf {
public:
    // The buffer keeps a reference, so the block must outlive it and must not be resized while in
    // use. Overflow and underflow are not overridden: writing past the block fails the stream, and
    // reading past n meets the end of file.
    explicit BlockBuf(std::vector<char>& block) : block_(block) {}
    // Setting the put area again moves the write position back to the start, so each pass
    // overwrites the same bytes.
    void startWriting() { setp(block_.data(), block_.data() + block_.size()); }
    void startReading(size_t n) { setg(block_.data(), block_.data(), block_.data() + n); }
    size_t written() const { return static_cast<size_t>(pptr() - pbase()); }

private:
    std::vector<char>& block_;
};

std::vector<char>& block()
{
    // A value needs at most 24 bytes here: a sign, 17 digits, a point, a four-character exponent
    // and the line feed. At 32 bytes each the block also has room for the table's heading and
    // braces.
    static std::vector<char> b(COUNT * 32);
    return b;
}

// The text both readers parse: one value per line.
const std::string& text()
{
    static const std::string t = [] {
        std::string s;
        char buf[64];
        for (double v : values()) {
            // The result is not null-terminated; r.ptr marks its end, and the append relies on
            // that.
            auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, PRECISION);
            s.append(buf, r.ptr);
            s.push_back('\n');
        }
        return s;
    }();
    return t;
}

void KeywordWriteDoubles(benchmark::State& state)
{
    const auto& v = values();
    BlockBuf buf(block());
    std::ostream os(&buf);
    for (auto _ : state) {
        buf.startWriting();
        Tz::WriteToScope scope(os);
        // Set after the scope is opened and again in each pass, so the 17 digits apply to the
        // values whatever state the stream had before.
        os.precision(PRECISION);
        for (double x : v) {
            Tz::DataOutFormat<double>::put(os, x);
            os.put('\n');
        }
        benchmark::DoNotOptimize(buf.written());
    }
    // This compares the length of the last pass with the text from std::to_chars. It shows that
    // both writers produce equally many bytes, not that the bytes are equal.
    if (buf.written() != text().size())
        state.SkipWithError("unexpected output size");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(COUNT));
}

void ToCharsDoubles(benchmark::State& state)
{
    const auto& v = values();
    std::vector<char>& out = block();
    for (auto _ : state) {
        char* p = out.data();
        char* end = out.data() + out.size();
        for (double x : v) {
            // The returned pointer is where the next character goes, so the values are chained
            // without measuring any length.
            p = std::to_chars(p, end, x, std::chars_format::general, PRECISION).ptr;
            *p++ = '\n';
        }
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(COUNT));
}

// The same values as a sized text table, the way compensation tables are stored.
void KeywordReadDoubles(benchmark::State& state)
{
    const std::string t = "Table " + std::to_string(COUNT) + " {\n" + text() + "\n}\n";
    std::vector<char>& b = block();
    // The block is shared with the writing benchmarks, so it is filled here and the reading does
    // not depend on which benchmark ran before.
    std::copy(t.begin(), t.end(), b.begin());
    BlockBuf buf(b);
    std::istream is(&buf);
    double sum = 0;
    bool ok = true;
    for (auto _ : state) {
        buf.startReading(t.size());
        // Error or end-of-file bits left by one pass would make the next pass read nothing.
        is.clear();
        Tz::ReadFromScope scope(is);
        size_t n = 0;
        Tz::DataInFormat<size_t>::get(is, n);
        scope->nextKeyword();
        double x = 0;
        for (size_t i = 0; i < n; ++i) {
            Tz::DataInFormat<double>::get(is, x);
            sum += x;
        }
        scope->nextKeyword();
        // The flag gathers the result of all passes, so one bad pass is still reported after the
        // loop. Comparing n matters because the count read from the stream also drives the value
        // loop.
        ok = ok && n == COUNT && !is.fail() && scope->isEndOfBlock();
        benchmark::DoNotOptimize(sum);
    }
    if (!ok)
        state.SkipWithError("read failed");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(COUNT));
}

void FromCharsDoubles(benchmark::State& state)
{
    const std::string& t = text();
    double sum = 0;
    for (auto _ : state) {
        const char* p = t.data();
        const char* end = t.data() + t.size();
        double x = 0;
        while (p < end) {
            // std::from_chars skips no white space. Without the step over the line feed it would
            // stop at once on the next call and return the same pointer, and the loop would not
            // end.
            p = std::from_chars(p, end, x).ptr;
            sum += x;
            ++p;  // the line feed
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(COUNT));
}

BENCHMARK(KeywordWriteDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(ToCharsDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(KeywordReadDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(FromCharsDoubles)->Unit(benchmark::kMillisecond);

} // namespace keyword_bench

BENCHMARK_MAIN();
