/*
 * Plugs a FilterFirstLoad into the scan load: the adapter turns the load's run call into the
 * filter's, and makeFirstLoadFilter builds one adapter per call from the settings it gets.
 * Installing and removing change just the firstLoadFilter member of the load extensions and set
 * the rest back as read.
 */
#include "plugin/FirstLoadFilterHook.h"

#include "filters/FilterFirstLoad.h"

namespace Tz {
namespace {

class FirstLoadFilterAdapter : public FirstLoadFilter {
public:
    explicit FirstLoadFilterAdapter(const DefaultFilterSettings& settings)
        : filter_(new FilterFirstLoad(settings, 0))
    {
    }
    // The load holds the selection of the whole scan; the set filters every cell anyway.
    int run(Kr_1_1::SmartPtr<Scan2DataBase> scan, const RectSelection&) override { return filter_->run(scan); }

private:
    Kr_1_1::SmartPtr<FilterFirstLoad> filter_;
};

} // namespace

std::unique_ptr<FirstLoadFilter> makeFirstLoadFilter(const DefaultFilterSettings& settings)
{
    return std::make_unique<FirstLoadFilterAdapter>(settings);
}

void installFirstLoadFilter()
{
    LoadExtensions e = loadExtensions();
    e.firstLoadFilter = makeFirstLoadFilter;
    setLoadExtensions(std::move(e));
}

void removeFirstLoadFilter()
{
    using Factory = decltype(&makeFirstLoadFilter);
    LoadExtensions e = loadExtensions();
    // Type and address must both match: a host's own factory may have the same signature.
    const Factory* installed = e.firstLoadFilter.target<Factory>();
    if (!installed || *installed != &makeFirstLoadFilter)
        return;
    e.firstLoadFilter = nullptr;
    setLoadExtensions(std::move(e));
}

} // namespace Tz
