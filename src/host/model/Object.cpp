/*
 * Keeps a tree in which a parent holds its children by smart pointer and a child points back with
 * a plain pointer. Adding, removing and destroying keep both directions in step, and the upward
 * loops for ancestors, root and transformations rely on a parent chain without cycles. Downward
 * walks hand objects to a visitor whose false return ends the walk: the list collectors return
 * true throughout, while the finder returns false at its first match and keeps that object.
 */
#include "host/model/Object.h"

#include "host/platform/Faults.h"

#include <algorithm>
#include <cmath>

TZ_HOST_CLASS_DEFINE(Tz::Object, Tz::AttrContainer, "ViDir")

namespace Tz {
namespace {

// General 4x4 inverse by Gauss-Jordan with partial pivoting; false for a singular matrix.
bool invert(Kr_1_1::Mat4d<double>& m)
{
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The matrix is stored by columns, so row 1, column 3 is m[13]; the right half starts
            // as the identity and ends as the inverse.
            a[r][c] = m.m[4 * c + r];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        // The largest entry left in this column is zero, so no pivot exists; m has not been
        // written yet and keeps its old value.
        if (a[pivot][col] == 0.0)
            return false;
        if (pivot != col)
            for (int c = 0; c < 8; ++c)
                std::swap(a[pivot][c], a[col][c]);
        // Copied first, because the loop turns a[col][col] into 1 while later columns still need
        // the old value; f below is saved for the same reason.
        const double d = a[col][col];
        for (int c = 0; c < 8; ++c)
            a[col][c] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            const double f = a[r][col];
            for (int c = 0; c < 8; ++c)
                a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[4 * c + r] = a[r][c + 4];
    return true;
}

} // namespace

Object::Object(int createType, Object* parent)
    : AttrContainer(static_cast<Kr_1_1::CreateType>(createType)), createType_(createType)
{
    if (parent) {
        // Straight into the list: a temporary smart pointer would delete a node nobody holds
        // yet if the add failed.
        parent->children_.items_.push_back(Kr_1_1::SmartPtr<Object>(this));
        parent_ = parent;
    }
}

Object::~Object()
{
    // Children may outlive this object through other references, so their unowned back pointers
    // must be cleared here.
    for (auto& c : children_.items_)
        if (c && c->parent_ == this)
            c->parent_ = nullptr;
}

void Object::init(int createType, const Object* source)
{
    createType_ = createType;
    AttrContainer::init(static_cast<Kr_1_1::CreateType>(createType), source);
}

bool Object::addChild(const Kr_1_1::SmartPtr<Object>& child, int mode)
{
    if (mode != ADD_CHILD && mode != ADD_CHILD_DETACH && mode != ADD_CHILD_36 && mode != ADD_CHILD_48)
        return false;
    // Taking in an ancestor would close a cycle, and loops such as getTreeRoot would then never
    // end.
    if (!child || child.get() == this || child->isAncestorOf(this))
        return false;
    // Tested before the old parent lets go, so a refused call leaves both trees unchanged.
    if (host::faults().hit("object.addChild"))
        return false;
    if (Object* old = child->parent_) {
        if (mode != ADD_CHILD_DETACH)
            return false;
        Kr_1_1::SmartPtr<Object> keep(child);  // the old parent may hold the last reference
        old->removeChild(child.get(), true);
    }
    children_.items_.push_back(child);
    child->parent_ = this;
    child->addMode_ = mode;
    return true;
}

bool Object::removeChild(const Object* child, bool)
{
    auto& items = children_.items_;
    auto it = std::find_if(items.begin(), items.end(), [child](const auto& c) { return c.get() == child; });
    if (!child || it == items.end())
        return false;
    Kr_1_1::SmartPtr<Object> keep = *it;  // released after the list is consistent again
    items.erase(it);
    keep->parent_ = nullptr;
    return true;
}

bool Object::removeChild(size_t index)
{
    if (index >= children_.items_.size())
        return false;
    // The pointer overload does the work, so the back link is cleared in one place.
    return removeChild(children_.items_[index].get(), true);
}

Kr_1_1::SmartPtr<Object> Object::getChild(size_t index) const
{
    return index < children_.items_.size() ? children_.items_[index] : nullptr;
}

const Object* Object::getTreeRoot() const
{
    const Object* o = this;
    while (o->parent_)
        o = o->parent_;
    return o;
}

bool Object::isAncestorOf(const Object* other) const
{
    for (const Object* o = other ? other->parent_ : nullptr; o; o = o->parent_)
        if (o == this)
            return true;
    return false;
}

// Each step multiplies the next outer trafo_ from the left: for this under P under root R, a null
// target gives R * P * this, and target P gives this object's trafo_ alone, since the stop
// object's own is left out.
Kr_1_1::Mat4d<double> Object::calcTrafoTo(const Object* target) const
{
    // Up to the target when it is an ancestor (or null, meaning the root frame).
    auto upTo = [this](const Object* stop) {
        auto m = Kr_1_1::Mat4d<double>::identity();
        for (const Object* o = this; o && o != stop; o = o->parent_)
            m = o->trafo_ * m;
        return m;
    };
    if (!target || target == this || target->isAncestorOf(this))
        return target == this ? Kr_1_1::Mat4d<double>::identity() : upTo(target);
    // Otherwise through the frame of the root: (target to root)^-1 * (this to root).
    auto targetToRoot = target->calcTrafoTo(nullptr);
    if (!invert(targetToRoot))
        return Kr_1_1::Mat4d<double>();  // no such transformation: all zero
    return targetToRoot * upTo(nullptr);
}

// Depth counts levels below the start: with maxDepth 1 the children are visited at depth 1, and
// the recursion into them returns at once. The copied list also holds references, so a child
// removed by the visitor stays alive until the loop ends.
bool Object::walk(ObjectVisitor& v, unsigned maxDepth, unsigned depth) const
{
    if (depth >= maxDepth)
        return true;
    // A copy: a visitor may change the tree it walks.
    const auto children = children_.items_;
    for (const auto& c : children) {
        if (!v.visitObject(*c, depth + 1))
            return false;
        if (!c->walk(v, maxDepth, depth + 1))
            return false;
    }
    return true;
}

void Object::structureVisitor(ObjectVisitor& visitor, int) const { walk(visitor, 0xFFFFFFFFu, 0); }

void Object::classTypeVisitor(CreateListBase& list, const Kr_1_1::TzClass* cls, int) const
{
    // The filter must be in place before the walk, as visitObject reads it. The list is not
    // cleared here, so a second call appends to earlier results.
    list.setClassFilter(cls);
    walk(list, list.maxDepth(), 0);
}

bool Object::accept(FindObject& finder, bool) const { return finder.search(this); }

bool CreateListBase::visitObject(const Object& object, unsigned)
{
    if (!cls_ || object.isKindOf(cls_))
        add(object);
    return true;
}

bool ConstCreateFilterObjList::visitObject(const Object& object, unsigned)
{
    if (!filter_ || filter_(object))
        items_.emplace_back(&object);
    return true;
}

FindObject::FindObject(const Kr_1_1::TzClass* cls, unsigned flags, unsigned depth)
    : cls_(cls), flags_(flags), depth_(depth)
{
}

FindObject::FindObject(const Kr_1_1::String& name, unsigned flags, unsigned depth)
    : name_(name), byName_(true), flags_(flags), depth_(depth)
{
}

FindObject::FindObject(const Kr_1_1::String& name, const Kr_1_1::TzClass* cls, unsigned flags, unsigned depth)
    : cls_(cls), name_(name), byName_(true), flags_(flags), depth_(depth)
{
}

FindObject::FindObject(const Uuid& id, unsigned flags, unsigned depth)
    : uuid_(id), byUuid_(true), flags_(flags), depth_(depth)
{
}

FindObject::FindObject(const Object* object, unsigned flags, unsigned depth)
    : object_(object), flags_(flags), depth_(depth)
{
}

// A given object decides alone by address; otherwise all criteria that are set must hold together.
// A nil identity matches nothing, and neither does a finder without any criterion, such as one
// built with a null class.
bool FindObject::matches(const Object& o) const
{
    if (object_)
        return &o == object_;
    if (cls_ && !o.isKindOf(cls_))
        return false;
    if (byName_ && !(o.getName() == name_))
        return false;
    if (byUuid_ && (uuid_.isNil() || !o.hasUuid() || !(o.getUuid() == uuid_)))
        return false;
    return cls_ || byName_ || byUuid_;
}

// The result is inverted for the walk: false means found, and match_ then holds a reference to the
// object.
bool FindObject::visitObject(const Object& object, unsigned)
{
    if (!matches(object))
        return true;
    match_ = Kr_1_1::SmartPtr<Object>(const_cast<Object*>(&object));
    return false;
}

bool FindObject::search(const Object* start)
{
    // Dropped first, so a finder used again cannot report the match of an earlier search.
    match_ = nullptr;
    if (!start)
        return false;
    if (!(flags_ & 1u) && !visitObject(*start, 0))
        return true;
    // Children down to depth_ levels (0 tests the start object alone).
    struct Down {
        static bool run(FindObject& f, const Object& o, unsigned levels, unsigned depth)
        {
            // With levels 2, children are tested at depth 0 and grandchildren at depth 1, and the
            // call at depth 2 stops.
            if (depth >= levels)
                return true;
            for (size_t i = 0; i < o.getNumChildren(); ++i) {
                auto c = o.getChild(i);
                if (!f.visitObject(*c, depth + 1) || !run(f, *c, levels, depth + 1))
                    return false;
            }
            return true;
        }
    };
    Down::run(*this, *start, depth_, 0);
    // The result of run only says whether the walk was cut short; match_ is what tells success.
    return bool(match_);
}

bool FindObject::searchUpwards(const Object* start)
{
    match_ = nullptr;
    if (!start)
        return false;
    unsigned level = 0;
    for (const Object* o = (flags_ & 1u) ? start->getParent() : start; o; o = o->getParent()) {
        if (matches(*o)) {
            match_ = Kr_1_1::SmartPtr<Object>(const_cast<Object*>(o));
            return true;
        }
        // With depth_ 1 and bit 0 clear, the start leaves level at 1 and the loop goes on; after
        // the parent level is 2 and it stops.
        if (++level > depth_ && depth_ != 0xFFFFFFFFu)
            break;
    }
    return false;
}

} // namespace Tz
