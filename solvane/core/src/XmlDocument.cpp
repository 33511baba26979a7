/*
 * Keeps an XML text in m_strDoc together with an index of element records that Parse builds by
 * scanning the text with ScanNode. Each record links to its parent, first child and siblings by
 * record number, and record 0 stands for the whole document. A cursor of three record numbers
 * (parent, current, current's child) moves through that tree with FindElement, EnterElement and
 * LeaveElement, and the getters read names and attributes of the current element straight from the
 * text. Edits go through Splice, which rewrites the text; ShiftAfter then moves the start of every
 * later record and GrowAncestors lengthens each enclosing element, so records and text stay in
 * step. Parse and the readers append result records to m_strResult, which GetErrorText reads back
 * as a small document of its own, and the read-file and write-file flags make loading, saving and
 * some edits refuse.
 */
#include "core/XmlDocument.h"
#include "platform/textcodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "XmlScan.h"

using namespace xmlscan;

// One record per element. Every field is a full 32-bit int: tag lengths and
// nesting depth come from documents received over the network, so none of
// them is squeezed into a bit field that a long tag or a deep nest could
// overflow. Depth is not stored at all; it follows from the parent links.
struct CXmlDocument::ElemPos {
    // Offsets into m_strDoc: start is the position of the element's "<", since the name is always
    // read from start + 1, and length runs to the end of the end tag, or of the start tag alone
    // for empty and unended elements.
    int32_t start;
    int32_t length;
    int32_t startTagLength;
    int32_t endTagLength;
    // Bits such as kElemEmpty, kElemNotEnded, kElemFirst, kElemIllData and kElemReleased; record 0
    // also carries kElemIllFormed for the whole document.
    int32_t flags;
    // Record numbers, where 0 in child or next means none and a parent of 0 is the document
    // record, so record 0 is never a child or sibling.
    int32_t parent;
    int32_t child;
    int32_t next;
    int32_t prev;  // the first child keeps the index of the last sibling here
};

// Records lie in segments of 65,536 so that growing never moves the records
// already given out; only the last, partly used segment is re-allocated.
struct CXmlDocument::ElemStore {
    // Record i lies in segment i >> 16 at slot i & 0xFFFF: record 70,000 is slot 4,464 of segment
    // 1.
    static constexpr int32_t kSegmentBits = 16;
    static constexpr int32_t kSegmentSize = 1 << kSegmentBits;

    std::vector<std::unique_ptr<ElemPos[]>> segments;
    // Only the last segment can be shorter than kSegmentSize, because a new segment is appended
    // only once the last one is full.
    int32_t lastSegmentSize = 0;
    int32_t capacity = 0;

    ElemPos& At(int32_t i) { return segments[size_t(i >> kSegmentBits)][i & (kSegmentSize - 1)]; }

    void Clear() {
        segments.clear();
        lastSegmentSize = 0;
        capacity = 0;
    }

    // Grows until capacity reaches n. Example: one segment of 100 and n = 70,000 first widens that
    // segment to 65,536, then appends a segment of 4,464, giving capacity 70,000. A reference into
    // the last segment does not survive a widening, so references are taken again after any call
    // that may reserve.
    void Reserve(int32_t n) {
        while (capacity < n) {
            if (segments.empty() || lastSegmentSize == kSegmentSize) {
                if (segments.size() == segments.capacity()) {
                    const size_t needed = size_t(n >> kSegmentBits) + 1;
                    // Room for about twice the segment pointers needed plus four, so the pointer
                    // array grows rarely; moving the pointers leaves the record arrays where they
                    // are.
                    segments.reserve(2 * needed + 4);
                }
                const int32_t size = std::min(n - capacity, kSegmentSize);
                // The trailing () zero-fills the new records.
                segments.emplace_back(new ElemPos[size_t(size)]());
                lastSegmentSize = size;
                capacity += size;
            } else {
                const int32_t size = std::min(kSegmentSize, lastSegmentSize + (n - capacity));
                std::unique_ptr<ElemPos[]> bigger(new ElemPos[size_t(size)]());
                // A plain byte copy is enough because every field of ElemPos is a plain integer;
                // the added tail stays zeroed.
                std::memcpy(bigger.get(), segments.back().get(), sizeof(ElemPos) * size_t(lastSegmentSize));
                segments.back() = std::move(bigger);
                capacity += size - lastSegmentSize;
                lastSegmentSize = size;
            }
        }
    }
};

