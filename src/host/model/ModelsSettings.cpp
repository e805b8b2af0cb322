// The application settings of Models, typed here where the container class is complete.
#include "host/model/AttrContainer.h"
#include "host/model/Models.h"

namespace Tz {

Kr_1_1::SmartPtr<AttrContainer> Models::getApplicationSettings()
{
    return Kr_1_1::SmartPtr<AttrContainer>(static_cast<AttrContainer*>(slot(Slot::ApplicationSettings).get()));
}

void Models::setApplicationSettings(Kr_1_1::SmartPtr<AttrContainer> settings)
{
    setSlot(Slot::ApplicationSettings, Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(settings.get()));
}

} // namespace Tz
