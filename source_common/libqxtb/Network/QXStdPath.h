// A file-system path of narrow characters with '/' as its separator.
//
// Builds the names of numbered capture files and tests whether they exist. No operation
// throws: a failure inside the path machinery is logged and leaves an empty path (Append,
// Concat) or a false result (Exists). Copyable. As a formatter argument a path shows its
// native text.
#pragma once

#include <filesystem>
#include <string>

namespace quarnix {

class QXStdPath {
public:
    static constexpr char preferred_separator = '/';
    static constexpr char portable_separator = '/';

    QXStdPath() = default;
    explicit QXStdPath(const std::string& path);
    QXStdPath(const QXStdPath&) = default;
    QXStdPath& operator=(const QXStdPath&) = default;

    // The native text; valid until the path is next changed or destroyed. On Windows, where the
    // standard path holds wide text, the narrow (UTF-8) text kept beside it.
#ifdef _WIN32
    const char* c_str() const
    {
        return mText.c_str();
    }
    const std::string& native() const
    {
        return mText;
    }
#else
    const char* c_str() const
    {
        return mPath.c_str();
    }
    const std::string& native() const
    {
        return mPath.native();
    }
#endif
    bool IsEmpty() const
    {
        return mPath.empty();
    }

    // Appends s as a further component: a '/' goes in between unless the path is empty or
    // already ends with '/', or s is empty or starts with '/'. ("dir" + "/x" gives "dir/x":
    // unlike the standard path's operator/, an absolute s never replaces the path.)
    QXStdPath& Append(const char* s);
    QXStdPath& operator/=(const char* s)
    {
        return Append(s);
    }

    // Appends s to the text with no separator.
    QXStdPath& Concat(const char* s);
    QXStdPath& operator+=(const char* s)
    {
        return Concat(s);
    }

    // The directory part, the file name without its extension, and the extension with its
    // dot, as the standard path defines them ("dir/cap_00001.pcapng": "dir", "cap_00001",
    // ".pcapng"). An empty path on failure.
    QXStdPath ParentPath() const;
    QXStdPath Stem() const;
    QXStdPath Extension() const;

    // True when the file system has an object at the path. A failing query is logged and
    // gives false; a path that does not exist gives false without a message.
    bool Exists() const;

private:
    explicit QXStdPath(std::filesystem::path path)
        : mPath(std::move(path))
    {
        SyncText();
    }

    // Replaces the path with narrow text. May throw (the callers catch).
    void Assign(const std::string& text);
#ifdef _WIN32
    void SyncText();
    std::string mText;
#else
    void SyncText()
    { }
#endif

    std::filesystem::path mPath;
};

} // namespace quarnix