namespace {

// A relative path: segments "name" or "name[n]" or "name[@attr]" or
// "name[@attr=value]" joined by "/", optionally ending in "/@attr".
bool IsValidRelativePath(const char* p) {
    // Counts characters up to a name end, "[", "]", "@" or the terminating NUL, so a count of zero
    // marks a missing name.
    auto nameRun = [&](size_t i) {
        size_t j = i;
        while (p[j] && !IsNameEnd(p[j]) && p[j] != '[' && p[j] != ']' && p[j] != '@') ++j;
        return j - i;
    };
    // Worked example: "item[2]/@id" reads "item", the index "2" up to "]", then "/", then "@id"
    // ending at the NUL, and is accepted; "item[0]" is rejected because an index must start with 1
    // to 9.
    size_t i = 0;
    for (;;) {
        const size_t n = nameRun(i);
        // An empty name rejects a path that starts with "[" or "]" or ends in "/".
        if (n == 0) return false;
        i += n;
        if (p[i] == '[') {
            ++i;
            if (p[i] >= '1' && p[i] <= '9') {
                while (p[i] >= '0' && p[i] <= '9') ++i;
            } else if (p[i] == '@') {
                ++i;
                const size_t a = nameRun(i);
                if (a == 0) return false;
                i += a;
                if (p[i] == '=') {
                    ++i;
                    if (p[i] == '"' || p[i] == '\'') {
                        const char q = p[i];
                        // A quoted value may contain "]", because the closing quote is searched
                        // for before any "]"; an unclosed quote rejects the path.
                        const char* close = std::strchr(p + i + 1, q);
                        if (!close) return false;
                        i = size_t(close - p) + 1;
                    } else {
                        while (p[i] && p[i] != ']') ++i;
                    }
                }
            } else {
                return false;
            }
            if (p[i] != ']') return false;
            ++i;
        }
        if (p[i] == '\0') return true;
        if (p[i] != '/') return false;
        ++i;
        // "/@attr" is accepted only as the final step; anything after the attribute name rejects
        // the path.
        if (p[i] == '@') {
            ++i;
            const size_t a = nameRun(i);
            return a > 0 && p[i + a] == '\0';
        }
    }
}

// A name that can be written into a tag without breaking it.
bool IsWritableName(const char* name) {
    // Null and empty names are refused, as is any character that IsNameEnd treats as ending a
    // name, and "&".
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p) {
        if (IsNameEnd(*p) || *p == '&') return false;
    }
    return true;
}

}  // namespace

// Each constructor hands its text to SetDocText, which parses it; a null text is taken as empty.
CXmlDocument::CXmlDocument() : m_pElems(std::make_unique<ElemStore>()) { SetDocText(nullptr); }

CXmlDocument::CXmlDocument(const char* text) : m_pElems(std::make_unique<ElemStore>()) {
    SetDocText(text);
}

CXmlDocument::CXmlDocument(std::string_view text) : m_pElems(std::make_unique<ElemStore>()) {
    SetDocText(text);
}

CXmlDocument::~CXmlDocument() = default;

CXmlDocument::ElemPos& CXmlDocument::Elem(int32_t i) const { return m_pElems->At(i); }

void CXmlDocument::ReserveElems(int32_t n) { m_pElems->Reserve(n); }

// Hands out the next unused record number and zeroes that record. When the store is full it grows
// by half again: index 100 with capacity 100 reserves 150, and the 64-bit product keeps i * 3 from
// overflowing near the int32 limit.
int32_t CXmlDocument::NewElem() {
    const int32_t i = m_iPosFree;
    if (i >= m_pElems->capacity) ReserveElems(std::max(i + 1, int32_t(int64_t(i) * 3 / 2)));
    ++m_iPosFree;
    Elem(i) = ElemPos{};
    return i;
}

// Appends in constant time by using the first child's prev as the last-sibling link: a sole child
// points prev at itself and carries kElemFirst, and each later child is chained after the old last
// one and becomes the new target of first.prev.
void CXmlDocument::LinkAsLastChild(int32_t parent, int32_t i) {
    ElemPos& p = Elem(parent);
    ElemPos& e = Elem(i);
    e.parent = parent;
    e.next = 0;
    if (p.child == 0) {
        p.child = i;
        e.prev = i;
        e.flags |= kElemFirst;
    } else {
        ElemPos& first = Elem(p.child);
        const int32_t last = first.prev;
        Elem(last).next = i;
        e.prev = last;
        first.prev = i;
    }
}

bool CXmlDocument::SetDocText(const char* text) {
    return SetDocText(text ? std::string_view(text) : std::string_view());
}

// Refused in read-file or write-file mode. The result log is cleared first, so afterwards it
// describes only this text.
bool CXmlDocument::SetDocText(std::string_view text) {
    if (m_nDocFlags & (kDocReadFile | kDocWriteFile)) return false;
    m_strResult.clear();
    // An oversized text is dropped and logged, and the empty document is parsed so the records and
    // the cursor are reset; false is returned.
    if (int64_t(text.size()) >= kMaxDocLength) {
        m_strDoc.clear();
        AddResult(&m_strResult, "file_error", "msg", "document too large", "n", 0);
        Parse();
        return false;
    }
    m_strDoc.assign(text.data(), text.size());
    return Parse();
}

