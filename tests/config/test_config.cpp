// The library-mapping configurations, entry by entry: the macOS document and
// the Linux one map the same 39 library names in the same order, each to its
// own platform's libraries.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

// Just enough XML for these flat documents: elements, attributes in double
// or single quotes, the five predefined entities, comments, an optional
// declaration. Text other than white space is an error.
struct Element {
    // The tag name, attributes and child elements in document order; attributes are kept in a map,
    // so a repeated name can be detected and Show prints them sorted by key.
    std::string name;
    std::map<std::string, std::string> attrs;
    std::vector<Element> children;
};

// A recursive descent reader: each method advances pos_ past what it consumed, and every error
// throws runtime_error with the offset reached.
class Reader {
public:
    explicit Reader(std::string text) : s_(std::move(text)) {}

    // White space and comments may come before the declaration; the declaration is skipped whole
    // up to "?>". Exactly one root may follow, so "<configuration/><configuration/>" fails with
    // "content after the root element".
    Element Document() {
        SkipMisc();
        if (s_.compare(pos_, 5, "<?xml") == 0) {
            pos_ = s_.find("?>", pos_);
            if (pos_ == std::string::npos) Fail("unterminated declaration");
            pos_ += 2;
        }
        SkipMisc();
        Element root = ReadElement();
        SkipMisc();
        if (pos_ != s_.size()) Fail("content after the root element");
        return root;
    }

private:
    // Marked noreturn, so callers go on as though each check passed.
    [[noreturn]] void Fail(const std::string &what) const {
        throw std::runtime_error(what + " at offset " + std::to_string(pos_));
    }

    // White space and comments may alternate any number of times, so both are skipped in a loop
    // until neither starts at pos_.
    void SkipMisc() {
        for (;;) {
            while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            if (s_.compare(pos_, 4, "<!--") != 0) return;
            pos_ = s_.find("-->", pos_ + 4);
            if (pos_ == std::string::npos) Fail("unterminated comment");
            pos_ += 3;
        }
    }

    // Accepts letters, digits and '_', '-', '.', ':'; an empty name fails, as at "<>" or "< a".
    std::string Name() {
        size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
                                    s_[pos_] == '-' || s_[pos_] == '.' || s_[pos_] == ':'))
            ++pos_;
        if (pos_ == start) Fail("name expected");
        return s_.substr(start, pos_ - start);
    }

    void Expect(char c) {
        if (pos_ >= s_.size() || s_[pos_] != c) Fail(std::string("'") + c + "' expected");
        ++pos_;
    }

    // Turns "&lt;&amp;" into "<&": at each '&' the text up to the next ';' is looked up, and i
    // jumps to that semicolon so the loop's increment passes it. A missing ';', an unknown name
    // like "bogus", or a raw '<' fails.
    std::string Decode(const std::string &raw) {
        static const std::map<std::string, char> entities = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '<') Fail("'<' in an attribute value");
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            size_t semi = raw.find(';', i);
            auto it = semi == std::string::npos ? entities.end() : entities.find(raw.substr(i + 1, semi - i - 1));
            if (it == entities.end()) Fail("unknown entity in an attribute value");
            out += it->second;
            i = semi;
        }
        return out;
    }

    // After the name, attributes are read until "/>", which returns an empty element at once, or
    // '>', after which children are read until the matching end tag.
    Element ReadElement() {
        Expect('<');
        Element e;
        e.name = Name();
        for (;;) {
            SkipSpace();
            if (s_.compare(pos_, 2, "/>") == 0) {
                pos_ += 2;
                return e;
            }
            if (pos_ < s_.size() && s_[pos_] == '>') break;
            std::string attr = Name();
            SkipSpace();
            Expect('=');
            SkipSpace();
            // A value may use either quote and ends at the next quote of the same kind, so the
            // other kind may appear inside it.
            if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) Fail("quoted value expected");
            char quote = s_[pos_++];
            size_t end = s_.find(quote, pos_);
            if (end == std::string::npos) Fail("unterminated attribute value");
            // emplace reports a name already present, so "<configuration a=\"1\" a=\"2\"/>" is
            // rejected.
            if (!e.attrs.emplace(attr, Decode(s_.substr(pos_, end - pos_))).second) Fail("duplicate attribute " + attr);
            pos_ = end + 1;
        }
        // Steps past the '>' that ended the start tag.
        ++pos_;
        for (;;) {
            SkipMisc();
            if (s_.compare(pos_, 2, "</") == 0) {
                pos_ += 2;
                // An end tag must name this element; in "<configuration><dllmap
                // dll=\"a\"></configuration>" the unclosed dllmap meets "</configuration" here and
                // fails.
                if (Name() != e.name) Fail("mismatched end tag of " + e.name);
                SkipSpace();
                Expect('>');
                return e;
            }
            // Text such as "text" between tags, or input that ends before the end tag as in
            // "<configuration>", fails here.
            if (pos_ >= s_.size() || s_[pos_] != '<') Fail("text or end of input inside " + e.name);
            e.children.push_back(ReadElement());
        }
    }

    void SkipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }

    std::string s_;
    size_t pos_ = 0;
};

