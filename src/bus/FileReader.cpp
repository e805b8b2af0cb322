/*
 * Opens a file once and pushes its bytes block by block through a de-marshaller into the caller's
 * processor. The position is never rewound and copies share it, so another readFile goes on where
 * the last one stopped.
 */
#include "bus/FileReader.h"

#include "bus/VarnelBusLiteProtocol.h"

#include <cstdio>
#include <vector>

namespace Tz {

FileReader::FileReader(const Kr_1_1::String& path) : path_(path)
{
    const std::string name = path.toUtf8();
    if (std::FILE* f = std::fopen(name.c_str(), "rb"))
        file_ = std::shared_ptr<std::FILE>(f, [](std::FILE* p) { std::fclose(p); });
    std::printf("File  name %s\n", name.c_str());
    std::fflush(stdout);
    if (!file_)
        std::fprintf(stderr, "File error\n");
}

bool FileReader::readFile(VarnelBusLiteMessageProcessor& target)
{
    if (!file_)
        return false;
    VarnelBusLiteDeMarshaller demarshaller(target);
    std::vector<uint8_t> block(BLOCK_SIZE);
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), file_.get());
        if (n > 0)
            demarshaller.process(n, block.data());
        // A short block alone decides nothing; the error flag is asked before the end-of-file
        // flag.
        if (n < block.size()) {
            if (std::ferror(file_.get()))
                return false;
            if (std::feof(file_.get()))
                return true;
        }
    }
}

} // namespace Tz
