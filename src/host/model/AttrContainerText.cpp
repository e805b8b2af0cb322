// The text form of attribute containers, in the keyword format:
//
//   <Class> {
//     Name "<name>"
//     Uuid <uuid>
//     Attr <index> <type code> <value>
//     NamedAttr <index> "<name>" <type code> <value>
//     Field <index> "<name>" <Class> {
//       ...
//     }
//   }
//
// Doubles have 17 significant digits, a vector is its count and its elements. Reading
// returns 22 for a malformed keyword, value, type code or class and 18 for a failed or
// truncated stream.
#include "host/model/AttrContainer.h"

#include "host/base/TzClass.h"
#include "host/model/AttrVisitors.h"
#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"

#include <istream>
#include <ostream>
#include <string>

namespace Tz {

namespace {

constexpr int RESULT_STREAM = 18;
constexpr int RESULT_FORMAT = 22;
// Beyond these a record file is corrupt; they keep a damaged file from allocating or
// recursing without bound.
constexpr uint32_t MAX_TEXT_INDEX = 1u << 20;
constexpr int MAX_FIELD_DEPTH = 64;

// Also used by readFrom to check the outermost class, so the fallback for a container without a
// class record must give the same text on both sides.
Kr_1_1::String className(const AttrContainer& c)
{
    return c.getClassType() ? c.getClassType()->getName() : Kr_1_1::String(L"AttrContainer");
}

// Walks the tree depth first: body writes a container's own values and calls field, which opens a
// block and calls body again for the sub-container.
struct TextWriter {
    ModelOutFormat& w;
    std::ostream& os;
    const WriteContextBase& ctx;

    void body(const AttrContainer& c)
    {
        if (!c.getName().isNull()) {
            w.startValue("Name");
            DataOutFormat<Kr_1_1::String>::put(os, c.getName());
            w.endValue();
        }
        // Asked first because getUuid makes a UUID on its first call, so writing would otherwise
        // give an identity to a container that has none.
        if (c.hasUuid()) {
            w.startValue("Uuid");
            DataOutFormat<Uuid>::put(os, c.getUuid());
            w.endValue();
        }
        // Indices come in ascending order, and an index that holds both gives its attribute line
        // before its field block. A field node that is no container gets no text.
        for (uint32_t i : c.getIndices()) {
            if (const Attribute* a = c.getAttribute(i))
                attribute(c, i, *a);
            if (const AttrContainer* f = c.getContainer(i))
                field(c, i, *f);
        }
    }

    void attribute(const AttrContainer& c, uint32_t i, const Attribute& a)
    {
        // Only attributes are filtered by the mark. A field's block is still written when nothing
        // inside it is marked, which keeps the path to deeper changes intact.
        if (ctx.isWriteOnlyMarked() && !a.isMarked(Attribute::MARK_CHANGED))
            return;
        const AttrDefinition* def = c.getAttrDefinition(i);
        // An attribute without a value is written only when the context asks for defaults and a
        // definition exists for the index.
        if (!a.hasValue() && !(ctx.isWriteDefaultValues() && def))
            return;
        const Kr_1_1::String name = c.getOwnAttrName(i);
        // A name that merely repeats the definition's is left out, since createAttribute supplies
        // it again on reading. With "Width" defined, an own name "Width" gives Attr and "Depth"
        // gives NamedAttr.
        const bool named = !name.isNull() && !(def && def->name == name);
        std::string line;
        line += ' ';
        line += std::to_string(i);
        if (named) {
            line += ' ';
            attrtext::appendQuoted(line, name.toUtf8());
        }
        line += ' ';
        line += std::to_string(a.getTypeCode());
        // 17 significant digits are enough for a double to read back as exactly the same value.
        a.appendValueText(line, attrtext::DoubleStyle::Digits17);
        w.startValue(named ? "NamedAttr" : "Attr");
        os.write(line.data(), static_cast<std::streamsize>(line.size()));
        w.endValue();
    }