// indexes lists the open elements above the matched one, outermost first as they sat on the parse
// stack; parentIndex is the element whose end tag closed them (0 at the end of text) and offset2
// is where the end tag was found.
void CXmlDocument::UnendElements(const int32_t* indexes, int32_t count, int32_t parentIndex,
                                 int32_t offset2) {
    // Logged innermost first.
    for (int32_t k = count - 1; k >= 0; --k) {
        const ElemPos& e = Elem(indexes[k]);
        const std::string_view name(m_strDoc.data() + e.start + 1,
                                    size_t(NameLength(m_strDoc, e.start + 1)));
        AddResult(&m_strResult, "unended_start_tag", "tagname", name, "offset", e.start, true, offset2);
    }
    // Outermost first, so that every child is moved once however deep the
    // unended elements nest.
    bool illData = false;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = indexes[k];
        ElemPos& e = Elem(i);
        // An unended element is cut back to its start tag, which also becomes its whole length.
        e.flags |= kElemNotEnded;
        e.endTagLength = 0;
        e.length = e.startTagLength;
        // The ill-data mark moves to parentIndex, the element whose content now holds that text.
        if (e.flags & kElemIllData) {
            illData = true;
            e.flags &= ~kElemIllData;
        }
        // Example: in "<a><b><c></a>", b and c are unended; b's child c becomes b's next sibling
        // under a, then c, having no children, only loses its end tag, so a ends with children b
        // and c.
        const int32_t first = e.child;
        if (first == 0) continue;
        // The children follow the element under its parent; an open element
        // is always the last child of its parent.
        const int32_t last = Elem(first).prev;
        for (int32_t c = first; c != 0; c = Elem(c).next) Elem(c).parent = e.parent;
        // The old first child now follows e, so it is no longer first in its list.
        Elem(first).flags &= ~kElemFirst;
        e.next = first;
        Elem(first).prev = i;
        // The parent's first child holds the last-sibling link, which now points at the last
        // hoisted child.
        Elem(Elem(e.parent).child).prev = last;
        e.child = 0;
    }
    // Any unended element marks the whole document ill-formed.
    Elem(0).flags |= kElemIllFormed;
    if (illData) Elem(parentIndex).flags |= kElemIllData;
}

// Rebuilds all records from m_strDoc, dropping earlier records and the cursor; the first element
// gets record 1, since 0 is the document. m_strResult is not cleared here, so callers decide
// whether earlier log records stay.
bool CXmlDocument::Parse() {
    m_iPosParent = m_iPos = m_iPosChild = 0;
    m_nNodeType = m_nNodeOffset = m_nNodeLength = 0;
    m_iPosFree = 1;
    m_iPosDeleted = 0;

    const std::string_view doc(m_strDoc);
    const int32_t len = int32_t(doc.size());
    m_pElems->Clear();
    // First guess of one record per 64 bytes of text plus 8; NewElem grows past that when needed.
    ReserveElems(len / 64 + 8);
    Elem(0) = ElemPos{};
    Elem(0).length = len;
    // With no mode flags, an empty text is not well formed, as it has no root.
    if (len == 0) return IsWellFormed();

    const bool fold = (m_nDocFlags & kDocIgnoreCase) != 0;
    // An open element on the stack: its name span in the text, used to match end tags, and its
    // record.
    struct Open {
        int32_t nameStart;
        int32_t nameLength;
        int32_t index;
    };
    std::vector<Open> stack;
    std::vector<int32_t> unended;
    int32_t pos = 0;
    for (;;) {
        Node node;
        const int type = ScanNode(doc, pos, node, &m_strResult);
        // ScanNode returns -2 at the end of text; otherwise pos moves past the scanned node, and
        // nodes other than elements and end tags add no record.
        if (type == -2) break;
        pos = node.start + node.length;
        if (type == kNodeElement) {
            const int32_t i = NewElem();
            const int32_t parent = stack.empty() ? 0 : stack.back().index;
            ElemPos& e = Elem(i);
            e.start = node.start;
            e.startTagLength = node.length;
            LinkAsLastChild(parent, i);
            // An empty-element tag closes at once and never goes on the stack.
            if (node.empty) {
                e.flags |= kElemEmpty;
                e.length = node.length;
                e.endTagLength = 0;
            } else {
                stack.push_back({node.nameStart, node.nameLength, i});
            }
        } else if (type == kNodeEndTag) {
            const std::string_view name = doc.substr(size_t(node.nameStart), size_t(node.nameLength));
            // Searches down for the nearest open element of the same name, folding case under
            // kDocIgnoreCase, so one end tag can close several levels.
            int32_t k = int32_t(stack.size()) - 1;
            while (k >= 0 && !EqualFold(doc.substr(size_t(stack[size_t(k)].nameStart),
                                                   size_t(stack[size_t(k)].nameLength)),
                                        name, fold))
                --k;
            // No open element matches: the tag is logged as lone, the document is ill-formed, and
            // the innermost open element, or the document, is marked as holding ill data.
            if (k < 0) {
                Elem(0).flags |= kElemIllFormed;
                Elem(stack.empty() ? 0 : stack.back().index).flags |= kElemIllData;
                AddResult(&m_strResult, "lone_end_tag", "tagname", name, "offset", node.start);
                continue;
            }
            // Elements above the match lost their end tags; they are unended and popped.
            if (size_t(k) + 1 < stack.size()) {
                unended.clear();
                for (size_t s = size_t(k) + 1; s < stack.size(); ++s) unended.push_back(stack[s].index);
                UnendElements(unended.data(), int32_t(unended.size()), stack[size_t(k)].index, node.start);
                stack.resize(size_t(k) + 1);
            }
            ElemPos& e = Elem(stack.back().index);
            // Example: for "<a>x</a>" at offset 0 the end tag starts at 4 with length 4, so a's
            // length becomes 8 with startTagLength 3 and endTagLength 4.
            e.length = node.start + node.length - e.start;
            e.endTagLength = node.length;
            stack.pop_back();
        }
    }
    // Elements still open at the end are unended, with the expected end at the length of the text.
    if (!stack.empty()) {
        unended.clear();
        for (const Open& o : stack) unended.push_back(o.index);
        UnendElements(unended.data(), int32_t(unended.size()), 0, len);
    }

    // A missing or extra root is only logged; IsWellFormed checks the links itself.
    const int32_t root = Elem(0).child;
    if (root == 0)
        AddResult(&m_strResult, "no_root_element");
    else if (Elem(root).next != 0)
        AddResult(&m_strResult, "root_has_sibling");
    m_iPosParent = m_iPos = m_iPosChild = 0;
    return IsWellFormed();
}

