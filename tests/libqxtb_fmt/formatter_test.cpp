/*
 * Compares rendered text, returned lengths and debug output with tables of expected values. Fmt
 * renders a format string through a stack buffer and again through the allocating front end, while
 * RunDiag keeps the text together with the diagnostics that FormatterMessages reduces to severity
 * and message. The debug-output hook and the log module name are process-wide, so a capture must
 * exist before the formatting it observes, and the module name must be set before diagnostics are
 * produced. Further tests fill buffers with 'Z' to see where writing stops, or call the spec
 * parser and the argument defaults directly.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqxtb/Network/QXStdPath.h"
#include "libqxtb/QXFormatter.h"
#include "libqxtb/QXLogging.h"
#include "support/DiagCapture.h"

namespace {

using quarnix::QXFormatterT;
using quarnix::QXStdStringFormat;
using testsupport::DiagCapture;

// Formatter diagnostics come in pairs: "<module>: <SEVERITY>: <function>: <message>", then
// the format string on a line of its own. Returns "<SEVERITY>: <message>" of each pair and
// puts a marker in the result wherever the module, the function or the trailer is wrong.
std::vector<std::string> FormatterMessages(const DiagCapture& diag, const std::string& module, const std::string& fmt)
{
    const std::vector<std::string>& lines = diag.Lines();
    std::vector<std::string> out;
    // Steps by two because a diagnostic takes two lines; the continue statements below therefore
    // also skip the partner of a line that could not be parsed. One extra or lost line shifts the
    // pairing, and later pairs then turn into markers.
    for (size_t i = 0; i < lines.size(); i += 2) {
        const std::string& l = lines[i];
        if (l.rfind(module + ": ", 0) != 0) {
            out.push_back("<bad module>" + l);
            continue;
        }
        const std::string rest = l.substr(module.size() + 2);
        const size_t sev = rest.find(": ");
        // The first two ": " separators delimit severity and function. "ERROR: f: No argument"
        // gives sev = 5 and fnEnd = 8, and the message is all that follows, further colons
        // included. The "::" of a qualified name does not match because no space follows it. If
        // sev is npos, sev + 2 wraps to 1, which find accepts, and the test below rejects the
        // line.
        const size_t fnEnd = rest.find(": ", sev + 2);
        if (sev == std::string::npos || fnEnd == std::string::npos) {
            out.push_back("<bad line>" + l);
            continue;
        }
        const std::string fn = rest.substr(sev + 2, fnEnd - sev - 2);
        if (fn.find("FormatArgs") == std::string::npos) {
            out.push_back("<bad function>" + fn);
        }
        out.push_back(rest.substr(0, sev) + ": " + rest.substr(fnEnd + 2));
        // The size test comes first so that a trailer missing at the very end is not read past the
        // vector. The trailer is compared whole, newline included, so a format string cut short
        // also counts as missing.
        if (i + 1 >= lines.size() || lines[i + 1] != fmt + "\n") {
            out.push_back("<missing format string line>");
        }
    }
    return out;
}

// Blue is negative so that the table can tell whether an enum is formatted as a signed number: it
// must come out as -3, not as a large unsigned value.
enum Color { Red = 1, Blue = -3 };
// Bit 32 and bit 0 are set, so the value needs more than four bytes. The table expects 1 for {:x},
// which is the low 32 bits alone.
enum class Wide : uint64_t { Big = 0x100000001ull };

// A path-like type as the path wrapper offers it: native text through c_str().
struct FakePath {
    std::string text;
    const char* c_str() const { return text.c_str(); }
    bool IsEmpty() const { return text.empty(); }
};

// Formats into a stack buffer; checks that the returned length matches what was written and
// that the allocating front end agrees.
template <typename... Args>
std::string Fmt(const char* fmt, const Args&... args)
{
    // Expected texts must stay under 256 characters here: Format returns the full length even when
    // it cuts, and the comparison with strlen would then fail.
    char buf[256];
    memset(buf, 'Z', sizeof(buf));
    QXFormatterT<char> f(buf, sizeof(buf));
    const size_t len = f.Format(fmt, args...);
    EXPECT_EQ(len, strlen(buf)) << fmt;
    EXPECT_EQ(QXStdStringFormat(fmt, args...), std::string(buf)) << fmt;
    return std::string(buf);
}

struct Case {
    const char* name;
    std::string got;
    const char* want;
};

TEST(Formatter, Renderings)
{
    // Must stand before the table, since the Fmt calls run while the array is being initialised.
    DiagCapture diag;
    // For {:#010x} with a 16-bit 26, the digits are filled to four (001a), the prefix makes
    // 0x001a, and four zeros go in front to reach width 10: 00000x001a. Centring 42 in width 5
    // leaves three blanks, one before and two after. An explicit index also moves the automatic
    // one: {1}{} takes argument 1, then argument 2. Hex depends on the argument's size, so -1
    // gives ffff as a short and ffffffff as an int.
    const Case cases[] = {
        {"plain text", Fmt("no fields"), "no fields"},
        {"escaped brackets", Fmt("{{}} {{{}}}", 5), "{} {5}"},
        {"int", Fmt("{}", 42), "42"},
        {"negative int", Fmt("{}", -42), "-42"},
        {"zero pad :02", Fmt("{:02}", 5), "05"},
        {"zero pad negative :05", Fmt("{:05}", -42), "-0042"},
        {"zero pad :06", Fmt("{:06}", 123), "000123"},
        {"width narrower than digits", Fmt("{:02}", 12345), "12345"},
        {"hex :04x", Fmt("{:04x}", 26), "001a"},
        {"hex upper :X", Fmt("{:X}", 255), "FF"},
        {"hex #X 16-bit", Fmt("{:#X}", static_cast<unsigned short>(0x88F7)), "0x88F7"},
        {"hex #X 32-bit", Fmt("{:#X}", 0xABCDu), "0x0000ABCD"},
        {"hex #x 8-bit", Fmt("{:#x}", static_cast<unsigned char>(10)), "0x0a"},
        {"hex #x 64-bit", Fmt("{:#x}", 1ul), "0x0000000000000001"},
        {"hex padding goes before prefix", Fmt("{:#010x}", static_cast<unsigned short>(26)), "00000x001a"},
        {"hex of -1 int", Fmt("{:x}", -1), "ffffffff"},
        {"hex of -1 short", Fmt("{:x}", static_cast<short>(-1)), "ffff"},
        {"hex never shows sign", Fmt("{:+x}", 26), "1a"},
        {"hex grouping _", Fmt("{:_x}", 0x12345678), "1234_5678"},
        {"hex grouping short", Fmt("{:_x}", 0x345), "345"},
        {"hex grouping with zero fill", Fmt("{:#_x}", 0xFFFFFFFFFFFFFFFFull), "0xffff_ffff_ffff_ffff"},
        {"hex zero", Fmt("{:x}", 0), "0"},
        {"decimal grouping", Fmt("{:,}", 1234567), "1,234,567"},
        {"decimal grouping negative", Fmt("{:,}", -1234567), "-1,234,567"},
        {"decimal grouping short", Fmt("{:,}", 999), "999"},
        {"decimal grouping _", Fmt("{:_}", 1000), "1_000"},
        {"uint64 max", Fmt("{}", 18446744073709551615ull), "18446744073709551615"},
        {"uint64 max grouped", Fmt("{:,}", 18446744073709551615ull), "18,446,744,073,709,551,615"},
        {"int64 min", Fmt("{}", static_cast<long>(-9223372036854775807L - 1)), "-9223372036854775808"},
        {"zero", Fmt("{}", 0), "0"},
        {"two digits", Fmt("{}", 10), "10"},
        {"three digits", Fmt("{}", 100), "100"},
        {"sign +", Fmt("{:+}", 7), "+7"},
        {"sign space", Fmt("{: }", 7), " 7"},
        {"sign - on positive", Fmt("{:-}", 7), "7"},
        {"sign + on negative", Fmt("{:+}", -7), "-7"},
        {"sign + on zero", Fmt("{:+}", 0), "+0"},
        {"right by default", Fmt("{:5}", 42), "   42"},
        {"fill and left", Fmt("{:*<5}", 7), "7****"},
        {"fill and right", Fmt("{:*>5}", 7), "****7"},
        {"center rounds fill down before", Fmt("{:^5}", 42), " 42  "},
        {"sign-aware =", Fmt("{:*=+6}", 42), "+***42"},
        {"= with negative", Fmt("{:=6}", -42), "-   42"},
        {"sign goes after fill by default", Fmt("{:6}", -42), "   -42"},
        {"align before 0 keeps align", Fmt("{:<05}", 42), "42   "},
        {"decimal d resets hex", Fmt("{:d}", 26), "26"},
        {"n is decimal", Fmt("{:n}", 26), "26"},
        {"precision and float types accepted", Fmt("{:.3f}", 26), "26"},
        {"s type on int", Fmt("{:s}", 26), "26"},
        {"blank before type", Fmt("{: 4 }", 26), "  26"},
        {"blanks in field", Fmt("{ 0 : 4 }", 26), "  26"},
        {"unsigned char", Fmt("{}", static_cast<unsigned char>(200)), "200"},
        {"unsigned short", Fmt("{}", static_cast<unsigned short>(65535)), "65535"},
        {"unsigned int", Fmt("{}", 4294967295u), "4294967295"},
        {"signed char", Fmt("{}", static_cast<signed char>(-5)), "-5"},
        {"bool", Fmt("{}", true), "1"},
        {"enum", Fmt("{}", Red), "1"},
        {"negative enum", Fmt("{}", Blue), "-3"},
        {"enum as 4-byte", Fmt("{:x}", Wide::Big), "1"},
        {"character", Fmt("{:c}", 65), "A"},
        {"character NUL", Fmt("{:c}", 0), "NUL"},
        {"character out of range", Fmt("{:c}", 200), "?"},
        {"character below 32", Fmt("{:c}", 10), "?"},
        {"character low byte", Fmt("{:c}", 0x141), "A"},
        {"character centered", Fmt("{:^5c}", 66), "  B  "},
        {"character left", Fmt("{:<3c}", 66), "B  "},
        {"character right by default", Fmt("{:3c}", 66), "  B"},
        {"status default", Fmt("{}", qxfmt::AsStatus(QXSTATUS_TIMEOUT)), "0xe0000003(QXSTATUS_TIMEOUT)"},
        {"status success", Fmt("{}", qxfmt::AsStatus(QXSTATUS_SUCCESS)), "0x00000000(QXSTATUS_SUCCESS)"},
        {"status errno without a name", Fmt("{}", qxfmt::AsStatus(0xE001006Fu)),
         "0xe001006f(QXSTATUS_LINUX_ECONNREFUSED: Connection refused)"},
        {"status errno unknown to the system", Fmt("{}", qxfmt::AsStatus(0xE001FFFFu)), "0xe001ffff(unknown)"},
        {"status errno 0", Fmt("{}", qxfmt::AsStatus(0xE0010000u)), "0xe0010000(unknown)"},
        {"status unknown", Fmt("{}", qxfmt::AsStatus(0xE0000029u)), "0xe0000029(unknown)"},
        {"status named errno keeps its name", Fmt("{}", qxfmt::AsStatus(QXSTATUS_LINUX_ENOENT)),
         "0xe0010002(QXSTATUS_LINUX_ENOENT)"},
        {"status empty spec", Fmt("{:}", qxfmt::AsStatus(QXSTATUS_TIMEOUT)), "0xe0000003(QXSTATUS_TIMEOUT)"},
        {"status decimal", Fmt("{:d}", qxfmt::AsStatus(QXSTATUS_TIMEOUT)), "3758096387(QXSTATUS_TIMEOUT)"},
        {"status upper", Fmt("{:X}", qxfmt::AsStatus(QXSTATUS_TIMEOUT)), "0xE0000003(QXSTATUS_TIMEOUT)"},
        {"status width pads the code", Fmt("{:12}", qxfmt::AsStatus(QXSTATUS_TIMEOUT)),
         "  0xe0000003(QXSTATUS_TIMEOUT)"},
        {"string", Fmt("[{}]", qxfmt::AsStr("ab")), "[ab]"},
        {"string :>6", Fmt("{:>6}", qxfmt::AsStr("ab")), "    ab"},
        {"string right by default", Fmt("{:6}", qxfmt::AsStr("ab")), "    ab"},
        {"string left", Fmt("{:<6}|", qxfmt::AsStr("ab")), "ab    |"},
        {"string :^7", Fmt("{:^7}", qxfmt::AsStr("ab")), "  ab   "},
        {"string fill", Fmt("{:-^6}", qxfmt::AsStr("ab")), "--ab--"},
        {"string never cut", Fmt("{:2}", qxfmt::AsStr("abcdef")), "abcdef"},
        {"empty string", Fmt("[{}]", qxfmt::AsStr("")), "[]"},
        {"std::string", Fmt("{:>5}", std::string("xyz")), "  xyz"},
        {"path-like", Fmt("{}", FakePath{"/tmp/a.pcapng"}), "/tmp/a.pcapng"},
        {"path", Fmt("[{:<18}]", quarnix::QXStdPath(std::string("dir/cap.pcapng"))), "[dir/cap.pcapng    ]"},
        {"pointer", Fmt("{}", reinterpret_cast<const void*>(0x1234)), "0x00000000'00001234"},
        {"null pointer", Fmt("{}", static_cast<const int*>(nullptr)), "0x00000000'00000000"},
        {"plain const char* is an address", Fmt("{}", reinterpret_cast<const char*>(0xABCDEF0123456789ull)),
         "0xabcdef01'23456789"},
        {"pointer upper", Fmt("{:X}", reinterpret_cast<void*>(0xABCDEF0123456789ull)), "0xABCDEF01'23456789"},
        {"explicit then automatic index", Fmt("{1}{}", 10, 11, 12), "1112"},
        {"explicit reorder", Fmt("{1}-{0}-{}", 10, 11), "11-10-11"},
        {"mixed line", Fmt("{} packets from {}, st={}", 3, qxfmt::AsStr("f.ts"), qxfmt::AsStatus(QXSTATUS_NO_DATA)),
         "3 packets from f.ts, st=0xe0000024(QXSTATUS_NO_DATA)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    // The streamed front() runs only when the expectation fails, that is when the list has an
    // entry; gtest does not evaluate the message otherwise.
    EXPECT_TRUE(diag.Lines().empty()) << diag.Lines().front();
}

TEST(Formatter, PointerToLocalShowsItsAddress)
{
    int local = 0;
    char expected[64];
    const uint64_t a = reinterpret_cast<uintptr_t>(&local);
    // Builds the expected text from two 32-bit halves, since a pointer is shown as eight digits, a
    // quote and eight digits. An address of 0x7ffc12345678 becomes 0x00007ffc'12345678; the second
    // cast drops the upper half.
    snprintf(expected, sizeof(expected), "0x%08x'%08x", static_cast<unsigned>(a >> 32), static_cast<unsigned>(a));
    EXPECT_EQ(Fmt("{}", &local), expected);
}

TEST(Formatter, TruncatesButCountsEverything)
{
    DiagCapture diag;
    for (size_t size = 0; size <= 12; ++size) {
        SCOPED_TRACE(size);
        char buf[16];
        memset(buf, 'Z', sizeof(buf));
        QXFormatterT<char> f(size == 0 ? nullptr : buf, size);
        const size_t len = f.Format("{}-{:>3}", qxfmt::AsStr("abcd"), 12345); // "abcd-12345" = 10
        EXPECT_EQ(len, 10u);
        if (size == 0) {
            EXPECT_EQ(buf[0], 'Z'); // counting only: nothing stored
            continue;
        }
        // One byte is kept for the NUL, and the text has only 10 characters. Size 5 stores 4
        // characters (abcd), size 11 is the first to hold the whole text, and size 12 leaves a
        // byte unused. Size 0 has left the loop body already, as size - 1 would wrap.
        const size_t stored = std::min(size - 1, size_t{10});
        EXPECT_EQ(std::string(buf), std::string("abcd-12345").substr(0, stored));
        EXPECT_EQ(buf[size], 'Z'); // never past the end
    }
    EXPECT_TRUE(diag.Lines().empty());
}

// The full result is 1 followed by seven fill characters. A size of 4 leaves room for three
// characters and the NUL, so the cut falls inside the padding, yet the returned length is still 8.
// buf[4] is the first byte outside the given size.
TEST(Formatter, PaddingIsCutAtTheEndToo)
{
    char buf[6];
    memset(buf, 'Z', sizeof(buf));
    QXFormatterT<char> f(buf, 4);
    EXPECT_EQ(f.Format("{:*<8}", 1), 8u);
    EXPECT_STREQ(buf, "1**");
    EXPECT_EQ(buf[4], 'Z');
}

// "hello 42" has 8 characters and none is stored, because the single byte goes to the NUL; buf[1]
// lies outside the size.
TEST(Formatter, BufferOfOneGetsOnlyTheNul)
{
    char buf[2] = {'Z', 'Z'};
    QXFormatterT<char> f(buf, 1);
    EXPECT_EQ(f.Format("hello {}", 42), 8u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'Z');
}

// Goes through constructor arguments that leave nothing to write to: none at all, a reversed
// range, a null start and a size of zero. The length is still computed for each, and the string
// comparison at the end shows that buf was not touched.
TEST(Formatter, CountingOnlyRanges)
{
    char buf[8] = "ZZZZZZZ";
    QXFormatterT<char> counting;
    EXPECT_EQ(counting.Format("{:10}", 1), 10u);
    EXPECT_EQ(counting.WritePtr(), nullptr);
    QXFormatterT<char> pastLast(buf + 4, buf + 2); // first past last: counts only
    EXPECT_EQ(pastLast.Format("abc"), 3u);
    QXFormatterT<char> nullFirst(static_cast<char*>(nullptr), buf + 2);
    EXPECT_EQ(nullFirst.Format("abc"), 3u);
    // Written as size_t{0} because a bare 0 could also convert to a null end pointer and make the
    // constructor call ambiguous.
    QXFormatterT<char> zeroSize(buf, size_t{0});
    EXPECT_EQ(zeroSize.Format("abc"), 3u);
    EXPECT_STREQ(buf, "ZZZZZZZ");
}

// With a pair of pointers, last is the place of the NUL and not one past the buffer: buf + 3
// stores three characters and puts the NUL at buf[3], four bytes in all. A size of 3 would have
// stored two characters.
TEST(Formatter, FirstLastRangeKeepsLastForNul)
{
    char buf[8];
    memset(buf, 'Z', sizeof(buf));
    QXFormatterT<char> f(buf, buf + 3);
    EXPECT_EQ(f.Format("abcdef"), 6u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'Z');
}

// The returned length is the running total of the formatter, not that of the single call: 4 after
// "a=1 ", then 7. The second call overwrites the NUL left by the first.
TEST(Formatter, SuccessiveCallsAppend)
{
    char buf[32];
    QXFormatterT<char> f(buf, sizeof(buf));
    EXPECT_EQ(f.Format("a={} ", 1), 4u);
    EXPECT_EQ(f.Format("b={}", 2), 7u);
    EXPECT_STREQ(buf, "a=1 b=2");
}

TEST(Formatter, StdStringFormat)
{
    EXPECT_EQ(QXStdStringFormat(""), "");
    EXPECT_EQ(QXStdStringFormat<char>("{}", qxfmt::AsStr("")), "");
    EXPECT_EQ(QXStdStringFormat<char>("n={:,}", 1000), "n=1,000");
    const std::string big = QXStdStringFormat("{:>300}", qxfmt::AsStr("x"));
    EXPECT_EQ(big, std::string(299, ' ') + "x");
}

// Diagnostics: each case keeps the formatted text, the returned length and the messages.
struct DiagCase {
    const char* name;
    std::string got;
    size_t returned;
    std::vector<std::string> messages;
    const char* want;
    std::vector<std::string> wantMessages;
};

// Runs one format string and returns the results as owned copies. The capture clears the shared
// line list when it is created, so each case sees only its own diagnostics, and the lines are
// evaluated before the capture ends. The expected messages stand before the arguments because a
// deduced parameter pack has to come last.
template <typename... Args>
DiagCase RunDiag(const char* name, const char* fmt, const char* want, std::vector<std::string> wantMessages,
                 const Args&... args)
{
    DiagCapture diag;
    char buf[128];
    QXFormatterT<char> f(buf, sizeof(buf));
    const size_t len = f.Format(fmt, args...);
    return DiagCase{name, buf, len, FormatterMessages(diag, "fmtmod", fmt), want, std::move(wantMessages)};
}

TEST(Formatter, FormatStringErrorsAreReportedAndFormattingGoesOn)
{
    // Must precede the table: the diagnostics are produced while it is initialised, and
    // FormatterMessages marks a pair whose first line does not begin with this name.
    quarnix::QXSetLogModuleName("fmtmod");
    // Formatting goes on after an error, so one string can give several messages. For x{: with one
    // argument, the spec is incomplete and the field takes nothing; the argument is then left
    // over, and the bracket is still missing. Only arguments past the last index used count as
    // left over: {1}{} with three arguments reports nothing although argument 0 is not shown. The
    // numbers 113 and 97 are the character codes of q and a.
    const DiagCase cases[] = {
        RunDiag("two fields one argument", "{}{}", "7",
                {"ERROR: No argument for {} replacement field. FormatString follows, 1 arguments.\n"}, 7),
        RunDiag("two fields three arguments", "{}{}", "12",
                {"ERROR: More arguments than {} replacement fields. FormatString follows, 3 arguments.\n"}, 1, 2, 3),
        RunDiag("explicit then automatic", "{1}{}", "23", {}, 1, 2, 3),
        RunDiag("stray closing bracket", "a}b", "ab",
                {"WARNING: Discarding unexpected closing bracket }. FormatString follows, 0 arguments.\n"}),
        RunDiag("closing bracket at end", "a}", "a",
                {"WARNING: Discarding unexpected closing bracket }. FormatString follows, 0 arguments.\n"}),
        RunDiag("unsupported type", "{:q}", "0xe0000003(QXSTATUS_TIMEOUT)",
                {"WARNING: Ignoring unsupported format specifier 113. FormatString follows, 1 arguments.\n"},
                qxfmt::AsStatus(QXSTATUS_TIMEOUT)),
        RunDiag("unsupported type keeps width", "{:5q}", "    9",
                {"WARNING: Ignoring unsupported format specifier 113. FormatString follows, 1 arguments.\n"}, 9),
        RunDiag("incomplete spec", "x{:", "x",
                {"ERROR: Incomplete format specification. FormatString follows, 1 arguments.\n",
                 "ERROR: More arguments than {} replacement fields. FormatString follows, 1 arguments.\n",
                 "ERROR: Missing closing bracket }. FormatString follows, 1 arguments.\n"},
                5),
        RunDiag("incomplete spec after width", "{:08", "",
                {"ERROR: Incomplete format specification. FormatString follows, 0 arguments.\n",
                 "ERROR: Missing closing bracket }. FormatString follows, 0 arguments.\n"}),
        RunDiag("missing closing bracket", "ab{", "ab",
                {"ERROR: Missing closing bracket }. FormatString follows, 0 arguments.\n"}),
        RunDiag("index out of range", "{5}", "4",
                {"ERROR: Index=5 is an invalid index specification. FormatString follows, 1 arguments.\n"}, 4),
        RunDiag("stray character", "{a}", "4",
                {"WARNING: Ignoring unexpected character 97 within {} replacement field. FormatString follows, 1 "
                 "arguments.\n"},
                4),
        RunDiag("null string", "[{:>8}]", "[<<nullptr>>]",
                {"ERROR: Conversion of argument 0 failed. FormatString follows, 1 arguments.\n"},
                qxfmt::AsStr(nullptr)),
        RunDiag("null string second argument", "{}{}", "1<<nullptr>>",
                {"ERROR: Conversion of argument 1 failed. FormatString follows, 2 arguments.\n"}, 1,
                qxfmt::AsStr(nullptr)),
        RunDiag("field without any argument", "a{}b", "ab",
                {"ERROR: No argument for {} replacement field. FormatString follows, 0 arguments.\n"}),
        RunDiag("no fields with an argument", "text", "text",
                {"ERROR: More arguments than {} replacement fields. FormatString follows, 1 arguments.\n"}, 1),
    };
    for (const DiagCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
        EXPECT_EQ(c.returned, strlen(c.want));
        EXPECT_EQ(c.messages, c.wantMessages);
    }
}

TEST(Formatter, DiagnosticNamesModuleAndFunction)
{
    quarnix::QXSetLogModuleName("fmtmod");
    DiagCapture diag;
    char buf[16];
    QXFormatterT<char> f(buf, sizeof(buf));
    f.Format("a}b");
    ASSERT_EQ(diag.Lines().size(), 2u);
    EXPECT_EQ(diag.Lines()[0].rfind("fmtmod: WARNING: ", 0), 0u) << diag.Lines()[0];
    EXPECT_NE(diag.Lines()[0].find("quarnix::QXFormatterT<char>::FormatArgs("), std::string::npos) << diag.Lines()[0];
    EXPECT_EQ(diag.Lines()[1], "a}b\n");
}

TEST(Formatter, StdStringFormatReportsTwice)
{
    DiagCapture diag;
    EXPECT_EQ(QXStdStringFormat("a}b"), "ab");
    EXPECT_EQ(diag.Lines().size(), 4u); // counting pass and writing pass, two lines each
}

struct SpecCase {
    const char* name;
    const char* text;
    quarnix::fmtimpl::FormatSpecError err;
    size_t consumed;
    uint32_t flags;
    uint32_t width;
    char fill, align, sign, group;
};

TEST(Formatter, ExtractFormatSpec)
{
    using quarnix::QXFormatSpec;
    using namespace quarnix::fmtimpl;
    constexpr uint32_t hexPfx = QXFormatSpec::NUMBERPFX | QXFormatSpec::HEX | QXFormatSpec::AUTOZEROFILL;
    // In 02 the 0 becomes fill '0' with alignment '=', and only the 2 is the width. ^7 has an
    // alignment without a fill, so the fill becomes a blank. In _>+#12,.4x the underscore is a
    // fill because an alignment follows, while a lone _ is a grouping character. # alone sets just
    // the prefix flag; zero filling of the digits comes with the x after it. A blank ends the spec
    // with Success, before the bracket is reached.
    const SpecCase cases[] = {
        {"empty", "}", Success, 0, 0, 0, 0, 0, 0, 0},
        {"zero width", "02}", Success, 2, 0, 2, '0', '=', 0, 0},
        {"fill align", "*<5}", Success, 3, 0, 5, '*', '<', 0, 0},
        {"align only", "^7}", Success, 2, 0, 7, ' ', '^', 0, 0},
        {"full", "_>+#12,.4x}", Success, 10, hexPfx | QXFormatSpec::PRECISION, 12, '_', '>', '+', ','},
        {"hash without x", "#}", Success, 1, QXFormatSpec::NUMBERPFX, 0, 0, 0, 0, 0},
        {"upper", "X}", Success, 1, QXFormatSpec::HEX | QXFormatSpec::UCASE, 0, 0, 0, 0, 0},
        {"character", "c}", Success, 1, QXFormatSpec::CHARACTER, 0, 0, 0, 0, 0},
        {"string", "s}", Success, 1, QXFormatSpec::STRING, 0, 0, 0, 0, 0},
        {"float types", "g}", Success, 1, 0, 0, 0, 0, 0, 0},
        {"grouping underscore", "_}", Success, 1, 0, 0, 0, 0, 0, '_'},
        {"unsupported", "5q}", UnsupportedType, 2, 0, 5, 0, 0, 0, 0},
        {"incomplete", "5", IncompleteSpec, 1, 0, 5, 0, 0, 0, 0},
        {"incomplete empty", "", IncompleteSpec, 0, 0, 0, 0, 0, 0, 0},
        {"blank stops", "4 }", Success, 1, 0, 4, 0, 0, 0, 0},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed for each case, so the fields compared below come from this parse alone.
        QXFormatSpec spec{};
        const char* next = nullptr;
        EXPECT_EQ(ExtractFormatSpec(c.text, spec, next), c.err);
        // next has to be set on errors too: 5q stops after the q, at 2, and an empty text stops at
        // 0. A pointer left null would show up here.
        EXPECT_EQ(static_cast<size_t>(next - c.text), c.consumed);
        EXPECT_EQ(spec.mFlags, c.flags);
        EXPECT_EQ(spec.mWidth, c.width);
        EXPECT_EQ(spec.mFillCharacter, c.fill);
        EXPECT_EQ(spec.mAlignCharacter, c.align);
        EXPECT_EQ(spec.mSignCharacter, c.sign);
        EXPECT_EQ(spec.mGroupingCharacter, c.group);
    }
}

TEST(Formatter, DefaultsOfArgumentTypes)
{
    using quarnix::QXFormatSpec;
    using quarnix::fmtimpl::MakeArgumentHolder;
    QXFormatterT<char> f;
    // Asks an argument for its defaults: with a null second parameter the action function changes
    // the spec and writes nothing. The context refers to the local spec, so the result can be read
    // from it afterwards.
    auto defaults = [&f](const quarnix::fmtimpl::ArgumentHolder& h) {
        QXFormatSpec spec{};
        quarnix::QXFormatterContext ctx{f, spec};
        EXPECT_EQ(h.mActionFunction(ctx, nullptr), 0);
        return spec;
    };
    const auto st = qxfmt::AsStatus(0);
    EXPECT_EQ(defaults(MakeArgumentHolder(st)).mFlags,
              QXFormatSpec::HEX | QXFormatSpec::NUMBERPFX | QXFormatSpec::AUTOZEROFILL);
    const void* p = nullptr;
    const QXFormatSpec ptr = defaults(MakeArgumentHolder(p));
    EXPECT_EQ(ptr.mFlags,
              QXFormatSpec::HEX | QXFormatSpec::NUMBERPFX | QXFormatSpec::AUTOZEROFILL | QXFormatSpec::GROUP8DIGITS);
    // Pointers differ from status codes by GROUP8DIGITS and this grouping character, which
    // together put the quote after eight digits.
    EXPECT_EQ(ptr.mGroupingCharacter, '\'');
    const int i = 5;
    EXPECT_EQ(defaults(MakeArgumentHolder(i)).mFlags, 0u);
    const std::string s = "x";
    EXPECT_EQ(defaults(MakeArgumentHolder(s)).mFlags, 0u);
    EXPECT_EQ(f.Length(), 0u); // applying defaults writes nothing
}

} // namespace