    void field(const AttrContainer& c, uint32_t i, const AttrContainer& f)
    {
        const Kr_1_1::String cls = className(f);
        Kr_1_1::String name = c.getOwnFieldName(i);
        // An empty name in the text stands for the class name; the reader puts the class name back
        // when it creates the field.
        if (name == cls || name.isNull())
            name = Kr_1_1::String(L"");
        std::string key = "Field " + std::to_string(i) + ' ';
        attrtext::appendQuoted(key, name.toUtf8());
        key += ' ';
        key += cls.toUtf8();
        w.startBlock(key);
        body(f);
        w.endBlock();
    }
};

// On entry to body the current keyword is the first one inside the block; on success it is left at
// the closing "}", which the caller must step past if it reads on.
struct TextReader {
    ModelInFormat& r;

    // The rest of the current keyword's line; false when the stream failed.
    bool restOfLine(std::string& line)
    {
        line.clear();
        std::istream& is = r.stream();
        if (!is.good())
            return false;
        std::getline(is, line);
        // A last line without a newline still counts: getline sets eof but has filled the line.
        // Only eof with nothing read is a truncation.
        if (is.bad() || (line.empty() && is.eof()))
            return false;
        return !(is.fail() && !is.eof());
    }

    int body(AttrContainer& c, int depth)
    {
        std::string line;
        for (;;) {
            // Input that ends before the closing "}" lands here, so a cut-off block gives 18 and
            // not success.
            if (!r.hasKeyword())
                return RESULT_STREAM;
            if (r.isEndOfBlock())
                return 0;
            if (r.isComment()) {
                r.skipRestOfLine();
                r.nextKeyword();
                continue;
            }
            const std::string kw = r.keywordText();
            // Handled before the rest of the line is taken, because field reads its own header
            // line and then the whole nested block.
            if (kw == "Field") {
                const int rc = field(c, depth);
                if (rc)
                    return rc;
                r.nextKeyword();  // past the field's "}"
                continue;
            }
            if (!restOfLine(line))
                return RESULT_STREAM;
            attrtext::Cursor cur(line);
            int rc = 0;
            if (kw == "Name") {
                auto name = cur.quoted();
                if (!name || !cur.atEnd())
                    return RESULT_FORMAT;
                c.setName(Kr_1_1::String(std::string_view(*name)));
            } else if (kw == "Uuid") {
                auto u = Uuid::fromStr(cur.token());
                if (!u || !cur.atEnd())
                    return RESULT_FORMAT;
                c.setUuid(*u);
            } else if (kw == "Attr" || kw == "NamedAttr") {
                rc = attribute(c, cur, kw == "NamedAttr");
            } else {
                rc = RESULT_FORMAT;
            }
            if (rc)
                return rc;
            r.nextKeyword();
        }
    }

    int attribute(AttrContainer& c, attrtext::Cursor& cur, bool named)
    {
        uint32_t index = 0;
        int32_t code = 0;
        // Checked before anything is created, because a high index extends the overflow list with
        // empty entries: 1,048,575 is accepted, 1,048,576 is not.
        if (!attrtext::parseInteger(cur.token(), index) || index >= MAX_TEXT_INDEX)
            return RESULT_FORMAT;
        std::optional<std::string> name;
        if (named) {
            name = cur.quoted();
            if (!name)
                return RESULT_FORMAT;
        }
        if (!attrtext::parseInteger(cur.token(), code) || !isValueTypeCode(code))
            return RESULT_FORMAT;
        Attribute* a = c.getAttribute(index);
        if (a && a->getTypeCode() != code) {
            // A definition outranks the text: if it fixes a type other than the one read, the line
            // is malformed and the existing attribute stays.
            const AttrDefinition* def = c.getAttrDefinition(index);
            if (def && def->typeCode != code)
                return RESULT_FORMAT;  // the definition fixes another type
            c.removeField(index);
            a = nullptr;
        }
        if (!a) {
            const AttrDefinition* def = c.getAttrDefinition(index);
            if (def && def->typeCode != code)
                return RESULT_FORMAT;
            a = c.createAttribute(index, code);
            if (!a)
                return RESULT_FORMAT;
        }
        // The value must use up the line, so surplus elements or stray text give 22.
        if (!a->parseValueText(cur) || !cur.atEnd())
            return RESULT_FORMAT;
        if (name)
            c.setAttrName(index, Kr_1_1::String(std::string_view(*name)));
        return 0;
    }