// Write-file mode always counts as well formed and read-file mode looks only at the ill-formed
// mark; otherwise exactly one root is needed as well. With no records yet the answer is false.
bool CXmlDocument::IsWellFormed() const {
    if (m_nDocFlags & kDocWriteFile) return true;
    if (m_pElems->capacity == 0) return false;
    const ElemPos& doc = Elem(0);
    if (m_nDocFlags & kDocReadFile) return !(doc.flags & kElemIllFormed);
    return !(doc.flags & kElemIllFormed) && doc.child != 0 && Elem(doc.child).next == 0;
}

int32_t CXmlDocument::GetDocElementFlags() const {
    return m_pElems->capacity ? Elem(0).flags : 0;
}

bool CXmlDocument::LoadFile(const std::string& path) {
    if (m_nDocFlags & (kDocReadFile | kDocWriteFile)) return false;
    std::string text;
    // ReadTextFile gets the log and the document flags by pointer and may change both.
    const bool read = ReadTextFile(path, text, &m_strResult, &m_nDocFlags);
    return TakeRead(read, std::move(text));
}

// On success the read log is kept and Parse appends after it, since only SetDocText clears the
// log.
bool CXmlDocument::TakeRead(bool read, std::string text) {
    if (!read) {
        // Nothing half-read stays behind as the document.
        m_strDoc.clear();
        std::string log = std::move(m_strResult);
        // Parsing the empty text resets the records and cursor; the read log is put back
        // afterwards.
        Parse();
        m_strResult = std::move(log);
        return false;
    }
    m_strDoc = std::move(text);
    return Parse();
}

bool CXmlDocument::SaveFile(const std::string& path) {
    if (m_nDocFlags & (kDocReadFile | kDocWriteFile)) return false;
    // Works on a copy of the flags, so writing never changes the document's own flags.
    int32_t flags = m_nDocFlags;
    return WriteTextFile(path, m_strDoc, &m_strResult, &flags);
}

bool CXmlDocument::LoadBytes(std::string_view bytes) {
    if (m_nDocFlags & (kDocReadFile | kDocWriteFile)) return false;
    std::string text;
    const bool read = ReadTextBytes(bytes, text, &m_strResult, &m_nDocFlags);
    return TakeRead(read, std::move(text));
}

bool CXmlDocument::SaveBytes(std::string& bytes) {
    if (m_nDocFlags & (kDocReadFile | kDocWriteFile)) return false;
    int32_t flags = m_nDocFlags;
    WriteTextBytes(m_strDoc, bytes, &m_strResult, &flags);
    return true;
}

// Moves the cursor to the next sibling matching name, starting after the current element, or at
// the parent's first child when nothing is current; a null or empty name takes the next element of
// any name. With children x, y, x, two calls of FindElement("x") visit the first and third.
bool CXmlDocument::FindElement(const char* name) {
    if (m_nDocFlags & kDocWriteFile) return false;
    if (m_pElems->capacity == 0) return false;
    const bool any = !name || !*name;
    if (!any) {
        if (name[0] == '/') return false;  // absolute paths find nothing
        // A path that fails the check finds nothing, without scanning.
        if (!IsValidRelativePath(name)) return false;
    }
    const bool fold = (m_nDocFlags & kDocIgnoreCase) != 0;
    int32_t i = m_iPos ? Elem(m_iPos).next : Elem(m_iPosParent).child;
    while (i != 0) {
        if (any) break;
        const ElemPos& e = Elem(i);
        const std::string_view token(m_strDoc.data() + e.start + 1, size_t(NameLength(m_strDoc, e.start + 1)));
        if (MatchName(token, name, fold)) break;
        i = e.next;
    }
    // On no match the cursor is left as it was.
    if (i == 0) return false;
    m_iPos = i;
    m_iPosParent = Elem(i).parent;
    // Cleared so that EnterElement starts at the first child.
    m_iPosChild = 0;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeType = kNodeElement;
    return true;
}

