#include "libqxtb/Network/QXStdPath.h"

#include <system_error>

#include "libqxtb/QXLogging.h"

namespace quarnix {

#ifdef _WIN32
// Narrow text is UTF-8 on Windows as well: the standard path converts it as such, not in the
// ANSI code page.
void QXStdPath::Assign(const std::string& text)
{
    mPath = std::filesystem::path(std::u8string(text.begin(), text.end()));
    mText = text;
}

void QXStdPath::SyncText()
{
    const std::u8string text = mPath.u8string();
    mText.assign(text.begin(), text.end());
}
#else
void QXStdPath::Assign(const std::string& text)
{
    mPath = text;
}
#endif

QXStdPath::QXStdPath(const std::string& path)
{
    try {
        Assign(path);
    } catch (...) {
        QXLOG_FN(logger::Global, QXERROR, "exception");
        mPath.clear();
        SyncText();
    }
}

QXStdPath& QXStdPath::Append(const char* s)
{
    try {
        // Text concatenation on purpose: the standard path's operator/ would let an absolute
        // component replace the whole path.
        std::string text = native();
        const std::string component = s != nullptr ? s : "";
        if (!text.empty() && text.back() != preferred_separator && !component.empty() &&
            component.front() != preferred_separator) {
            text.push_back(preferred_separator);
        }
        text += component;
        Assign(text);
    } catch (...) {
        QXLOG_FN(logger::Global, QXERROR, "exception");
        mPath.clear();
        SyncText();
    }
    return *this;
}

QXStdPath& QXStdPath::Concat(const char* s)
{
    try {
        if (s != nullptr) {
            Assign(native() + s);
        }
    } catch (...) {
        QXLOG_FN(logger::Global, QXERROR, "exception");
        mPath.clear();
        SyncText();
    }
    return *this;
}

QXStdPath QXStdPath::ParentPath() const
{
    try {
        return QXStdPath(mPath.parent_path());
    } catch (...) {
        QXLOG_FN(logger::Global, QXERROR, "exception");
        return QXStdPath();
    }
}

QXStdPath QXStdPath::Stem() const
{
    try {
        return QXStdPath(mPath.stem());
    } catch (...) {
        QXLOG_FN(logger::Global, QXERROR, "exception");
        return QXStdPath();
    }
}

QXStdPath QXStdPath::Extension() const
{
    try {
        return QXStdPath(mPath.extension());
    } catch (...) {
        QXLOG_FN(logger::Global, QXERROR, "exception");
        return QXStdPath();
    }
}

bool QXStdPath::Exists() const
{
    try {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(mPath, ec);
        // A missing object (or a missing directory on the way) is an answer, not a failure.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            QXLOG_FN(logger::Global, QXERROR, "exists failed, err={}", ec.value());
            return false;
        }
        return std::filesystem::exists(status);
    } catch (...) {
        QXLOG_FN(logger::Global, QXERROR, "unknown exception");
        return false;
    }
}

} // namespace quarnix