// Reads the whole file into memory and parses it as one document.
Element ReadDocument(const std::string &path) {
    return Reader(ReadFile(path)).Document();
}

// Each of the six malformed inputs must throw; then a declaration, a comment, both quote kinds and
// entities must parse.
TEST(ConfigReader, RejectsWhatMonoWouldNotRead) {
    for (const char *bad : {"<configuration>", "<configuration><dllmap dll=\"a\"></configuration>",
                            "<configuration>text</configuration>", "<configuration a=\"1\" a=\"2\"/>",
                            "<configuration/><configuration/>", "<configuration a=\"&bogus;\"/>"}) {
        EXPECT_THROW(Reader(bad).Document(), std::runtime_error) << bad;
    }
    Element e = Reader("<?xml version='1.0'?><!-- c --><c x='&lt;&amp;'><d/></c>").Document();
    EXPECT_EQ(e.attrs["x"], "<&");
    EXPECT_EQ(e.children.size(), 1u);
}

enum class Platform { Osx, Linux };

// Lets gtest print the parameter as Osx or Linux instead of as raw bytes.
void PrintTo(Platform p, std::ostream *os) { *os << (p == Platform::Osx ? "Osx" : "Linux"); }

struct Entry {
    const char *dll;
    // A null field means the document leaves that attribute out.
    const char *name;  // a single function, or nullptr
    const char *os;    // nullptr: every system
    const char *osxTarget;  // the target in each document; nullptr: none
    const char *linuxTarget;
};