// Steps into the current element: it becomes the parent and its remembered child, if any, becomes
// current; with none, nothing is current and the next FindElement starts at the first child.
// Succeeds even for an element without children.
bool CXmlDocument::EnterElement() {
    if (m_iPos == 0 || m_nNodeType != kNodeElement) return false;
    m_iPosParent = m_iPos;
    m_iPos = m_iPosChild;
    m_iPosChild = 0;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeType = m_iPos ? kNodeElement : 0;
    return true;
}

// Steps out: the current element becomes the remembered child and the parent becomes current, so a
// later EnterElement returns to the same child. Fails at top level, where the parent is the
// document record.
bool CXmlDocument::LeaveElement() {
    if (m_iPosParent == 0) return false;
    m_iPosChild = m_iPos;
    m_iPos = m_iPosParent;
    m_iPosParent = Elem(m_iPos).parent;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeType = kNodeElement;
    return true;
}

// Back to document level with nothing current; records and text are untouched.
void CXmlDocument::ResetPos() {
    m_iPosParent = m_iPos = m_iPosChild = 0;
    m_nNodeType = m_nNodeOffset = m_nNodeLength = 0;
}

std::string CXmlDocument::GetTagName() const {
    if (m_iPos == 0 || m_nNodeType != kNodeElement) return {};
    const ElemPos& e = Elem(m_iPos);
    return m_strDoc.substr(size_t(e.start) + 1, size_t(NameLength(m_strDoc, e.start + 1)));
}

bool CXmlDocument::GetElementInfo(ElementInfo& info) const {
    if (m_iPos == 0 || m_nNodeType != kNodeElement) return false;
    const ElemPos& e = Elem(m_iPos);
    info = {e.start, e.length, e.startTagLength, e.endTagLength, e.flags};
    return true;
}

// Only elements can be current here: the node-level navigation that would
// make a processing instruction current is not part of this class.
bool CXmlDocument::CurrentTag(int32_t& tagStart, int32_t& tagLength) const {
    if (m_iPos == 0 || m_nNodeType != kNodeElement) return false;
    tagStart = Elem(m_iPos).start;
    tagLength = Elem(m_iPos).startTagLength;
    return true;
}

bool CXmlDocument::FindAttribute(int32_t tagStart, int32_t tagLength, const char* name,
                                 int32_t& valueStart, int32_t& valueLength, int32_t& insertAt) const {
    AttrPos attr;
    if (!xmlscan::FindAttribute(m_strDoc, tagStart, tagLength, name, (m_nDocFlags & kDocIgnoreCase) != 0,
                                attr, &insertAt))
        return false;
    valueStart = attr.valueStart;
    valueLength = attr.valueLength;
    return true;
}

// A missing attribute and an empty value both give an empty string; the value comes back
// unescaped.
std::string CXmlDocument::GetAttribute(const char* name) const {
    int32_t tagStart = 0, tagLength = 0;
    if (!name || !*name || !CurrentTag(tagStart, tagLength)) return {};
    int32_t valueStart = 0, valueLength = 0, insertAt = 0;
    if (!FindAttribute(tagStart, tagLength, name, valueStart, valueLength, insertAt)) return {};
    return UnescapeText(std::string_view(m_strDoc).substr(size_t(valueStart), size_t(valueLength)));
}

// Replaces removeLength bytes at offset with insert, refusing any result of kMaxDocLength bytes or
// more. Capacity grows by half again plus 128, so a run of edits rarely reallocates.
bool CXmlDocument::Splice(int32_t offset, int32_t removeLength, std::string_view insert) {
    const int64_t newLength = int64_t(m_strDoc.size()) - removeLength + int64_t(insert.size());
    if (newLength >= kMaxDocLength) return false;
    if (size_t(newLength) > m_strDoc.capacity()) m_strDoc.reserve(size_t(newLength) * 3 / 2 + 128);
    // Kept so that the edit can be undone.
    const std::string removed = m_strDoc.substr(size_t(offset), size_t(removeLength));
    m_strDoc.replace(size_t(offset), size_t(removeLength), insert.data(), insert.size());
    // In a document read past syntax errors, the parser resumed inside text
    // that a construct it gave up on had run into (a document type that
    // met a stray "[" in a later tag): an edit there can change where that
    // construct ends and swallow elements. An edit after which the text no
    // longer parses is undone and refused.
    if (!m_strResult.empty()) {
        // The whole text is parsed again in a separate document that carries only the ignore-case
        // flag, so no read or write mode can make its SetDocText refuse.
        CXmlDocument check;
        check.m_nDocFlags = m_nDocFlags & kDocIgnoreCase;
        if (!check.SetDocText(std::string_view(m_strDoc))) {
            // The inserted bytes sit at offset with insert.size() length, so putting removed back
            // there restores the text exactly.
            m_strDoc.replace(size_t(offset), insert.size(), removed);
            return false;
        }
    }
    return true;
}

// Adds delta to the start of every live record other than except whose start is at or after
// offset; record 0 never moves. Every record is visited, so the cost grows with the number of
// elements.
void CXmlDocument::ShiftAfter(int32_t offset, int32_t delta, int32_t except) {
    for (int32_t i = 1; i < m_iPosFree; ++i) {
        ElemPos& e = Elem(i);
        if (i == except || (e.flags & kElemReleased)) continue;
        if (e.start >= offset) e.start += delta;
    }
}

