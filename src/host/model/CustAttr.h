#pragma once
// Custom attributes: an attribute a caller adds to a container under a name of its own (the
// scan-group marker is one), at the container's next free index.
#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"

namespace Tz {

template <class T>
class CustAttr {
public:
    // Sets the value of the custom attribute `name`, adding it when the container has none;
    // null when the container refuses it.
    static Attr<T>* add(AttrContainer& container, const Kr_1_1::String& name, const T& value)
    {
        if (Attr<T>* a = find(container, name)) {
            a->setValue(value);
            return a;
        }
        const uint32_t index = container.nextAddIndex();
        auto* a = static_cast<Attr<T>*>(container.createAttribute(index, AttrTraits<T>::code));
        if (!a)
            return nullptr;
        container.setAttrName(index, name);
        a->setValue(value);
        return a;
    }
    // The custom attribute of that name and type; null when there is none.
    static Attr<T>* find(const AttrContainer& container, const Kr_1_1::String& name)
    {
        for (uint32_t i : container.getAttributeIndices())
            if (container.getOwnAttrName(i) == name)
                return container.template getAttr<T>(i);
        return nullptr;
    }
};

} // namespace Tz