// Every dllmap in document order. Entries for macOS alone name the same
// library in both documents.
const Entry kEntries[] = {
    {"i:cygwin1.dll", nullptr, "!windows", "libc.dylib", "libc.so.6"},
    {"libc", nullptr, "!windows", "libc.dylib", "libc.so.6"},
    {"intl", nullptr, "!windows", "libintl.dylib", "libc.so.6"},
    {"intl", "bind_textdomain_codeset", "solaris", "libc.dylib", "libc.so.6"},
    {"libintl", "bind_textdomain_codeset", "solaris", "libc.dylib", "libc.so.6"},
    {"libintl", nullptr, "!windows", "libintl.dylib", "libc.so.6"},
    {"i:libxslt.dll", nullptr, "!windows", "libxslt.dylib", "libxslt.so"},
    {"i:odbc32.dll", nullptr, "!windows", "libodbc.so.2", "libodbc.so.2"},
    {"i:odbc32.dll", nullptr, "osx", "libiodbc.dylib", "libiodbc.dylib"},
    {"oci", nullptr, "!windows", "libclntsh.dylib", "libclntsh.so"},
    {"db2cli", nullptr, "!windows", "libdb2_36.dylib", "libdb2_36.so"},
    {"MonoPosixHelper", nullptr, "!windows", "libtalvort-compat.x64.6.dylib", "libtalvort-compat.x64.6.so"},
    {"System.Native", nullptr, "!windows", "libtalvort-compat.x64.6.dylib", "libtalvort-compat.x64.6.so"},
    {"System.Net.Security.Native", nullptr, "!windows", "libtalvort-compat.x64.6.dylib", "libtalvort-compat.x64.6.so"},
    {"System.Security.Cryptography.Native.Apple", nullptr, "osx", "libtalvort-compat.x64.6.dylib",
     "libtalvort-compat.x64.6.so"},
    {"libmono-btls-shared", nullptr, "!windows", "$mono_libdir/libmono-btls-shared.dylib",
     "$mono_libdir/libmono-btls-shared.so"},
    {"i:msvcrt", nullptr, "!windows", "libc.dylib", "libc.so.6"},
    {"i:msvcrt.dll", nullptr, "!windows", "libc.dylib", "libc.so.6"},
    {"sqlite", nullptr, "!windows", "libsqlite.0.dylib", "libsqlite.so.0"},
    {"sqlite3", nullptr, "!windows", "libsqlite3.0.dylib", "libsqlite3.so.0"},
    {"libX11", nullptr, "!windows", "libX11.dylib", "libX11.so.6"},
    {"libgdk-x11-2.0", nullptr, "!windows", "libgdk-x11-2.0.dylib", "libgdk-x11-2.0.so.0"},
    {"libgdk_pixbuf-2.0", nullptr, "!windows", "libgdk_pixbuf-2.0.so.0", "libgdk_pixbuf-2.0.so.0"},
    {"libgtk-x11-2.0", nullptr, "!windows", "libgtk-x11-2.0.dylib", "libgtk-x11-2.0.so.0"},
    {"libglib-2.0", nullptr, "!windows", "libglib-2.0.so.0", "libglib-2.0.so.0"},
    {"libgobject-2.0", nullptr, "!windows", "libgobject-2.0.so.0", "libgobject-2.0.so.0"},
    {"libgnomeui-2", nullptr, "!windows", "libgnomeui-2.so.0", "libgnomeui-2.so.0"},
    {"librsvg-2", nullptr, "!windows", "librsvg-2.so.2", "librsvg-2.so.2"},
    {"libXinerama", nullptr, "!windows", "libXinerama.so.1", "libXinerama.so.1"},
    {"libasound", nullptr, "!windows", "libasound.so.2", "libasound.so.2"},
    {"libcairo-2.dll", nullptr, "!windows", "libcairo.so.2", "libcairo.so.2"},
    {"libcairo-2.dll", nullptr, "osx", "libcairo.2.dylib", "libcairo.2.dylib"},
    {"libcups", nullptr, "!windows", "libcups.so.2", "libcups.so.2"},
    {"libcups", nullptr, "osx", "libcups.dylib", "libcups.dylib"},
    {"i:kernel32.dll", nullptr, nullptr, nullptr, nullptr},
    {"gdiplus", nullptr, "!windows", "libgdiplus.dylib", "libgdiplus.so.0"},
    {"gdiplus.dll", nullptr, "!windows", "libgdiplus.dylib", "libgdiplus.so.0"},
    {"gdi32", nullptr, "!windows", "libgdiplus.dylib", "libgdiplus.so.0"},
    {"gdi32.dll", nullptr, "!windows", "libgdiplus.dylib", "libgdiplus.so.0"},
};

// The functions of kernel32 that the runtime answers itself, on every system.
const char *const kKernel32Functions[] = {"CopyMemory", "FillMemory", "MoveMemory", "ZeroMemory"};

// Builds the attributes one dllmap must carry: dll always, name and os only when set, and the
// target from the platform's column. For "intl" on Linux that is dll=intl, os=!windows,
// target=libc.so.6; for kernel32 it is dll alone.
std::map<std::string, std::string> Expected(const Entry &entry, Platform platform) {
    std::map<std::string, std::string> attrs = {{"dll", entry.dll}};
    if (entry.name) attrs["name"] = entry.name;
    if (entry.os) attrs["os"] = entry.os;
    const char *target = platform == Platform::Osx ? entry.osxTarget : entry.linuxTarget;
    if (target) attrs["target"] = target;
    return attrs;
}