// Adds delta to the length of from and of each ancestor up to and including record 0, whose length
// spans the whole text.
void CXmlDocument::GrowAncestors(int32_t from, int32_t delta) {
    for (int32_t i = from;; i = Elem(i).parent) {
        Elem(i).length += delta;
        if (i == 0) break;
    }
}

// Refused in read-file mode, with no current element, or for a name that IsWritableName rejects.
// The value is escaped in attribute mode and wrapped in double quotes.
bool CXmlDocument::SetAttribute(const char* name, std::string_view value) {
    if (m_nDocFlags & kDocReadFile) return false;
    int32_t tagStart = 0, tagLength = 0;
    if (!IsWritableName(name) || !CurrentTag(tagStart, tagLength)) return false;
    std::string quoted = "\"";
    quoted += EscapeText(value, true);
    quoted += '"';

    AttrPos attr;
    int32_t insertAt = 0;
    int32_t offset = 0, removeLength = 0;
    std::string insert;
    if (xmlscan::FindAttribute(m_strDoc, tagStart, tagLength, name, (m_nDocFlags & kDocIgnoreCase) != 0,
                               attr, &insertAt)) {
        // An existing attribute has its raw span, as found by xmlscan, replaced.
        offset = attr.rawStart;
        removeLength = attr.rawLength;
        // An attribute written without a value gets one.
        insert = attr.hasValue ? quoted : "=" + quoted;
    } else {
        // A new attribute goes in at insertAt with a leading space. Example: adding id with value
        // 7 inserts ' id="7"', so delta is 7, the start tag grows by 7 and so does every enclosing
        // element.
        offset = insertAt;
        insert = " ";
        insert += name;
        insert += '=';
        insert += quoted;
    }
    const int32_t delta = int32_t(insert.size()) - removeLength;
    if (!Splice(offset, removeLength, insert)) return false;
    // Records starting at or after the end of the replaced span move by delta.
    ShiftAfter(offset + removeLength, delta, m_iPos);
    ElemPos& e = Elem(m_iPos);
    e.startTagLength += delta;
    GrowAncestors(m_iPos, delta);
    return true;
}

bool CXmlDocument::SetIntAttribute(const char* name, int32_t value) {
    return SetAttribute(name, std::to_string(value));
}

namespace {

// XML 1.0 carries no C0 control but tab, line feed and carriage return, not
// even as a character reference: such a character is written as '?' (which
// every declared encoding holds) so the file stays well-formed.
constexpr char kReplacementChar = '?';

// True for bytes below 0x20 other than tab, line feed and carriage return; the unsigned cast keeps
// bytes from 0x80 up, as in UTF-8 sequences, out of the test.
bool IsForbiddenControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

}  // namespace

