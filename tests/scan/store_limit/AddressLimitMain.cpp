// Run under an address-space limit (prlimit --as=2147483648): creating a compact store of 300
// million points must fail cleanly, with null, after the page fallback has given up.
#include "scan/stores/Scan2DataR.h"

#include "host/base/Memory.h"

#include <cstdio>

int main()
{
    Kr_1_1::SmartPtr<Tz::Scan2DataR> proto(new Tz::Scan2DataR);
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase> big = proto->create(30000, 10000, Kr_1_1::String(L""));
    if (big) {
        std::printf("a 300-million-point store was made under the limit\n");
        return 1;
    }
    // The store still works at a size that fits.
    const Kr_1_1::SmartPtr<Tz::Scan2DataBase> small = proto->create(100, 100, Kr_1_1::String(L""));
    if (!small || small->size() != 10000u) {
        std::printf("a small store could not be made after the failure\n");
        return 1;
    }
    std::printf("null as expected; reserve cleanups: %llu\n",
                static_cast<unsigned long long>(Tz::KeepMemoryForReallocator::cleanupCount()));
    return 0;
}
