#pragma once
// The host's I/O result codes are plain integers; 0 is success.
namespace Tz::IOMessages {
using IOResult = int;
}
