#pragma once
// The result of the two-half consistency test of a scan: a typed record of 25 attributes and a
// link to the scanner parameters it was computed for. The host creates, fills and stores it;
// the library only defines and registers the class.
#include "core/LibraryClass.h"

#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"

namespace Tz {

class ScanConsistencyTestResult : public AttrContainer {
public:
    // The registry makes a node with create type 0 and no source (init not run).
    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        ~ClassCreator() override;
        Kr_1_1::BaseNode* create() const override;
        void initStatics() const override;
        void clearStatics() const override;
    };
    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    // 25 attributes and the closing row; the "ScannerParam" field and the closing row. Built
    // when the library loads.
    static const AttrDefinition attrDefs[26];
    static const FieldDefinition fieldDefs[2];
    static constexpr uint32_t LAST_ATTR = 25;
    static constexpr uint32_t SCANNER_PARAM_FIELD = 0;

    explicit ScanConsistencyTestResult(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT,
                                       const ScanConsistencyTestResult* source = nullptr)
        : AttrContainer(type, source)
    {
    }

    // The container's init and the attributes under a block of observer updates; without a
    // source also the field, the class name as name and every attribute at its default.
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
    // A new node initialised from this one; create type 3 means as new, without source.
    AttrContainer* duplicate(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT) const override;
    // A new node (init not run) for the class's own name, else null.
    static AttrContainer* checkCreateField(const Kr_1_1::String& className);

    int getLastHardCodedAttrToken() const override { return int(LAST_ATTR); }
    uint32_t getAttrToken(const Kr_1_1::String& name) const override;
    Kr_1_1::String getAttrName(uint32_t token) const override;
    const AttrDefinition* getAttrDefinition(uint32_t token) const override;
    // NO_INDEX for a null name.
    uint32_t getFieldToken(const Kr_1_1::String& name) const override;
    Kr_1_1::String getFieldName(uint32_t token) const override;
    Kr_1_1::String getFieldRegistryPrefix(const AttrContainer* container) const override;

    static void initStatics();
    static void clearStatics();
};

} // namespace Tz
