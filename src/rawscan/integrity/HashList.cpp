/*
 * Turns a hash list into records, from a stream or from memory. The two readers cut the lines in
 * their own way but pass each one to parseLine, so they share its rules and both stop when it
 * returns false.
 */
#include "rawscan/integrity/HashList.h"

namespace Tz {

namespace {

// False for the empty line that ends the list.
bool parseLine(std::string_view line, std::vector<HashListRecord>& records)
{
    // Done before the empty test, so a blank line written with CR LF also ends the list.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        return false;
    HashListRecord record;
    // The first marker splits the line: "AB12 *a *b" gives the hash "AB12" and the name "a *b".
    const size_t marker = line.find(" *");
    if (marker == std::string_view::npos) {
        record.hash = std::string(line);
        record.name = Kr_1_1::String(L"");
    } else {
        record.hash = std::string(line.substr(0, marker));
        record.name = Kr_1_1::String(line.substr(marker + 2));
    }
    records.push_back(std::move(record));
    return true;
}

} // namespace

std::vector<HashListRecord> readHashList(std::istream& in)
{
    std::vector<HashListRecord> records;
    std::string line;
    while (std::getline(in, line)) {
        if (!parseLine(line, records))
            break;
    }
    return records;
}

std::vector<HashListRecord> readHashList(std::string_view bytes)
{
    std::vector<HashListRecord> records;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view line = bytes.substr(0, end);
        if (!parseLine(line, records))
            break;
        // The last line may lack a line feed. Leaving here also matters because end + 1 would wrap
        // to 0, and the same line would be parsed forever.
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return records;
}

} // namespace Tz
