/*
 * Checks CXmlDocument's parsing, navigation, logging and editing against exact text and positions.
 * Parsing builds an element index and a result log; GetErrorText gives a readable form of that log
 * and IsWellFormed its verdict. FindElement picks a current element among the siblings in the
 * current scope, EnterElement makes it the scope for later searches, and LeaveElement makes the
 * scope's element current again. After SetAttribute or AddElement, the tests compare the document
 * text with an expected string and compare the edited index with a fresh parse of that text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/XmlDocument.h"

namespace {

// Holds the name and ElementInfo positions of one element; the defaulted equality lets two whole
// walks be compared as vectors.
struct Seen {
    std::string name;
    int32_t start, length, startTagLength, endTagLength;
    bool operator==(const Seen&) const = default;
};

// Every element in document order, walked without recursion (documents may
// nest very deep).
std::vector<Seen> WalkAll(CXmlDocument& doc) {
    // Walks depth first: it records an element and enters it, and when a scope has no more
    // children it leaves. Leaving makes the parent current, so the next FindElement continues
    // after the parent, which keeps document order. It ends when LeaveElement fails at the top.
    std::vector<Seen> out;
    for (;;) {
        if (doc.FindElement()) {
            CXmlDocument::ElementInfo i;
            EXPECT_TRUE(doc.GetElementInfo(i));
            out.push_back({doc.GetTagName(), i.start, i.length, i.startTagLength, i.endTagLength});
            doc.EnterElement();
        } else if (!doc.LeaveElement()) {
            break;
        }
    }
    return out;
}

// After edits the index must describe the text exactly as a fresh parse would.
void ExpectIndexMatchesReparse(CXmlDocument& edited) {
    // Builds the reference by reparsing the edited object's own text, so the two walks cover the
    // same bytes.
    CXmlDocument fresh{std::string_view(edited.GetDoc())};
    // The edited document is still positioned wherever the test left it, and WalkAll starts from
    // the current position, so it has to be rewound first.
    edited.ResetPos();
    const std::vector<Seen> expected = WalkAll(fresh);
    // Without this, two empty walks would compare equal and the test would pass without checking
    // anything.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(WalkAll(edited), expected);
}

}  // namespace

// Empty text is not well-formed, yet it writes no log record, unlike "text only", which logs "no
// root element".
TEST(XmlDocument, EmptyTextHasNoElementsAndLogsNothing) {
    CXmlDocument doc("");
    EXPECT_FALSE(doc.FindElement());
    EXPECT_FALSE(doc.IsWellFormed());
    EXPECT_EQ(doc.GetResult(), "");
    EXPECT_EQ(doc.GetErrorText(), "");
}

struct ParseCase {
    const char* text;
    bool wellFormed;
    const char* errorText;
};

// Offsets are byte positions in the text. In "<a><b></a>", b starts at 3 and its end tag is
// expected at 6, where "</a>" begins. Tag syntax errors are logged but leave the document
// well-formed. An unterminated comment runs to the end of the text, so a expects its end tag at
// 20, the text length.
TEST(XmlDocument, ParseResultsAndMessages) {
    const ParseCase cases[] = {
        {"<a/>", true, ""},
        {"<?xml version=\"1.0\"?>\r\n<!-- c --><a x='>'><![CDATA[<b>]]></a>", true, ""},
        {"<!DOCTYPE a [<!ENTITY e \"x>\"> %p; <!-- c> -->]><a/>", true, ""},
        {"<a/><b/>", false, "root element has sibling"},
        {"text only", false, "no root element"},
        {"<a><b></a>", false, "start tag 'b' at offset 3 expecting end tag at offset 6"},
        {"<a></b></a>", false, "lone end tag 'b' at offset 3"},
        {"<a><b>", false,
         "start tag 'b' at offset 3 expecting end tag at offset 6 "
         "start tag 'a' at offset 0 expecting end tag at offset 6 root element has sibling"},
        {"<a>< x</a>", true, "tag syntax error at offset 3 expecting tag name / ! or ?"},
        {"<a><!x></a>", true, "tag syntax error at offset 3 expecting 'DOCTYPE' [ or -"},
        {"<a><!-x></a>", true, "tag syntax error at offset 3 expecting - to begin comment"},
        {"<a><![x></a>", true, "tag syntax error at offset 3 expecting 'CDATA'"},
        {"<!DOCTYPE a [ x ]><a/>", true, "tag syntax error at offset 14 expecting markup declaration"},
        {"<a><!-- never closed", false,
         "unterminated tag at offset 3 start tag 'a' at offset 0 expecting end tag at offset 20"},
        {"<a x=\"unclosed></a>", false, "unterminated tag at offset 0 no root element"},
    };
    // Each case gets its own document, so no log or position carries over between cases.
    for (const ParseCase& c : cases) {
        CXmlDocument doc(c.text);
        EXPECT_EQ(doc.IsWellFormed(), c.wellFormed) << c.text;
        EXPECT_EQ(doc.GetErrorText(), c.errorText) << c.text;
    }
}

// A second top-level element is logged but stays in the index, so both are found in order and
// nothing follows.
TEST(XmlDocument, SiblingsAtTopLevelStayFindable) {
    CXmlDocument doc("<a/><b/>");
    EXPECT_NE(doc.GetResult().find("<root_has_sibling/>"), std::string::npos);
    EXPECT_TRUE(doc.FindElement("a"));
    EXPECT_TRUE(doc.FindElement("b"));
    EXPECT_FALSE(doc.FindElement());
}

// The unended b keeps only its start tag: "<b x='1'>" is 9 bytes. a still spans all 20 bytes, and
// offset2 16 is where "</a>" begins (3 + 9 + 4).
TEST(XmlDocument, UnendedStartTagStaysChildWithStartTagLength) {
    CXmlDocument doc("<a><b x='1'><c/></a>");
    EXPECT_NE(doc.GetResult().find("<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"16\"/>"),
              std::string::npos)
        << doc.GetResult();
    EXPECT_TRUE(doc.GetDocElementFlags() & CXmlDocument::kElemIllFormed);
    ASSERT_TRUE(doc.FindElement("a"));
    CXmlDocument::ElementInfo a;
    ASSERT_TRUE(doc.GetElementInfo(a));
    EXPECT_EQ(a.length, 20);
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("b"));
    CXmlDocument::ElementInfo b;
    ASSERT_TRUE(doc.GetElementInfo(b));
    EXPECT_TRUE(b.flags & CXmlDocument::kElemNotEnded);
    EXPECT_EQ(b.length, b.startTagLength);
    EXPECT_EQ(b.length, 9);
    EXPECT_EQ(doc.GetAttribute("x"), "1");
    // Its child became its following sibling.
    EXPECT_FALSE(doc.EnterElement() && doc.FindElement());
    // Leaving the scope entered at b makes b current again, so the next search runs among b's
    // siblings.
    doc.LeaveElement();
    EXPECT_EQ(doc.GetTagName(), "b");
    EXPECT_TRUE(doc.FindElement("c"));
}

// The stray "</b>" stays inside a, whose length covers all 11 bytes and whose end tag is the
// 4-byte "</a>".
TEST(XmlDocument, LoneEndTagMarksContainerIllData) {
    CXmlDocument doc("<a></b></a>");
    EXPECT_NE(doc.GetResult().find("<lone_end_tag tagname=\"b\" offset=\"3\"/>"), std::string::npos);
    ASSERT_TRUE(doc.FindElement("a"));
    CXmlDocument::ElementInfo a;
    ASSERT_TRUE(doc.GetElementInfo(a));
    EXPECT_EQ(a.length, 11);
    EXPECT_EQ(a.endTagLength, 4);
    EXPECT_TRUE(a.flags & CXmlDocument::kElemIllData);
}

TEST(XmlDocument, EnterAndLeaveScopeTheSearch) {
    CXmlDocument doc(
        "<R><Task n='1'><MediaInfo n='m1'/><Other/></Task><MediaInfo n='outside'/>"
        "<Task n='2'><MediaInfo n='m2'/></Task></R>");
    ASSERT_TRUE(doc.FindElement("R"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("Task"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("MediaInfo"));
    EXPECT_EQ(doc.GetAttribute("n"), "m1");
    // The search stays inside the first Task and never reaches the MediaInfo that sits outside it.
    EXPECT_FALSE(doc.FindElement("MediaInfo"));
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetTagName(), "Task");
    EXPECT_EQ(doc.GetAttribute("n"), "1");
    // Searching from the first Task skips the outside MediaInfo, because its name differs, and
    // reaches the second Task.
    ASSERT_TRUE(doc.FindElement("Task"));
    EXPECT_EQ(doc.GetAttribute("n"), "2");
    ASSERT_TRUE(doc.LeaveElement());
    // At the top there is no enclosing scope left, so LeaveElement fails.
    EXPECT_FALSE(doc.LeaveElement());
}

// Each case uses a fresh document that has entered R, so the search starts at R's first child. The
// table pins down which path shapes are accepted; "bb" shows that names match whole, not by
// prefix.
TEST(XmlDocument, FindElementPaths) {
    const char* text = "<R><a/><b x='1'/><c/></R>";
    struct {
        const char* path;
        bool found;
        const char* name;
    } cases[] = {
        {nullptr, true, "a"},      {"", true, "a"},         {"b", true, "b"},
        {"b[2]", true, "b"},       {"b[@x]", true, "b"},    {"b[@x='1']", true, "b"},
        {"b[@x=1]", true, "b"},    {"b/c", true, "b"},      {"b/@x", true, "b"},
        {"/R/b", false, ""},       {"//b", false, ""},      {"b[0]", false, ""},
        {"b[", false, ""},         {"b//c", false, ""},     {"b]", false, ""},
        {"b[@x='1]", false, ""},   {"@x", false, ""},       {"d", false, ""},
        {"bb", false, ""},
    };
    for (const auto& c : cases) {
        CXmlDocument doc(text);
        ASSERT_TRUE(doc.FindElement("R"));
        ASSERT_TRUE(doc.EnterElement());
        EXPECT_EQ(doc.FindElement(c.path), c.found) << (c.path ? c.path : "(null)");
        if (c.found) {
            EXPECT_EQ(doc.GetTagName(), c.name);
        }
    }
}

// The hex and decimal references name the same code point, so they give the same three UTF-8 bytes
// twice, and the supplementary one gives four. A surrogate, zero, an unknown name or a missing
// semicolon are kept as written. Unquoted values, spaces around '=', and a bare name (read as
// empty) are all accepted.
TEST(XmlDocument, AttributeReadingDecodesReferences) {
    CXmlDocument doc(
        "<a q=\"say &quot;hi&quot; &amp; &lt;go&gt; &apos;x&apos;\" h='&#x4E2D;&#20013;&#x1F600;'"
        " bad='&#xD800;&#0;&nope;&amp' bare=v1 n = \"spaced\" last/>");
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetAttribute("q"), "say \"hi\" & <go> 'x'");
    EXPECT_EQ(doc.GetAttribute("h"), "\xE4\xB8\xAD\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(doc.GetAttribute("bad"), "&#xD800;&#0;&nope;&amp");
    EXPECT_EQ(doc.GetAttribute("bare"), "v1");
    EXPECT_EQ(doc.GetAttribute("n"), "spaced");
    EXPECT_EQ(doc.GetAttribute("last"), "");
    EXPECT_EQ(doc.GetAttribute("missing"), "");
    EXPECT_EQ(doc.GetAttribute(nullptr), "");
}

// A quote that is never closed used to run the attribute scan past the
// tag's "/>": the new attribute went after it and the edited document no
// longer parsed (found by the XML fuzz target).
TEST(XmlDocument, SetAttributeStaysInsideATagWithAnUnclosedQuote) {
    // In each case the new attribute must land before the tag's "/>" or ">" even though an earlier
    // quote never closes.
    struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"<x\"R=\"x/>//", "<x\"R=\"x y=\"1\"/>//"},
        {"<x\"R=\"x>t</x>", "<x\"R=\"x y=\"1\">t</x>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlDocument doc(c.text);
        ASSERT_TRUE(doc.IsWellFormed());
        ASSERT_TRUE(doc.FindElement());
        ASSERT_TRUE(doc.SetAttribute("y", "1"));
        EXPECT_EQ(doc.GetDoc(), c.result);
        // The edited text must parse as well-formed again, not just match the expected string.
        CXmlDocument again(doc.GetDoc());
        EXPECT_TRUE(again.IsWellFormed()) << again.GetErrorText();
    }
}

// Values are rewritten in double quotes, and unquoted values gain quotes. A new attribute goes
// after the existing ones and before any space in front of "/". All five markup characters are
// escaped as entities.
TEST(XmlDocument, SetAttributeRewritesAndEscapes) {
    struct {
        const char* text;
        const char* name;
        const char* value;
        const char* result;
    } cases[] = {
        {"<a x='1'/>", "x", "2", "<a x=\"2\"/>"},
        {"<a x=1/>", "x", "2", "<a x=\"2\"/>"},
        {"<a/>", "y", "v", "<a y=\"v\"/>"},
        {"<a x='1' />", "y", "v", "<a x='1' y=\"v\" />"},
        {"<a x></a>", "x", "v", "<a x=\"v\"></a>"},
        {"<a>t</a>", "q", "\"<&>'", "<a q=\"&quot;&lt;&amp;&gt;&apos;\">t</a>"},
    };
    for (const auto& c : cases) {
        CXmlDocument doc(c.text);
        ASSERT_TRUE(doc.FindElement());
        ASSERT_TRUE(doc.SetAttribute(c.name, c.value));
        EXPECT_EQ(doc.GetDoc(), c.result);
        // Reading the value back decodes the entities, so it matches the original input.
        EXPECT_EQ(doc.GetAttribute(c.name), c.value);
    }
    // Until FindElement runs there is no current element, so SetAttribute refuses. Names
    // containing a space or '>' are also refused, and the text stays byte for byte unchanged.
    CXmlDocument doc("<a/>");
    EXPECT_FALSE(doc.SetAttribute("x", "no current element"));
    ASSERT_TRUE(doc.FindElement());
    EXPECT_FALSE(doc.SetAttribute("bad name", "v"));
    EXPECT_FALSE(doc.SetAttribute("x>", "v"));
    EXPECT_EQ(doc.GetDoc(), "<a/>");
}

// Each edit to a lengthens the text before c and d. Finding them afterwards proves the later
// positions were shifted by the same amounts.
TEST(XmlDocument, EditsShiftEveryLaterPosition) {
    CXmlDocument doc("<R><a x='1'><b/></a><c><d y='2'/></c></R>");
    ASSERT_TRUE(doc.FindElement("R"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("a"));
    ASSERT_TRUE(doc.SetAttribute("x", "a much longer value"));
    ASSERT_TRUE(doc.SetIntAttribute("n", -42));
    // A sibling added after a gets a CRLF in front of it, and its text content is escaped.
    ASSERT_TRUE(doc.AddElement("new", "text & more"));
    // kAddAsChild places e inside new, after the existing text and before the end tag, followed by
    // a CRLF.
    ASSERT_TRUE(doc.AddElement("e", nullptr, CXmlDocument::kAddAsChild));
    EXPECT_EQ(doc.GetDoc(),
              "<R><a x=\"a much longer value\" n=\"-42\"><b/></a>\r\n<new>text &amp; more<e/>\r\n</new>"
              "<c><d y='2'/></c></R>");
    ASSERT_TRUE(doc.FindElement("c"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("d"));
    EXPECT_EQ(doc.GetAttribute("y"), "2");
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetTagName(), "R");
    ExpectIndexMatchesReparse(doc);
}

// The text starts with only a prolog, so Root becomes the first element and gets a CRLF after it.
TEST(XmlDocument, AddElementBuildsByteExactDocument) {
    CXmlDocument doc("<?xml version=\"1.0\"?>\r\n");
    ASSERT_TRUE(doc.AddElement("Root"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement("A"));
    ASSERT_TRUE(doc.SetAttribute("k", "v"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement("A1"));
    ASSERT_TRUE(doc.AddElement("A2", "x<y"));
    ASSERT_TRUE(doc.LeaveElement());
    // A "]]>" inside CDATA content is split across two sections, so no section ends early.
    ASSERT_TRUE(doc.AddElement("B", "a]]>b", CXmlDocument::kAddCData));
    ASSERT_TRUE(doc.AddElement("C", nullptr, CXmlDocument::kAddSpaceBeforeSlash));
    // kAddNoLines dropped the break between C and D, yet D's own child still gets its CRLFs.
    ASSERT_TRUE(doc.AddElement("D", nullptr, CXmlDocument::kAddNoLines));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement("D1"));
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetDoc(),
              "<?xml version=\"1.0\"?>\r\n"
              "<Root>\r\n"
              "<A k=\"v\">\r\n"
              "<A1/>\r\n"
              "<A2>x&lt;y</A2>\r\n"
              "</A>\r\n"
              "<B><![CDATA[a]]]]><![CDATA[>b]]></B>\r\n"
              "<C /><D>\r\n"
              "<D1/>\r\n"
              "</D>\r\n"
              "</Root>\r\n");
    EXPECT_TRUE(doc.IsWellFormed());
    ExpectIndexMatchesReparse(doc);
}

// "<a><b></a>" leaves b without an end tag, so there is nowhere to put a child. Each refusal must
// leave the text unchanged.
TEST(XmlDocument, AddElementRefusals) {
    CXmlDocument doc("<a><b></a>");
    EXPECT_FALSE(doc.AddElement("x", nullptr, CXmlDocument::kAddAsChild));  // no current element
    ASSERT_TRUE(doc.FindElement("a"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("b"));
    EXPECT_FALSE(doc.AddElement("x", nullptr, CXmlDocument::kAddAsChild));  // b has no end tag
    // Asking for no end tag while also giving content is refused.
    EXPECT_FALSE(doc.AddElement("x", "content", CXmlDocument::kAddNoEnd));
    EXPECT_FALSE(doc.AddElement("bad name"));
    EXPECT_FALSE(doc.AddElement(""));
    EXPECT_EQ(doc.GetDoc(), "<a><b></a>");
}

// The index of the edited object must equal a fresh parse of the edited text.
TEST(XmlDocument, EditedIndexEqualsFreshParse) {
    // The original "\n" breaks stay as they are, while every inserted break is "\r\n". Children go
    // after existing content ("t<b1/>") or into an empty element with breaks on both sides.
    CXmlDocument doc("<R>\n  <a/>\n  <b>t</b>\n  <c></c>\n</R>");
    ASSERT_TRUE(doc.FindElement("R"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement("a"));
    ASSERT_TRUE(doc.AddElement("a2"));
    ASSERT_TRUE(doc.FindElement("b"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement("b1"));
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.FindElement("c"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.AddElement("c1"));
    ASSERT_TRUE(doc.SetAttribute("z", "1"));
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.LeaveElement());
    ASSERT_TRUE(doc.AddElement("R2"));  // a sibling of the root
    EXPECT_EQ(doc.GetDoc(),
              "<R>\n  <a/>\r\n<a2/>\n  <b>t<b1/>\r\n</b>\n  <c>\r\n<c1 z=\"1\"/>\r\n</c>\n</R>\r\n<R2/>");
    ExpectIndexMatchesReparse(doc);
}

// There is one lone_end_tag record per "</zz>". The records' offsets go 3, 8, 13, and so on, 5
// bytes apart.
TEST(XmlDocument, ResultLogStopsAtThousandCharacters) {
    std::string text = "<a>";
    for (int i = 0; i < 200; ++i) text += "</zz>";
    text += "</a>";
    CXmlDocument doc(text);
    const std::string& log = doc.GetResult();
    EXPECT_GE(log.size(), 1000u);
    EXPECT_LT(log.size(), 1100u);
    // The events after the cut are gone, the earlier ones are all there.
    const std::string one = "<lone_end_tag tagname=\"zz\" offset=\"3\"/>";
    // The offset-3 record appears only at the very start of the log.
    EXPECT_EQ(log.rfind(one), 0u);
    size_t records = 0;
    for (size_t at = log.find("<lone"); at != std::string::npos; at = log.find("<lone", at + 1)) ++records;
    ASSERT_GT(records, 1u);
    const size_t last = log.rfind("<lone");
    EXPECT_LT(last, 1000u);
    // Record k (counting from 0) has offset 3 + 5k. The last record kept must be present, and the
    // one after it must be absent. The closing quote in the search text stops 8 from matching 83.
    EXPECT_NE(log.find("offset=\"" + std::to_string(3 + 5 * (records - 1)) + "\""), std::string::npos);
    EXPECT_EQ(log.find("offset=\"" + std::to_string(3 + 5 * records) + "\""), std::string::npos);
}

// Tag lengths and depth beyond what packed fields could hold: a long end tag,
// a start tag of several megabytes and very deep nesting keep their exact
// positions through later edits.
TEST(XmlDocument, LongTagsAndDeepNestingKeepExactPositions) {
    // The end tag "</" + 2000 names + ">" is 2003 bytes. The big start tag is the 8 bytes of `<big
    // a="`, plus the value, plus `"/>`, which gives value + 11.
    const std::string longName(2000, 'n');
    const std::string bigValue(5 * 1024 * 1024, 'v');
    std::string text = "<R><" + longName + "></" + longName + "><big a=\"" + bigValue + "\"/><tail x='1'/>";
    // Nesting 70000 levels deep is walked by a loop of Enter and Find, and WalkAll does not
    // recurse.
    const int depth = 70000;
    for (int i = 0; i < depth; ++i) text += "<d>";
    for (int i = 0; i < depth; ++i) text += "</d>";
    text += "</R>";
    CXmlDocument doc{std::string_view(text)};
    ASSERT_TRUE(doc.IsWellFormed());
    ASSERT_TRUE(doc.FindElement("R"));
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindElement(longName.c_str()));
    CXmlDocument::ElementInfo info;
    ASSERT_TRUE(doc.GetElementInfo(info));
    EXPECT_EQ(info.endTagLength, 2003);
    // Editing the long element shifts big, tail and the whole deep chain behind it.
    ASSERT_TRUE(doc.SetAttribute("k", "1"));
    ASSERT_TRUE(doc.FindElement("big"));
    ASSERT_TRUE(doc.GetElementInfo(info));
    EXPECT_EQ(info.startTagLength, int32_t(bigValue.size()) + 11);
    EXPECT_EQ(doc.GetAttribute("a").size(), bigValue.size());
    ASSERT_TRUE(doc.AddElement("after"));
    ASSERT_TRUE(doc.FindElement("tail"));
    EXPECT_EQ(doc.GetAttribute("x"), "1");
    ASSERT_TRUE(doc.FindElement("d"));
    // Each step enters the previous d and finds the next one, ending at the innermost d.
    for (int i = 1; i < depth; ++i) ASSERT_TRUE(doc.EnterElement() && doc.FindElement("d")) << i;
    ASSERT_TRUE(doc.SetAttribute("deepest", "yes"));
    ASSERT_TRUE(doc.AddElement("leaf", nullptr, CXmlDocument::kAddAsChild));
    EXPECT_TRUE(doc.IsWellFormed());
    ExpectIndexMatchesReparse(doc);
}

// Unended elements nested deep are flattened in one pass.
TEST(XmlDocument, DeepUnendedNestingFlattens) {
    std::string text = "<R>";
    // Every u is unended, so u and its c are placed side by side. This gives 200000 siblings
    // directly under R.
    for (int i = 0; i < 100000; ++i) text += "<u><c/>";
    text += "</R>";
    CXmlDocument doc{std::string_view(text)};
    EXPECT_FALSE(doc.IsWellFormed());
    ASSERT_TRUE(doc.FindElement("R"));
    ASSERT_TRUE(doc.EnterElement());
    int count = 0;
    while (doc.FindElement()) ++count;
    EXPECT_EQ(count, 200000);
    // The last element found, a c, has no children.
    EXPECT_FALSE(doc.EnterElement() && doc.FindElement());
}

// Inputs the XML fuzz target kept: a document as read, walked, edited (an
// attribute of the first element, an element within it) and read again,
// which must parse.
TEST(XmlDocument, KeptFuzzInputsStayWellFormedAfterEdits) {
    // The lengths are given explicitly because the inputs contain NUL bytes that a C string would
    // cut off.
    const std::string inputs[] = {
        std::string("<\xFF\xFE x=\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\0\0\0\0\0\0\0\0\0"
                    "\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5\xB5'1\xD9\xAF\x8D\x98"
                    "file\0\0\0\0\0\0a<\xFF\xFE x=&1'~<!--\x85" "Countk<Medi\0\0\0\0\0\0\0a/><!--tCountk\n",
                    117),
        std::string("\x0E<!DN<!DOCTYPE\x1D\0\x80\0|!<!DN<!DOCT\x1D\xFF\xFE\xBB<\xD7< x=~<[ =\0\0\0xa/><!-\r?\0\0\b\0"
                    "\x05\\>:<se",
                    68),
    };
    for (const std::string& text : inputs) {
        SCOPED_TRACE(::testing::PrintToString(text));
        CXmlDocument doc;
        // An input that is rejected or has no element is skipped. Only inputs that can be edited
        // are checked.
        if (!doc.SetDocText(text)) continue;
        doc.ResetPos();
        if (!doc.FindElement()) continue;
        // The new value is the input's first 16 bytes, arbitrary bytes included, so escaping and
        // placement must still produce markup that parses.
        doc.SetAttribute("x", std::string_view(text).substr(0, 16));
        doc.EnterElement();
        doc.AddElement("Added", "a<b&c");
        CXmlDocument again;
        // The edits' results are not checked one by one; the only requirement is that the edited
        // text parses again.
        EXPECT_TRUE(again.SetDocText(doc.GetDoc())) << ::testing::PrintToString(doc.GetDoc()) << "\n"
                                                    << again.GetResult();
    }
}
