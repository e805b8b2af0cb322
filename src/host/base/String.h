#pragma once
// The host's reference-counted, immutable wide string. A default-constructed String is
// null; String(L"") is empty but not null. Both compare equal; only isNull() differs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kr_1_1 {

class Module;

// Shared text of a String. Embedded NULs are kept.
class StringVal {
public:
    explicit StringVal(std::wstring text) : text_(std::move(text)) {}

    // Decodes narrow text: cp -1, 0 and 65001 are UTF-8 (an invalid byte becomes its own
    // code point, so decoding never fails); 1252 and 28591 are Latin-1. len -1 reads up to
    // the terminating zero. Returns a value with one reference held by the caller.
    static StringVal* construct(const char* text, int64_t len = -1, int cp = -1);

    void ref() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; frees the value on the last one.
    void unref() const noexcept;
    uint32_t refCount() const noexcept { return count_.load(std::memory_order_relaxed); }

    const std::wstring& text() const noexcept { return text_; }

private:
    mutable std::atomic<uint32_t> count_{1};
    std::wstring text_;
};

class String {
public:
    String() noexcept = default;
    String(const wchar_t* text);
    String(const wchar_t* text, size_t len);
    String(std::wstring text);
    String(std::wstring_view text);
    // Narrow text is UTF-8.
    explicit String(const char* text);
    explicit String(std::string_view utf8);
    explicit String(const std::string& utf8) : String(std::string_view(utf8)) {}
    // Adopts a value from StringVal::construct (its reference passes to the String).
    static String adopt(StringVal* value) noexcept;

    String(const String& other) noexcept;
    String(String&& other) noexcept : val_(other.val_) { other.val_ = nullptr; }
    String& operator=(const String& other) noexcept;
    String& operator=(String&& other) noexcept;
    // A record's tables hold thousands of null names: they cost no call.
    ~String()
    {
        if (val_)
            release();
    }

    bool isNull() const noexcept { return val_ == nullptr; }
    bool isEmpty() const noexcept { return size() == 0; }
    bool empty() const noexcept { return isEmpty(); }
    size_t size() const noexcept { return val_ ? val_->text().size() : 0; }
    size_t length() const noexcept { return size(); }
    // Never null: a null String gives "".
    const wchar_t* c_str() const noexcept;
    const std::wstring& wstr() const noexcept;
    std::wstring_view view() const noexcept { return wstr(); }
    wchar_t operator[](size_t i) const { return wstr()[i]; }
    const StringVal* value() const noexcept { return val_; }

    // UTF-8 forms.
    std::string toUtf8() const;
    std::string stringUTF8() const { return toUtf8(); }
    std::string stringAnsi() const { return toUtf8(); }
    // 8-bit round trip: each byte is one code point 0..255, and back (higher code points
    // become '?').
    static String fromLatin1(std::string_view bytes);
    std::string toLatin1() const;

    // The one double-to-text form of the host: shortest text that reads back exactly,
    // locale independent. Fixed notation for 1e-7 <= |v| < 1e21, otherwise d.ddde+NN.
    static String number(double v);
    static String number(int64_t v);
    static String number(int v) { return number(static_cast<int64_t>(v)); }
    static String number(unsigned v) { return number(static_cast<int64_t>(v)); }
    static String number(uint64_t v);
    static std::string doubleText(double v);

    // printf in the C locale. The narrow form takes a narrow format (%ls for wide text).
    static String format(const char* fmt, ...);
    static String format(const wchar_t* fmt, ...);

    String& operator+=(const String& s);
    String& operator+=(const wchar_t* s);
    String& operator+=(wchar_t c);
    String& operator+=(double v);
    String& operator+=(int v);
    String& operator+=(int64_t v);
    String& operator+=(unsigned v);
    String& operator+=(uint64_t v);

    String substr(size_t pos, size_t count = std::wstring::npos) const;
    size_t find(const String& s, size_t pos = 0) const { return wstr().find(s.wstr(), pos); }
    size_t find(wchar_t c, size_t pos = 0) const { return wstr().find(c, pos); }
    size_t rfind(wchar_t c, size_t pos = std::wstring::npos) const { return wstr().rfind(c, pos); }
    bool startsWith(const String& s) const { return wstr().starts_with(s.wstr()); }
    bool endsWith(const String& s) const { return wstr().ends_with(s.wstr()); }
    String trimmed() const;
    String toUpper() const;  // ASCII and Latin-1
    String toLower() const;  // ASCII and Latin-1

    // Whole-text number parsing (leading and trailing blanks allowed).
    std::optional<int64_t> toInt() const;
    std::optional<double> toDouble() const;

    // 0 when equal with ASCII and Latin-1 letters folded; otherwise the sign of the first
    // difference.
    int compareIgnoreCase(const String& other) const;
    int compare(const String& other) const { return wstr().compare(other.wstr()); }

    // String resource of a module; null when it is missing.
    static String loadFromResource(uint32_t id, const Module& module);

    friend bool operator==(const String& a, const String& b) noexcept { return a.wstr() == b.wstr(); }
    friend bool operator<(const String& a, const String& b) noexcept { return a.wstr() < b.wstr(); }
    friend auto operator<=>(const String& a, const String& b) noexcept { return a.wstr() <=> b.wstr(); }

private:
    void release() noexcept;
    void append(std::wstring_view tail);

    StringVal* val_ = nullptr;
};

String operator+(const String& a, const String& b);
String operator+(const String& a, const wchar_t* b);
String operator+(const wchar_t* a, const String& b);

// UTF-8 out; one blank-separated word in.
std::ostream& operator<<(std::ostream& os, const String& s);
std::istream& operator>>(std::istream& is, String& s);

std::string toUtf8(std::wstring_view text);
std::wstring fromUtf8(std::string_view text);

// Splits at every character for which pred is true.
std::vector<String> splitString(const String& s, const std::function<bool(wchar_t)>& pred,
                                bool keepEmpty);

struct StringHash {
    size_t operator()(const String& s) const noexcept { return std::hash<std::wstring>{}(s.wstr()); }
};

} // namespace Kr_1_1
