/*
 * Builds, names and defaults instances of a class described by two static tables, and answers name
 * and token lookups from them. One shared AttrTableStatics object serves those lookups, with
 * AttrContainer as the fallback for what it does not know; the class record's hooks build and
 * clear it. A node gets its attributes only in init(), which duplicate() runs itself while
 * create() and checkCreateField() do not.
 */
#include "targets/ScanConsistencyTestResult.h"

#include "core/AttrTableStatics.h"

#include "host/base/Mat4d.h"
#include "host/base/Vec.h"
#include "host/model/AttrTypes.h"

#include <vector>

namespace Tz {

namespace {

// Constructed by the first call, which lets Class() fix its place in the order of destruction.
AttrTableStatics& classStatics()
{
    static AttrTableStatics s(ScanConsistencyTestResult::attrDefs, ScanConsistencyTestResult::LAST_ATTR,
                              ScanConsistencyTestResult::fieldDefs);
    return s;
}

// Every attribute of a new result at its type's default: zero matrices and vectors, empty
// lists.
template <class T>
void setDefault(AttrContainer& c, uint32_t token)
{
    c.set<T>(token, T{}, &c, 0);
}

void setDefaults(AttrContainer& c)
{
    // Tokens count from 1, table rows from 0: token 1 reads attrDefs[0], token 25 reads
    // attrDefs[24], and the closing row attrDefs[25] is not touched.
    for (uint32_t token = 1; token <= ScanConsistencyTestResult::LAST_ATTR; ++token) {
        switch (ScanConsistencyTestResult::attrDefs[token - 1].typeCode) {
        case ATTR_MAT4D: setDefault<Kr_1_1::Mat4d<double>>(c, token); break;
        case ATTR_VEC3D: setDefault<Kr_1_1::Vec3d<double>>(c, token); break;
        case ATTR_INT32: setDefault<int32_t>(c, token); break;
        case ATTR_VEC_VEC3D: setDefault<std::vector<Kr_1_1::Vec3d<double>>>(c, token); break;
        case ATTR_DOUBLE: setDefault<double>(c, token); break;
        case ATTR_VEC_VEC4D: setDefault<std::vector<Kr_1_1::Vec4d<double>>>(c, token); break;
        case ATTR_VEC_INT32: setDefault<std::vector<int32_t>>(c, token); break;
        case ATTR_VEC_DOUBLE: setDefault<std::vector<double>>(c, token); break;
        // An attribute whose type code has no case stays as createAttributes() left it, so a new
        // type in the table needs a case here to get a default.
        default: break;
        }
    }
}

} // namespace

ScanConsistencyTestResult::ClassCreator::~ClassCreator()
{
    ScanConsistencyTestResult::clearStatics();
}

Kr_1_1::BaseNode* ScanConsistencyTestResult::ClassCreator::create() const
{
    return new ScanConsistencyTestResult(Kr_1_1::CREATE_DEFAULT, nullptr);
}

void ScanConsistencyTestResult::ClassCreator::initStatics() const
{
    ScanConsistencyTestResult::initStatics();
}

void ScanConsistencyTestResult::ClassCreator::clearStatics() const
{
    ScanConsistencyTestResult::clearStatics();
}

const Kr_1_1::TzClass* ScanConsistencyTestResult::Class()
{
    // The statics first, so that they outlive the record, whose destruction clears them.
    classStatics();
    static const ClassCreator record("ScanConsistencyTestResult", AttrContainer::Class(), theModule(), 0);
    return &record;
}

const Kr_1_1::TzClass* ScanConsistencyTestResult::getClassType() const
{
    return Class();
}

void ScanConsistencyTestResult::initStatics()
{
    classStatics().build();
}

void ScanConsistencyTestResult::clearStatics()
{
    classStatics().clear();
}

void ScanConsistencyTestResult::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    {
        BlockUpdateObservers block(CopyRelationTable::current(), source ? this : nullptr);
        AttrContainer::init(type, source);
        createAttributes(attrDefs, type, source);
        if (!source)
            createFields(fieldDefs, type, nullptr);
    }
    // Runs after the inner scope, so the observer block has ended, and after createAttributes(),
    // whose attributes setDefaults() fills. A copy skips it, or its name and values would be
    // reset.
    if (!source) {
        setName(Class()->getName(), 0);
        setDefaults(*this);
    }
}

AttrContainer* ScanConsistencyTestResult::duplicate(Kr_1_1::CreateType type) const
{
    const ScanConsistencyTestResult* source = type == Kr_1_1::CREATE_NO_SOURCE ? nullptr : this;
    // A virtual call in the base constructor would not reach this class's init(), so it follows as
    // a separate step with the same type and source.
    auto* c = new ScanConsistencyTestResult(type, source);
    c->init(type, source);
    return c;
}

AttrContainer* ScanConsistencyTestResult::checkCreateField(const Kr_1_1::String& className)
{
    if (className != Class()->getName())
        return nullptr;
    return new ScanConsistencyTestResult(Kr_1_1::CREATE_DEFAULT, nullptr);
}

uint32_t ScanConsistencyTestResult::getAttrToken(const Kr_1_1::String& name) const
{
    // The class's own names win over inherited ones; NO_TOKEN sends the lookup on to the base
    // class.
    const uint32_t token = classStatics().attrToken(name);
    return token != KeyTable::NO_TOKEN ? token : AttrContainer::getAttrToken(name);
}

Kr_1_1::String ScanConsistencyTestResult::getAttrName(uint32_t token) const
{
    Kr_1_1::String name = classStatics().attrName(token);
    return name.isNull() ? AttrContainer::getAttrName(token) : name;
}

const AttrDefinition* ScanConsistencyTestResult::getAttrDefinition(uint32_t token) const
{
    const AttrDefinition* def = classStatics().attrDefinition(token);
    return def ? def : AttrContainer::getAttrDefinition(token);
}

uint32_t ScanConsistencyTestResult::getFieldToken(const Kr_1_1::String& name) const
{
    if (name.isNull())
        return NO_INDEX;
    const uint32_t token = classStatics().fieldToken(name);
    // The base class is asked only if this node has field indices; otherwise NO_TOKEN is returned
    // as it is.
    if (token == KeyTable::NO_TOKEN && !getFieldIndices().empty())
        return AttrContainer::getFieldToken(name);
    return token;
}

Kr_1_1::String ScanConsistencyTestResult::getFieldName(uint32_t token) const
{
    Kr_1_1::String name = classStatics().fieldName(token);
    return name.isNull() ? AttrContainer::getFieldName(token) : name;
}

Kr_1_1::String ScanConsistencyTestResult::getFieldRegistryPrefix(const AttrContainer* container) const
{
    // The prefix is the class name of the container passed in, not of this node.
    if (container)
        return container->getClassType()->getName();
    return AttrContainer::getFieldRegistryPrefix(container);
}

} // namespace Tz