std::string Show(const std::map<std::string, std::string> &attrs) {
    std::string s;
    // The map yields keys in sorted order and each pair ends with a space, so equal sets print
    // equally and a mismatch shows as a readable string difference.
    for (const auto &[key, value] : attrs) s += key + "=\"" + value + "\" ";
    return s;
}

class Config : public ::testing::TestWithParam<Platform> {
protected:
    // The parameter picks which configuration file is read.
    Element Document() const {
        return ReadDocument(GetParam() == Platform::Osx ? OSX_CONFIG : LINUX_CONFIG);
    }
};

TEST_P(Config, EveryEntryInDocumentOrder) {
    Element doc = Document();
    EXPECT_EQ(doc.name, "configuration");
    EXPECT_TRUE(doc.attrs.empty());
    // An ASSERT rather than an EXPECT, because the loop indexes children with the entry count of
    // 39.
    ASSERT_EQ(doc.children.size(), std::size(kEntries));
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        const Element &map = doc.children[i];
        std::map<std::string, std::string> expected = Expected(kEntries[i], GetParam());
        EXPECT_EQ(map.name, "dllmap") << "entry " << i;
        EXPECT_EQ(Show(map.attrs), Show(expected)) << "entry " << i;
        // Only the kernel32 entry may have children; its dllentry elements are checked by the next
        // test.
        if (std::string(kEntries[i].dll) != "i:kernel32.dll") {
            EXPECT_TRUE(map.children.empty()) << "entry " << i;
        }
    }
}

TEST_P(Config, Kernel32MemoryFunctionsGoToTheRuntime) {
    Element doc = Document();
    std::vector<const Element *> maps;
    for (const Element &e : doc.children)
        if (e.attrs.count("dll") && e.attrs.at("dll") == "i:kernel32.dll") maps.push_back(&e);
    ASSERT_EQ(maps.size(), 1u);
    const std::vector<Element> &entries = maps[0]->children;
    // Children must match kKernel32Functions one for one and in order; CopyMemory, for example,
    // maps to __Internal under the target mono_win32_compat_CopyMemory.
    ASSERT_EQ(entries.size(), std::size(kKernel32Functions));
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string function = kKernel32Functions[i];
        std::map<std::string, std::string> expected = {
            {"dll", "__Internal"}, {"name", function}, {"target", "mono_win32_compat_" + function}};
        EXPECT_EQ(entries[i].name, "dllentry");
        EXPECT_EQ(Show(entries[i].attrs), Show(expected));
        EXPECT_TRUE(entries[i].children.empty());
    }
}

// Runs each parameterised test for both documents; the generator's names give tests such as
// Platforms/Config.EveryEntryInDocumentOrder/Osx.
INSTANTIATE_TEST_SUITE_P(Platforms, Config, ::testing::Values(Platform::Osx, Platform::Linux),
                         [](const ::testing::TestParamInfo<Platform> &p) {
                             return p.param == Platform::Osx ? std::string("Osx") : std::string("Linux");
                         });

// A macOS library name in an entry that applies on Linux makes every call
// into that library fail there.
TEST(LinuxConfig, NoEntryThatAppliesOnLinuxNamesAMacLibrary) {
    for (const Element &map : ReadDocument(LINUX_CONFIG).children) {
        auto os = map.attrs.find("os");
        auto target = map.attrs.find("target");
        // Entries without a target and those restricted to osx or solaris never apply on Linux and
        // are skipped; for example, the osx entry for odbc32 keeps libiodbc.dylib in the Linux
        // document.
        if (target == map.attrs.end() || (os != map.attrs.end() && (os->second == "osx" || os->second == "solaris")))
            continue;
        // Any other target must not contain ".dylib"; the message names the entry's dll.
        EXPECT_EQ(target->second.find(".dylib"), std::string::npos) << map.attrs.at("dll");
    }
}

}  // namespace