    int field(AttrContainer& c, int depth)
    {
        std::string line;
        if (!restOfLine(line))
            return RESULT_STREAM;
        attrtext::Cursor cur(line);
        uint32_t index = 0;
        if (!attrtext::parseInteger(cur.token(), index) || index >= MAX_TEXT_INDEX)
            return RESULT_FORMAT;
        auto name = cur.quoted();
        const std::string_view cls = cur.token();
        if (!name || cls.empty() || cur.token() != "{" || !cur.atEnd())
            return RESULT_FORMAT;
        // The outermost body has depth 0, so 64 levels of nested fields are read and a 65th gives
        // 22.
        if (depth >= MAX_FIELD_DEPTH)
            return RESULT_FORMAT;
        const Kr_1_1::String clsName{std::string_view(cls)};
        const Kr_1_1::TzClass* rec = Kr_1_1::ClassRegistry::instance().find(clsName);
        // Tested before create, so a class name from the text can only build a registered
        // container class.
        if (!rec || !rec->isDerivedFrom(AttrContainer::Class()))
            return RESULT_FORMAT;
        Kr_1_1::SmartPtr<AttrContainer> target(c.getContainer(index));
        // The class must match exactly; a derived class is replaced too. A matching field is kept
        // and read into, so entries the text doesn't mention keep their values.
        if (!target || target->getClassType() != rec) {
            Kr_1_1::BaseNode* made = rec->create();
            auto* f = dynamic_cast<AttrContainer*>(made);
            if (!f) {
                delete made;
                return RESULT_FORMAT;
            }
            // The reference is taken before init and setField, so that a temporary SmartPtr made
            // and dropped in either can't free the new object.
            target = f;
            f->init(Kr_1_1::CREATE_DEFAULT, nullptr);
            c.setField(index, f, name->empty() ? rec->getName() : Kr_1_1::String(std::string_view(*name)));
        } else if (!name->empty()) {
            c.setFieldName(index, Kr_1_1::String(std::string_view(*name)));
        }
        // The header line, with its "{", is already consumed, so this moves straight to the first
        // keyword of the nested block.
        if (!r.nextKeyword())
            return RESULT_STREAM;
        return body(*target, depth + 1);
    }
};

} // namespace

void AttrContainer::writeTo(std::ostream& os, WriteContextBase& ctx) const
{
    WriteToScope scope(os, &ctx);
    ModelOutFormat& w = scope.writer();
    w.startBlock(className(*this).toUtf8());
    TextWriter{w, os, ctx}.body(*this);
    w.endBlock();
}

// Values are applied as they are read, without rollback: after a nonzero result the container
// holds everything accepted up to that point.
int AttrContainer::readFrom(std::istream& is, ReadContextBase& ctx)
{
    ReadFromScope scope(is, &ctx);
    ModelInFormat& r = scope.reader();
    if (!r.hasKeyword())
        return RESULT_STREAM;
    // The container reads into itself and can't change class, so text of any other class, even a
    // derived one, gives 22.
    if (r.keyword() != className(*this))
        return RESULT_FORMAT;
    if (!r.nextKeyword())
        return RESULT_STREAM;
    // Here "{" is read as a keyword of its own, unlike a nested field's, which belongs to its
    // header line.
    if (!r.isStartOfBlock())
        return RESULT_FORMAT;
    if (!r.nextKeyword())
        return RESULT_STREAM;
    return TextReader{r}.body(*this, 0);
}

} // namespace Tz
