#pragma once
// The project tree: objects with ordered children, a weak parent link and a transformation
// into the parent's frame. Callers change and walk the tree while they hold the model
// context (AllocMain); the tree takes no lock of its own.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/Mat4d.h"
#include "host/base/String.h"
#include "host/base/Uuid.h"
#include "host/model/AttrContainer.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Tz {

class FindObject;
class ConstFindObject;
class Object;

// Walks objects; visitObject returns false to end the walk.
class ObjectVisitor {
public:
    virtual ~ObjectVisitor() = default;
    virtual bool visitObject(const Object& object, unsigned depth) = 0;
};

// The children of an object, in order.
class ChildList {
public:
    size_t getListSize() const noexcept { return items_.size(); }
    const Kr_1_1::SmartPtr<Object>& at(size_t i) const { return items_.at(i); }
    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

private:
    friend class Object;
    std::vector<Kr_1_1::SmartPtr<Object>> items_;
};

class Object : public AttrContainer {
public:
    TZ_HOST_CLASS();

    // addChild modes. 32 moves a child that has a parent; the others take only a child
    // without one.
    static constexpr int ADD_CHILD = 16;
    static constexpr int ADD_CHILD_DETACH = 32;
    static constexpr int ADD_CHILD_36 = 36;
    static constexpr int ADD_CHILD_48 = 48;

    // With a parent, the new object is added to it as its last child (mode 16).
    explicit Object(int createType = 0, Object* parent = nullptr);
    ~Object() override;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // The host's initialisation of a new tree node (callers pass 0 or 3 and no source); with a
    // source, the container's copy of its attributes and fields.
    using AttrContainer::init;
    void init(int createType, const Object* source);
    int getCreateType() const noexcept { return createType_; }

    // Appends child for the modes above; false for a null child, an unknown mode, the object
    // itself or one of its ancestors, a child that has a parent (except with mode 32), or
    // when the fault point "object.addChild" fires.
    virtual bool addChild(const Kr_1_1::SmartPtr<Object>& child, int mode);
    // False when child is not a child of this object. The flag is the host's notify switch.
    bool removeChild(const Object* child, bool notify = true);
    bool removeChild(size_t index);
    // Children in order; the list holds their references.
    const ChildList& getChildList() const noexcept { return children_; }
    size_t getNumChildren() const noexcept { return children_.getListSize(); }
    Kr_1_1::SmartPtr<Object> getChild(size_t index) const;
    // The parent is not held: null for a root or after the parent went away.
    Object* getParent() const noexcept { return parent_; }
    // The mode this object was added to its parent with (0 while it has none; the stand-in's
    // record).
    int getAddMode() const noexcept { return parent_ ? addMode_ : 0; }
    // The outermost ancestor (the object itself without parent).
    const Object* getTreeRoot() const;
    bool isAncestorOf(const Object* other) const;

    // The host's object flag (scan fits and scan managers of a scan group carry it).
    void setObjectFlag(bool on) noexcept { objectFlag_ = on; }
    bool getObjectFlag() const noexcept { return objectFlag_; }

    // Maps this object's coordinates into its parent's frame; identity unless set.
    const Kr_1_1::Mat4d<double>& getTrafo() const noexcept { return trafo_; }
    void setTrafo(const Kr_1_1::Mat4d<double>& m) { trafo_ = m; }
    // From this object's frame into the frame of target (null: the frame of the tree's root,
    // that is, every transformation up to and including the root's). A target that is not
    // an ancestor goes through the root frame.
    Kr_1_1::Mat4d<double> calcTrafoTo(const Object* target) const;

    // Hands every object below this one (depth first, children in order) to the visitor;
    // flag 1 is the only one the library passes and means the whole structure below.
    void structureVisitor(ObjectVisitor& visitor, int flag) const;
    // Fills list with the objects below that are of class cls (or derived), within the
    // levels the list selects.
    void classTypeVisitor(class CreateListBase& list, const Kr_1_1::TzClass* cls, int flag) const;
    // Runs a finder over this object (see FindObject); the flag is accepted for the host's
    // signature.
    bool accept(FindObject& finder, bool flag = true) const;
    bool search(FindObject& finder) const { return accept(finder, true); }

private:
    // Walks below this object down to maxDepth levels (0xFFFFFFFF: all).
    bool walk(ObjectVisitor& v, unsigned maxDepth, unsigned depth) const;

