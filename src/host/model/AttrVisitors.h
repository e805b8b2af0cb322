#pragma once
// Visitors over the attributes of a container and its fields: marks, counts, copies,
// comparison and merge.
#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"

#include <cstdint>
#include <vector>

namespace Tz {

// Visits every attribute of a container in index order and, when it enters them, the
// attributes of its fields.
class AttrVisitor {
public:
    explicit AttrVisitor(bool recurse = true) noexcept : recurse_(recurse) {}
    virtual ~AttrVisitor() = default;

    virtual void visitAttribute(Attribute& attr) = 0;
    // Whether to descend into a field (default: the recurse flag).
    virtual bool enterField(AttrContainer& field, uint32_t index);
    virtual void leaveField(AttrContainer& field, uint32_t index);

    void run(AttrContainer& container);
    void run(AttrContainer* container)
    {
        if (container)
            run(*container);
    }

protected:
    bool recurse_;
};

// Sets (set true) or clears the given mark bits of every attribute, fields included.
class SetAttrMarksVisitor : public AttrVisitor {
public:
    explicit SetAttrMarksVisitor(bool set, uint16_t bits = Attribute::ALL_MARKS) noexcept
        : set_(set), bits_(bits)
    {
    }
    void visitAttribute(Attribute& attr) override { attr.setMarks(bits_, set_); }

private:
    bool set_;
    uint16_t bits_;
};

// Counts the attributes that carry any of the bits.
class AttrCountMarkedVisitor : public AttrVisitor {
public:
    explicit AttrCountMarkedVisitor(uint16_t bits = Attribute::ALL_MARKS) noexcept : bits_(bits) {}
    void visitAttribute(Attribute& attr) override
    {
        if (attr.isMarked(bits_))
            ++count_;
    }
    int getCount() const noexcept { return count_; }
    int getNumMarked() const noexcept { return count_; }

private:
    uint16_t bits_;
    int count_ = 0;
};

// Copies the attributes of the visited container into target (by index, fields by index):
// every attribute when copyAll is set, otherwise those carrying any of the bits. Target
// attributes take the values as announced changes (observers may refuse); missing ones are
// created. Missing target fields are copied whole when copyAll is set.
class AttrCopyVisitor : public AttrVisitor {
public:
    explicit AttrCopyVisitor(AttrContainer& target, bool copyAll = true, uint16_t bits = Attribute::ALL_MARKS,
                             Observer* source = nullptr);
    void visitAttribute(Attribute& attr) override;
    bool enterField(AttrContainer& field, uint32_t index) override;
    void leaveField(AttrContainer& field, uint32_t index) override;
    int getNumCopied() const noexcept { return copied_; }

private:
    std::vector<AttrContainer*> targets_;  // null: the field is not copied into
    bool copyAll_;
    uint16_t bits_;
    Observer* source_;
    int copied_ = 0;
};

// Compares two containers and marks the differences (0x0008) in the first.
class AttrContComparerMarkDiffs {
public:
    // Mode bit 0 (1): compare the fields too.
    explicit AttrContComparerMarkDiffs(int mode = 1) noexcept : mode_(mode) {}
    // The number of differences: an attribute whose value differs or that exists on one side
    // only, a field that exists on one side only or has another class, and the differences
    // inside fields. Values compare exactly (see exactEqual); tolerances are the callers'.
    int compare(AttrContainer& a, const AttrContainer& b) const;
    int compare(AttrContainer* a, const AttrContainer* b) const;
    // The same count without marking.
    static int countDifferences(const AttrContainer& a, const AttrContainer& b, bool fields = true);

private:
    int mode_;
};

class AttrContMerger {
public:
    enum Flags : uint32_t {
        // Keep target entries that the source lacks (they are removed otherwise).
        KEEP_NON_EXISTENT_IN_SOURCE = 0x1,
        // Assign only values that differ.
        ASSIGN_ONLY_CHANGED_VALUES = 0x2,
        // Tell the observers after the whole merge instead of at each assignment.
        TRIGGER_OBSERVERS_AFTER_MERGE_IS_COMPLETE = 0x4,
    };
    // Brings target to source's attributes and fields; false when their classes differ. The
    // target keeps its name and UUID. Assignments are announced changes.
    static bool merge(AttrContainer& target, const AttrContainer& source, uint32_t flags = 0);
    static bool merge(AttrContainer* target, const AttrContainer* source, uint32_t flags = 0);
};

} // namespace Tz
