#pragma once
// Owning pointers of the input streams the library opens (stored streams, raw-folder files,
// camera files). Releasing one deletes the stream through its virtual destructor, which
// closes it; a null pointer is accepted.
#include "host/storage/ZipExtStream.h"

#include <istream>
#include <memory>

namespace Tz {

using IStreamPtr = std::unique_ptr<std::istream>;
using ZipExtIStreamPtr = std::unique_ptr<ZipExtIStream>;

inline void istreamPtrRelease(IStreamPtr& stream) noexcept
{
    stream.reset();
}

inline void zipExtIStreamPtrRelease(ZipExtIStreamPtr& stream) noexcept
{
    stream.reset();
}

} // namespace Tz