    ChildList children_;
    Object* parent_ = nullptr;
    int addMode_ = 0;
    bool objectFlag_ = false;
    Kr_1_1::Mat4d<double> trafo_ = Kr_1_1::Mat4d<double>::identity();
    int createType_;
};

// Collected objects of a walk. (a, b) = (1, 1) covers the children only; every other pair
// covers the whole subtree.
class CreateListBase : public ObjectVisitor {
public:
    CreateListBase(unsigned a, unsigned b) : a_(a), b_(b) {}
    unsigned maxDepth() const noexcept { return a_ == 1 && b_ == 1 ? 1u : 0xFFFFFFFFu; }
    // Class filter for classTypeVisitor; null takes every object.
    void setClassFilter(const Kr_1_1::TzClass* cls) noexcept { cls_ = cls; }
    bool visitObject(const Object& object, unsigned depth) override;
    virtual void clear() = 0;

protected:
    virtual void add(const Object& object) = 0;

private:
    unsigned a_;
    unsigned b_;
    const Kr_1_1::TzClass* cls_ = nullptr;
};

template <class T>
class CreateList : public CreateListBase {
public:
    CreateList(unsigned a = 0, unsigned b = 0xFFFFFFFFu) : CreateListBase(a, b) {}
    size_t getNumObjects() const noexcept { return items_.size(); }
    const Kr_1_1::SmartPtr<T>& getObject(size_t i) const { return items_.at(i); }
    const std::vector<Kr_1_1::SmartPtr<T>>& objects() const noexcept { return items_; }
    void clear() override { items_.clear(); }

protected:
    void add(const Object& object) override
    {
        using Plain = std::remove_const_t<T>;
        if (auto* p = dynamic_cast<Plain*>(const_cast<Object*>(&object)))
            items_.emplace_back(p);
    }

private:
    std::vector<Kr_1_1::SmartPtr<T>> items_;
};

// Collects the objects a predicate accepts (filled by structureVisitor).
class ConstCreateFilterObjList : public ObjectVisitor {
public:
    using Filter = std::function<bool(const Object&)>;
    explicit ConstCreateFilterObjList(Filter filter) : filter_(std::move(filter)) {}
    bool visitObject(const Object& object, unsigned depth) override;
    size_t getNumObjects() const noexcept { return items_.size(); }
    const Kr_1_1::SmartPtr<const Object>& getObject(size_t i) const { return items_.at(i); }
    const std::vector<Kr_1_1::SmartPtr<const Object>>& objects() const noexcept { return items_; }

private:
    Filter filter_;
    std::vector<Kr_1_1::SmartPtr<const Object>> items_;
};

// Finds the first object that matches a class (or a derived one), a name, an identity or a
// given object. search() tests the start object and then the objects below it, depth first,
// down to `depth` levels (0xFFFFFFFF or -1: all); searchUpwards() tests the start object and
// then its ancestors, up to `depth` levels. Flag bit 0 leaves the start object out.
class FindObject : public ObjectVisitor {
public:
    FindObject(const Kr_1_1::TzClass* cls, unsigned flags = 0, unsigned depth = 0xFFFFFFFFu);
    FindObject(const Kr_1_1::String& name, unsigned flags = 0, unsigned depth = 0xFFFFFFFFu);
    // A name that also has to be of class cls.
    FindObject(const Kr_1_1::String& name, const Kr_1_1::TzClass* cls, unsigned flags, unsigned depth);
    FindObject(const Uuid& id, unsigned flags = 0, unsigned depth = 0xFFFFFFFFu);
    FindObject(const Object* object, unsigned flags = 0, unsigned depth = 0xFFFFFFFFu);

    bool search(const Object* start);
    bool searchUpwards(const Object* start);
    Kr_1_1::SmartPtr<Object> getMatch() const { return match_; }

    bool matches(const Object& o) const;
    bool visitObject(const Object& object, unsigned depth) override;
    unsigned flags() const noexcept { return flags_; }
    unsigned depth() const noexcept { return depth_; }

private:
    const Kr_1_1::TzClass* cls_ = nullptr;
    Kr_1_1::String name_;
    bool byName_ = false;
    Uuid uuid_;
    bool byUuid_ = false;
    const Object* object_ = nullptr;
    unsigned flags_;
    unsigned depth_;
    Kr_1_1::SmartPtr<Object> match_;
};

// The same for read-only use.
class ConstFindObject : public FindObject {
public:
    using FindObject::FindObject;
    Kr_1_1::SmartPtr<const Object> getMatch() const { return FindObject::getMatch(); }
};

} // namespace Tz