// Inserts a new element after the current element, or with kAddAsChild after the current element's
// remembered child, and after the parent's last child when that reference is 0. Refused in
// read-file mode, as a child with nothing current or in write-file mode, with kAddNoEnd plus
// content, or for a rejected name.
bool CXmlDocument::AddElement(const char* name, const char* content, int32_t flags) {
    if (m_nDocFlags & kDocReadFile) return false;
    const bool asChild = (flags & kAddAsChild) != 0;
    if (asChild && (m_iPos == 0 || (m_nDocFlags & kDocWriteFile))) return false;
    const bool hasContent = content && *content;
    if ((flags & kAddNoEnd) && hasContent) return false;
    if (!IsWritableName(name)) return false;

    const int32_t parent = asChild ? m_iPos : m_iPosParent;
    int32_t before = asChild ? m_iPosChild : m_iPos;
    if (before == 0) {
        const int32_t first = Elem(parent).child;
        // The last child is found through the first child's prev link; before stays 0 only when
        // the parent has no children.
        before = first ? Elem(first).prev : 0;
    }
    ElemPos& p = Elem(parent);
    // An element without end tag cannot take children.
    if (parent != 0 && (p.flags & kElemNotEnded)) return false;

    const std::string_view nameView(name);
    const int32_t nameLength = int32_t(nameView.size());
    std::string elem = "<";
    elem += nameView;
    int32_t startTagLength = 0, endTagLength = 0, elemFlags = 0;
    // Without content the element is "<name>" marked unended under kAddNoEnd, or else "<name/>" or
    // "<name />" marked empty; its start tag is the whole element.
    if (!hasContent) {
        if (flags & kAddNoEnd) {
            elem += '>';
            elemFlags = kElemNotEnded;
        } else {
            elem += (flags & kAddSpaceBeforeSlash) ? " />" : "/>";
            elemFlags = kElemEmpty;
        }
        startTagLength = int32_t(elem.size());
    } else {
        elem += '>';
        // Forbidden controls are replaced, and each "]]>" is split over two sections by closing
        // after "]]" and reopening before ">": "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>".
        if (flags & kAddCData) {
            elem += "<![CDATA[";
            const std::string_view c(content);
            size_t at = 0;
            std::string kept;
            kept.reserve(c.size());
            for (const char ch : c) {
                if (IsForbiddenControl(ch)) kept += kReplacementChar;
                else kept += ch;
            }
            const std::string_view k(kept);
            for (size_t hit; (hit = k.find("]]>", at)) != std::string_view::npos; at = hit + 3) {
                elem.append(k.substr(at, hit - at));
                elem += "]]]]><![CDATA[>";
            }
            elem.append(k.substr(at));
            elem += "]]>";
        } else {
            // Escaped outside attribute mode, so quotes, tabs and line feeds stay as they are.
            elem += EscapeText(content, false);
        }
        elem += "</";
        elem += nameView;
        elem += '>';
        // The lengths of "<name>" and "</name>".
        startTagLength = nameLength + 2;
        endTagLength = nameLength + 3;
    }

    // Each placement below picks the offset, the bytes to remove and where the element lands
    // (elemAt).
    const std::string_view newline = (flags & kAddNoLines) ? "" : "\r\n";
    int32_t offset = 0, removeLength = 0, elemAt = 0;
    std::string insert;
    bool parentWasEmpty = false;
    int32_t slashes = 0;
    // Right after the reference sibling's end, on a new line.
    if (before != 0) {
        const ElemPos& b = Elem(before);
        offset = b.start + b.length;
        insert.append(newline).append(elem);
        elemAt = offset + int32_t(newline.size());
    } else if (parent != 0 && p.startTagLength == p.length) {
        // "<p/>" becomes "<p>" + new element + "</p>". Every "/" before the
        // ">" goes, so that the start tag does not read as empty again.
        offset = p.start + p.startTagLength - 1;
        while (offset - 1 > p.start && m_strDoc[size_t(offset) - 1] == '/') --offset;
        // Example for "<p/>" at 0: the ">" is at 3 and one slash at 2, so offset is 2, slashes 1
        // and removeLength 2; the insert ">\r\n<e/>\r\n</p>" has 13 bytes, delta is 11, and p
        // grows from 4 to 15 bytes with startTagLength 3.
        slashes = p.start + p.startTagLength - 1 - offset;
        // A start tag with no "/" before its ">" is refused.
        if (slashes == 0) return false;
        removeLength = slashes + 1;
        const int32_t parentNameLength = NameLength(m_strDoc, p.start + 1);
        insert = ">";
        insert.append(newline).append(elem).append(newline);
        insert += "</";
        insert.append(m_strDoc, size_t(p.start) + 1, size_t(parentNameLength));
        insert += '>';
        elemAt = offset + 1 + int32_t(newline.size());
        parentWasEmpty = true;
    } else if (parent != 0 && p.length == p.startTagLength + p.endTagLength) {
        // A parent with start and end tags and nothing between them gets the new element on its
        // own line between the two.
        offset = p.start + p.startTagLength;
        insert.append(newline).append(elem).append(newline);
        elemAt = offset + int32_t(newline.size());
    } else {
        // Otherwise just before the parent's end tag, or at the end of the text for the document
        // record.
        offset = parent == 0 ? int32_t(m_strDoc.size()) : p.start + p.length - p.endTagLength;
        insert.append(elem).append(newline);
        elemAt = offset;
    }

    const int32_t delta = int32_t(insert.size()) - removeLength;
    if (!Splice(offset, removeLength, insert)) return false;
    // Records at or after the end of the replaced span shift; the new record is created only
    // afterwards, so it is not shifted.
    ShiftAfter(offset + removeLength, delta, 0);
    GrowAncestors(parent, delta);
    // "<p/>" now has start and end tags: the removed slashes leave the start tag, the end tag
    // length is set and the empty mark cleared.
    if (parentWasEmpty) {
        ElemPos& pp = Elem(parent);
        pp.startTagLength -= slashes;
        pp.endTagLength = NameLength(m_strDoc, pp.start + 1) + 3;
        pp.flags &= ~kElemEmpty;
    }

    const int32_t i = NewElem();
    ElemPos& e = Elem(i);
    e.start = elemAt;
    e.length = int32_t(elem.size());
    e.startTagLength = startTagLength;
    e.endTagLength = endTagLength;
    e.flags = elemFlags;
    e.parent = parent;
    // Linked after the reference sibling; when it ends up last, the parent's first child gets its
    // last-sibling link updated.
    if (before == 0) {
        LinkAsLastChild(parent, i);
    } else {
        ElemPos& b = Elem(before);
        e.prev = before;
        e.next = b.next;
        b.next = i;
        if (e.next != 0)
            Elem(e.next).prev = i;
        else
            Elem(Elem(parent).child).prev = i;
    }

    // As a child the new element becomes the remembered child, so that EnterElement moves to it;
    // otherwise it becomes current.
    if (asChild) {
        m_iPosChild = i;
    } else {
        m_iPos = i;
        m_iPosChild = 0;
    }
    m_nNodeType = kNodeElement;
    m_nNodeOffset = m_nNodeLength = 0;
    return true;
}

