#!/usr/bin/env python3
"""Fails when a header declares a function returning QXSTATUS without [[nodiscard]].

A status that nobody looks at is a failure nobody hears of, so every such function carries the
attribute and the compiler then flags each call that drops its answer. In the C-compatible
device interface the attribute is spelled ZMT_NODISCARD.

Usage: check-nodiscard.py [--self-test] [folder-or-header ...]
With no arguments it checks the headers of the whole tree, and that the device interface still
compiles as C with the attribute in force there too.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FOLDERS = ["source_common", "source_linux", "tests", "fuzz", "bench"]
ATTRIBUTES = ("[[nodiscard]]", "ZMT_NODISCARD")

# Declaration-level words that may stand before the return type.
_SPECIFIERS = r"(?:(?:static|virtual|inline|constexpr|extern)\s+)*"
# A function declaration (or definition) returning QXSTATUS: the type, a name, an opening
# parenthesis. "QXSTATUS st = F(" and "QXSTATUS (*fn)(" do not match. A qualified name is the
# definition of a member declared (and marked) in its class, and a friend declaration may not
# carry the attribute: the function's own declaration does.
_DECL = re.compile(r"(?:^|[;{}>)]|\]\]|\bpublic:|\bprivate:|\bprotected:)\s*((?:\[\[[^\]]*\]\]\s*|ZMT_NODISCARD\s+)*)"
                   + _SPECIFIERS + r"QXSTATUS\s+(?:operator\S+|[A-Za-z_]\w*)\s*\(")


def strip_comments_and_strings(text):
    """Blanks comments, string and character literals, keeping every newline in place."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def check_text(text):
    """Line numbers (1-based) of QXSTATUS functions declared without the attribute."""
    code = strip_comments_and_strings(text)
    # Preprocessor lines are not declarations (a macro may well mention the type).
    code = "\n".join("" if line.lstrip().startswith("#") else line for line in code.split("\n"))
    missing = []
    for m in _DECL.finditer(code):
        if not any(a in m.group(1) for a in ATTRIBUTES):
            # The line of the return type, not of the brace or semicolon before it.
            missing.append(code.count("\n", 0, code.find("QXSTATUS", m.start(1))) + 1)
    return missing


def headers(paths):
    for p in paths:
        if os.path.isfile(p):
            yield p
            continue
        for root, dirs, files in os.walk(p):
            dirs[:] = sorted(d for d in dirs if not d.startswith("build") and not d.startswith("."))
            for f in sorted(files):
                if f.endswith((".h", ".hpp")):
                    yield os.path.join(root, f)


def check_tree(paths):
    failures = 0
    for path in headers(paths):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines = text.split("\n")
        for line in check_text(text):
            print(f"{os.path.relpath(path)}:{line}: QXSTATUS function without [[nodiscard]]: {lines[line - 1].strip()}")
            failures += 1
    return failures


# Each case: header text, lines that must be reported.
_SELF_TEST_CASES = [
    ("QXSTATUS Open(int x);\n", [1]),
    ("[[nodiscard]] QXSTATUS Open(int x);\n", []),
    ("class A {\npublic:\n    virtual QXSTATUS Run() = 0;\n};\n", [3]),
    ("class A {\npublic:\n    [[nodiscard]] virtual QXSTATUS Run() = 0;\n};\n", []),
    ("struct A {\n    [[nodiscard]] static QXSTATUS Make();\n    static QXSTATUS Other();\n};\n", [3]),
    ("[[nodiscard]]\nQXSTATUS SplitOverLines(int a,\n                        int b);\n", []),
    ("QXSTATUS\nReturnTypeAlone(int a);\n", [1]),
    ("template <typename T>\nrequires(sizeof(T) > 1) QXSTATUS Append(const T& t);\n", [2]),
    ("template <typename T>\nrequires(sizeof(T) > 1) [[nodiscard]] QXSTATUS Append(const T& t);\n", []),
    ("ZMT_NODISCARD QXSTATUS ZMT_Close(ZMTDeviceHandle h);\n", []),
    ("QXSTATUS ZMT_Close(ZMTDeviceHandle h);\n", [1]),
    ("QXSTATUS Outer::Inner::Do()\n{\n    return 0;\n}\n", []),
    ("class A {\n    friend QXSTATUS Attach(A& a);\n};\n[[nodiscard]] QXSTATUS Attach(A& a);\n", []),
    ("template <typename T>\nQXSTATUS Put(T& t)\n{\n    return 0;\n}\n", [2]),
    ("void f()\n{\n    QXSTATUS st = Open(1);\n    return st;\n}\n", []),
    ("void f()\n{\n    const QXSTATUS st = Open(1);\n    (void)st;\n}\n", []),
    ("// QXSTATUS Documented(int x);\n/* QXSTATUS Hidden(); */\n", []),
    ("const char* s = \"QXSTATUS Quoted(\";\n", []),
    ("typedef QXSTATUS (*Callback)(void*);\nusing Fn = QXSTATUS(int);\n", []),
    ("#define CALL(x) QXSTATUS Wrapped(x)\n", []),
    ("std::function<QXSTATUS(int)> mHook;\n", []),
    ("QXSTATUS mStatus = QXSTATUS_SUCCESS;\n", []),
]


def self_test():
    """The checker must report what lacks the attribute and nothing else."""
    bad = 0
    for text, expected in _SELF_TEST_CASES:
        got = check_text(text)
        if got != expected:
            print(f"self-test: expected lines {expected}, got {got} for:\n{text}")
            bad += 1
    # And through the file walk, so that the exit status follows the findings.
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "a.h"), "w") as f:
            f.write("QXSTATUS Open(int x);\n")
        with open(os.path.join(d, "b.h"), "w") as f:
            f.write("[[nodiscard]] QXSTATUS Open(int x);\n")
        if check_tree([d]) != 1:
            print("self-test: the tree walk did not report exactly the one missing attribute")
            bad += 1
    print("self-test:", "failed" if bad else f"{len(_SELF_TEST_CASES)} cases passed")
    return bad


def check_c_interface(root):
    """The device interface is usable from C: it must compile as C, and a C caller that drops a
    status must be warned as a C++ caller is."""
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if cc is None:
        print("no C compiler to check the device interface with", file=sys.stderr)
        return 1
    # Compiled, not only parsed: some compilers warn of a dropped result only then.
    base = [cc, "-c", "-o", os.devnull, "-x", "c", "-std=c11", "-Wall", "-Wextra", "-Werror",
            "-I", os.path.join(root, "source_common"), "-"]
    uses = {
        "keeps the status": "QXSTATUS f(void) { return ZMT_CloseDevice(1); }\n",
        "drops the status": "void f(void) { ZMT_CloseDevice(1); }\n",
    }
    results = {}
    for name, body in uses.items():
        source = '#include "inc/tellura_api.h"\n' + body
        results[name] = subprocess.run(base, input=source, text=True, capture_output=True)
    failures = 0
    if results["keeps the status"].returncode != 0:
        print("the device interface does not compile as C:\n" + results["keeps the status"].stderr, file=sys.stderr)
        failures += 1
    if results["drops the status"].returncode == 0:
        print("a C caller that drops a device status is not warned", file=sys.stderr)
        failures += 1
    return failures


def main(argv):
    if argv and argv[0] == "--self-test":
        return 1 if self_test() else 0
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    paths = argv or [os.path.join(root, d) for d in FOLDERS]
    failures = check_tree(paths)
    if not argv:
        failures += check_c_interface(root)
    if failures:
        print(f"{failures} finding(s): every QXSTATUS function needs [[nodiscard]]", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