// Escapes element text, or with quotes set an attribute value in either quote style. Example:
// "a<b" plus a tab plus "c" gives "a&lt;b&#9;c" with quotes, and keeps the raw tab without.
std::string CXmlDocument::EscapeText(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (quotes) out += "&quot;"; else out += c;
            break;
        case '\'':
            if (quotes) out += "&apos;"; else out += c;
            break;
        // A reader folds white space in attribute values and carriage returns
        // everywhere; references keep them as written.
        case '\t':
            if (quotes) out += "&#9;"; else out += c;
            break;
        case '\n':
            if (quotes) out += "&#10;"; else out += c;
            break;
        // A carriage return is escaped in both modes.
        case '\r': out += "&#13;"; break;
        default:
            if (IsForbiddenControl(c)) out += kReplacementChar;
            else out += c;
            break;
        }
    }
    return out;
}

// Reverses escaping: the five named entities and decimal or "#x" hex character references become
// characters; anything else, including "&" with no ";", is copied byte by byte and scanning goes
// on after the "&".
std::string CXmlDocument::UnescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const size_t semi = text.find(';', i + 1);
        const std::string_view ref = semi == std::string_view::npos ? std::string_view()
                                                                     : text.substr(i + 1, semi - i - 1);
        const char* named = nullptr;
        if (ref == "lt") named = "<";
        else if (ref == "amp") named = "&";
        else if (ref == "gt") named = ">";
        else if (ref == "quot") named = "\"";
        else if (ref == "apos") named = "'";
        if (named) {
            out += named;
            i = semi + 1;
            continue;
        }
        // Character references outside Unicode, surrogates and NUL stay as written.
        if (ref.size() >= 2 && ref[0] == '#') {
            // Only a lowercase "x" marks hex, so "&#X41;" stays as written.
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            uint32_t cp = 0;
            // At most 8 digits, so cp cannot overflow 32 bits; "&#65;" and "&#x41;" both give code
            // point 65.
            bool valid = !digits.empty() && digits.size() <= 8;
            for (size_t k = 0; valid && k < digits.size(); ++k) {
                const char d = digits[k];
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                if (v < 0) valid = false;
                else cp = cp * (hex ? 16 : 10) + uint32_t(v);
            }
            if (valid && cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                platform::AppendUtf8(out, cp);
                i = semi + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Parses the log as a document whose top-level elements are result records: the tag is the code
// and the attributes hold the details. Known codes become short phrases joined by single spaces: a
// lone_end_tag record with tagname b and offset 10 reads "lone end tag 'b' at offset 10".
std::string CXmlDocument::GetErrorText() const {
    CXmlDocument records{std::string_view(m_strResult)};
    std::string text;
    while (records.FindElement()) {
        const std::string code = records.GetTagName();
        auto attr = [&](const char* key) { return records.GetAttribute(key); };
        const std::string enc = attr("encoding");
        // An encoding attribute, when present, becomes a prefix followed by a space.
        const std::string e = enc.empty() ? std::string() : enc + " ";
        std::string msg;
        if (code == "root_has_sibling") msg = "root element has sibling";
        else if (code == "no_root_element") msg = "no root element";
        else if (code == "lone_end_tag")
            msg = "lone end tag '" + attr("tagname") + "' at offset " + attr("offset");
        else if (code == "unended_start_tag")
            msg = "start tag '" + attr("tagname") + "' at offset " + attr("offset") +
                  " expecting end tag at offset " + attr("offset2");
        else if (code == "first_tag_syntax")
            msg = "tag syntax error at offset " + attr("offset") + " expecting tag name / ! or ?";
        else if (code == "exclamation_tag_syntax")
            msg = "tag syntax error at offset " + attr("offset") + " expecting 'DOCTYPE' [ or -";
        else if (code == "doctype_tag_syntax")
            msg = "tag syntax error at offset " + attr("offset") + " expecting markup declaration";
        else if (code == "comment_tag_syntax")
            msg = "tag syntax error at offset " + attr("offset") + " expecting - to begin comment";
        else if (code == "cdata_section_syntax")
            msg = "tag syntax error at offset " + attr("offset") + " expecting 'CDATA'";
        else if (code == "unterminated_tag_syntax")
            msg = "unterminated tag at offset " + attr("offset");
        else if (code == "file_error") msg = attr("msg");
        else if (code == "bom") msg = "BOM +";
        else if (code == "read" || code == "write") msg = e + "length " + attr("length");
        else if (code == "converted_to") msg = "to " + e + "length " + attr("length");
        else if (code == "converted_from") msg = e + "length " + attr("length") + " to";
        else if (code == "nulls_removed") msg = "removed " + attr("count") + " nulls";
        else if (code == "conversion_loss") msg = "(chars lost in conversion!)";
        else if (code == "utf8_detection") msg = "(used UTF-8 detection)";
        else if (code == "endian_swap") msg = "endian swap";
        else if (code == "truncation_error") msg = "encoding " + enc + " adjustment error";
        // Codes with no phrase add nothing.
        if (msg.empty()) continue;
        if (!text.empty()) text += ' ';
        text += msg;
    }
    return text;
}
